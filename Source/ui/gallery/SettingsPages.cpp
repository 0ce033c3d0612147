/*
 * Lays out the settings tabs, the notices overlay and the whole settings dialog with invented
 * values. Pages of single tabs share a base that puts tabs in a row from left to right and grows
 * the page to fit them. A derived page places its tabs, sets their state and then has them
 * measured again where that state can change a tab's height. The overlay and dialog pages have
 * fixed sizes instead. A palette travels from the page to what it holds, and the pages with a
 * theme list also derive the current theme from it.
 */
#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/settings_tabs/AboutTab.h>
#include <ui/settings_tabs/AudioTab.h>
#include <ui/settings_tabs/CacheTab.h>
#include <ui/settings_tabs/NetworkTab.h>
#include <ui/settings_tabs/NoticesOverlay.h>
#include <ui/settings_tabs/SettingsDialog.h>
#include <ui/settings_tabs/SyncTab.h>
#include <ui/settings_tabs/TabButton.h>
#include <ui/settings_tabs/TempoTexts.h>
#include <ui/settings_tabs/ThemeTab.h>
#include <ui/widgets/GKPill.h>

namespace gantrook::rewrite::gallery
{
using namespace shell::settings_tabs;

namespace
{
// The width the settings dialog gives a tab at its largest.
constexpr int tabWidth = 580;
constexpr int margin = 24;

/** Settings tabs side by side on the dialog's surface, each as tall as its content. */
class TabsPage : public GalleryPage
{
public:
    // Grows while tabs are placed, so it is final once the derived constructor has run.
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, width, height }; }

    void setPalette (const tokens::Palette* newPalette) override
    {
        // The base goes first: the tab buttons are handed no palette but reach the page's own
        // through the switcher, so a repaint is enough for them.
        GalleryPage::setPalette (newPalette);
        for (auto* tab : tabs)
            tab->setPalette (newPalette);
        for (auto& button : tabButtons)
            button->repaint();
    }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        g.setColour ((*palette)[tokens::colour::surface]);
        for (const auto& area : surfaces)
            g.fillRoundedRectangle (area.toFloat(), 12.0f);
        if (! tabButtons.empty())
        {
            g.setColour ((*palette)[tokens::colour::raisedBackground]);
            g.fillRoundedRectangle (sidebar.toFloat(), 12.0f);
        }
    }

protected:
    /** Places a tab to the right of the ones before it, at a width, and lays it out. */
    void place (TabBase& tab, int widthOfTab = tabWidth)
    {
        // On an empty page the first tab of 580 px sits at x 24 and its surface ends at 628. nextX
        // becomes 652, so the second tab sits at 676 and its surface starts at 652, leaving 24 px
        // between the two.
        const auto x = nextX + margin;
        // The width goes in first with a provisional height, so that the content height is
        // measured at the final width.
        tab.setBounds (x, margin * 2, widthOfTab, 100);
        tab.setSize (widthOfTab, juce::jmax (100, tab.getContentHeight() + 8));
        addAndMakeVisible (tab);
        // Not owned: the tabs are members of the derived page.
        tabs.push_back (&tab);
        surfaces.push_back (tab.getBounds().expanded (margin));
        nextX = x + widthOfTab + margin * 2;
        width = nextX + margin;
        height = juce::jmax (height, tab.getBottom() + margin * 2);
    }

    /** The dialog's tab list, Audio active, left of the tabs. */
    void addSidebar()
    {
        // Stands in for the dialog towards the buttons: tab 0 stays active, a click changes
        // nothing, and the palette is read from the page when asked for, so a new one needs no
        // passing on.
        struct Switcher : TabSwitcher
        {
            explicit Switcher (TabsPage& owner) : page (owner) {}
            int activeTabIndex() const override { return 0; }
            void setActiveTab (int) override {}
            const tokens::Palette* tabPalette() const override { return page.palette; }
            TabsPage& page;
        };
        switcher = std::make_unique<Switcher> (*this);
        // The numbers are the tab indices that DialogPage takes as its mode, not positions in this
        // list, so 5 is left out.
        const std::pair<int, const char*> entries[] = { { 0, "Audio" }, { 1, "Cache" }, { 2, "Network" },
                                                        { 3, "Display" }, { 4, "Theme" }, { 6, "About" } };
        // 50 px above the buttons, six rows of 32 and 12 below make 254. Another entry needs the 6
        // raised as well.
        sidebar = { margin, margin, 210, 50 + 32 * 6 + 12 };
        auto y = sidebar.getY() + 50;
        for (const auto& [index, label] : entries)
        {
            auto button = std::make_unique<TabButton> (*switcher, index, label);
            button->setBounds (sidebar.getX() + 12, y, 186, 30);
            addAndMakeVisible (*button);
            tabButtons.push_back (std::move (button));
            y += 32;
        }
        // Restarts the row to the right of the list, so this has to run before the first place
        // call, or the tabs would lie on the sidebar. The list ends at 234, hence the first
        // surface starts at 258.
        nextX = sidebar.getRight() + margin;
        width = nextX + margin;
        height = juce::jmax (height, sidebar.getBottom() + margin);
    }

    /** Every tab laid out again, e.g. after its state was set. */
    void relayout()
    {
        for (auto* tab : tabs)
        {
            // Called by hand, since setSize triggers resized only when the size changes, and new
            // state may need a new layout at the same size.
            tab->resized();
            tab->setSize (tab->getWidth(), juce::jmax (100, tab->getContentHeight() + 8));
            height = juce::jmax (height, tab->getBottom() + margin * 2);
        }
        // The surfaces are copies of the tabs' bounds, so they are rebuilt once the heights are
        // settled.
        surfaces.clear();
        for (auto* tab : tabs)
            surfaces.push_back (tab->getBounds().expanded (margin));
    }

    int pageWidth() const noexcept { return width; }
    // Makes room for something beside the tabs. nextX stays as it is, so a tab placed later would
    // not avoid that area.
    void extendWidth (int newWidth) { width = juce::jmax (width, newWidth); }

private:
    std::vector<TabBase*> tabs;
    std::vector<juce::Rectangle<int>> surfaces;
    // Declared before the buttons that are made from it, so it is destroyed after them.
    std::unique_ptr<TabSwitcher> switcher;
    std::vector<std::unique_ptr<TabButton>> tabButtons;
    juce::Rectangle<int> sidebar;
    int nextX = 0, width = margin, height = margin;
};

class AudioPage : public TabsPage
{
public:
    AudioPage()
    {
        addSidebar();
        place (audio);
        audio.setCrossfadeMs (5.0f);
        audio.setChunkLengthBeats (4.0);
        place (readOnly);
        readOnly.setCrossfadeMs (25.0f);
        readOnly.setSilenceGate (false);
        readOnly.setChunkLengthBeats (3.0);
        readOnly.setChunkLengthEditable (false);
        relayout();
    }

private:
    AudioTab audio, readOnly;
};

// The fourth values add up to 96 + 88 + 31 + 12 = 227 MB, the total CachePage passes beside this
// list, so a changed row needs that total changed too.
std::vector<CacheTab::SourceUsage> sixSources()
{
    constexpr std::int64_t mb = 1048576;
    return {
        { "This instance", -1, 412, 96 * mb, 92 * mb, 4 * mb, 0 },
        { "Ana", 0, 388, 88 * mb, 88 * mb, 0, 0 },
        { "Ben", 1, 150, 31 * mb, 30 * mb, 512 * 1024, 700 * 1024 },
        { "Cleo", 2, 64, 12 * mb, 0, 0, 12 * mb },
        { "Dara", 3, 9, 0, 0, 0, 0 },
        { "Eli (offline)", 4, 0, 0, 0, 0, 0 },
    };
}

class CachePage : public TabsPage
{
public:
    CachePage()
    {
        place (healthy);
        healthy.setCacheStats (sixSources(), 227LL * 1048576, 500LL * 1048576);
        healthy.setCacheFolder ("/home/ana/.local/share/Halvecrest/Vantrope/cache/projects/8f3c1a7e-session-of-the-long-night", {}, false);
        healthy.setExportState (juce::String::fromUTF8 ("Exporting\xe2\x80\xa6 46%"), false);

        // Placed at 420 px instead of 580, so the folder problem and the recovery text appear in a
        // narrow layout; relayout keeps the width and adjusts the height.
        place (unhealthy, 420);
        unhealthy.setCacheStats ({}, 0, 0);
        unhealthy.setCacheFolder ("/media/usb-stick/Vantrope cache", "This folder cannot be written. Choose another one or use the default folder.",
                                  true);
        unhealthy.setDefaultFolderButtonVisible (true);
        unhealthy.setResetRecovery (true, "Last reset moved 1.2 GB to the trash folder.");
        relayout();
    }

private:
    CacheTab healthy, unhealthy;
};

class ThemePage : public TabsPage
{
public:
    ThemePage()
    {
        place (themes);
    }

    // The theme is found by address, not by colours: the palette has to be the very object
    // paletteFor returns. Null or a copy matches no theme and leaves the check mark where it was.
    void setPalette (const tokens::Palette* newPalette) override
    {
        // The check mark follows the theme the page is drawn in, as it does in the editor.
        for (const auto& info : tokens::themeList)
            if (&tokens::paletteFor (info.id) == newPalette)
                themes.setCurrentTheme (info.id);
        TabsPage::setPalette (newPalette);
    }

private:
    ThemeTab themes;
};

class NetworkPage : public TabsPage
{
public:
    NetworkPage()
    {
        place (unavailable);
        unavailable.setName ("Producer");
        place (syncing);
        syncing.setName ("Ana K");
        syncing.setCloudSyncState (true, true, "synced 2 min ago");
        syncing.setUploadLimitKBps (256);
        syncing.setSessionDataBytes (48 * 1048576 + 350000, 1536);
        place (switchedOff);
        switchedOff.setName ("Ben");
        // Differs from the syncing tab in the second flag. The first tab gets no such call and
        // shows its initial cloud state.
        switchedOff.setCloudSyncState (true, false, "off");
        switchedOff.setPauseSync (true);
        switchedOff.setSessionDataBytes (0, 0);
        // Each tab of the default width adds 652 px, so three of them make the page 1980 wide.
        relayout();
    }

private:
    NetworkTab unavailable, syncing, switchedOff;
};

class DisplayPage : public TabsPage
{
public:
    DisplayPage()
    {
        place (hub);
        SyncTab::TempoState state;
        state.statusText = "Session tempo from Ana's DAW, captured over 48 bars.";
        state.mapLines = { "bar 1: 120.00 BPM", "bar 17: 96.00 BPM", "bar 33: 120.00 BPM" };
        state.authorityChoices = { "Host default", "This host", "Ana's DAW", "Ben's DAW" };
        // Index 2 selects Ana's DAW, which the status text names as well. The map changes at bars
        // 1, 17 and 33, three stretches of 16 bars that make up the 48 mentioned.
        state.authorityIndex = 2;
        state.applyToDaw = true;
        state.applyHint = "Your DAW follows the session tempo map while it plays; its own tempo track stays as it is.";
        state.clearEnabled = true;
        hub.setTempoState (state);
        hub.setUiScale (125);

        place (track);
        SyncTab::TempoState readOnly;
        readOnly.statusText = "No session tempo captured yet.";
        readOnly.authorityChoices = { "Host default", "", "Ana's DAW" };
        readOnly.authorityIndex = 0;
        readOnly.authorityEditable = false;
        track.setTempoState (readOnly);
        track.setSwitch (SyncTab::streamerModeRow, true);
        track.setRequireJoinApprovalLocked (true);
        track.setSwitch (SyncTab::reduceMotionRow, true);
        relayout();
    }

private:
    SyncTab hub, track;
};

/** Every update state as its pill reads, beside an About tab. */
class UpdatePills : public juce::Component
{
public:
    UpdatePills()
    {
        // A fixed moment instead of the clock, so the ages computed from it are the same on each
        // run.
        const std::int64_t now = 1800000000000, hour = 3600000;
        // State 3 appears three times, checked 5 hours, 47 hours and 9 days before now. Ten pills
        // in steps of 34 px end at y 352, within the 360 px that AboutPage gives them.
        const std::pair<int, std::int64_t> states[] = { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, now - 5 * hour }, { 3, now - 47 * hour },
                                                        { 3, now - 24 * 9 * hour }, { 4, 0 }, { 5, 0 }, { 6, 0 }, { 7, 0 } };
        auto y = 24;
        for (const auto& [state, checkedAt] : states)
        {
            engine::UpdateCheckResult r;
            r.state = state;
            r.checkedAtMs = checkedAt;
            r.latestVersion = "V1.2.0";
            const auto pill = updatePillFor (r, now);
            // The reference is used within this pass alone; the next emplace_back may move the
            // vector's storage.
            auto& view = pills.emplace_back (std::make_unique<widgets::GKPill>());
            view->setState (pill.tone, pill.text, true);
            view->setBounds (0, y, view->getIdealWidth(), 22);
            addAndMakeVisible (*view);
            y += 34;
        }
    }

    void setPalette (const tokens::Palette* newPalette)
    {
        for (auto& pill : pills)
            pill->setPalette (newPalette);
    }

private:
    std::vector<std::unique_ptr<widgets::GKPill>> pills;
};

class AboutPage : public TabsPage
{
public:
    AboutPage()
    {
        place (about);
        engine::UpdateCheckResult r;
        r.state = engine::UpdateCheckResult::updateAvailable;
        r.latestVersion = "v1.0.2";
        about.setUpdateStatus (r);
        about.setCrashReportCount (2);
        about.setPausedTrackCount (2);
        about.setConsent (AboutTab::crashReports, true);

        place (track);
        track.setHubRoleHidden (true);
        track.setRoleLocked (true);
        engine::UpdateCheckResult checking;
        checking.state = engine::UpdateCheckResult::checking;
        track.setUpdateStatus (checking);
        relayout();

        // Needs the final row width, so it follows both place calls: pageWidth() is 1328 by then,
        // the pills start at 1312, and the page grows to 1636. They are not among the base's tabs,
        // so their palette is passed on separately.
        pills.setBounds (pageWidth() - 16, 48, 300, 360);
        addAndMakeVisible (pills);
        extendWidth (pills.getRight() + 24);
    }

    void setPalette (const tokens::Palette* newPalette) override
    {
        TabsPage::setPalette (newPalette);
        pills.setPalette (newPalette);
    }

private:
    AboutTab about, track;
    UpdatePills pills;
};

/** The real notices up to the end of their third section: enough to look at, and every theme of
    the gallery lays out only that much. */
juce::String firstNoticeSections()
{
    const auto notices = shell::settings_tabs::thirdPartyNotices();
    // Each section's heading sits between two rules: the fourth heading starts at the seventh rule.
    const auto rule = "\n" + juce::String::repeatedString ("=", 72) + "\n";
    auto at = -1;
    // Searching from one character after the last hit finds the next rule, not the same one again;
    // the initial -1 makes the first search start at 0. With fewer than seven rules the whole text
    // comes back.
    for (int found = 0; found < 7; ++found)
        if ((at = notices.indexOf (at + 1, rule)) < 0)
            return notices;
    // Keeps the line break that opens the seventh rule and cuts the rule itself.
    return notices.substring (0, at + 1);
}

/** The notices over a dialog-sized backdrop. */
class NoticesPage : public GalleryPage
{
public:
    NoticesPage() : overlay (firstNoticeSections())
    {
        overlay.setBounds (24, 24, 1000, 700);
        addAndMakeVisible (overlay);
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 1048, 748 }; }

    void setPalette (const tokens::Palette* newPalette) override
    {
        GalleryPage::setPalette (newPalette);
        overlay.setPalette (newPalette);
    }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        // A stand-in for the dialog behind the overlay.
        g.setColour ((*palette)[tokens::colour::surface]);
        g.fillRoundedRectangle (64.0f, 54.0f, 920.0f, 640.0f, 12.0f);
    }

private:
    NoticesOverlay overlay;
};

/** A session whose tempo a peer now holds: Bo captured bars 1-8 at 124 BPM and sped up at bar 9,
    where this host played 120, and the holder, Cy, has left. */
shell::TempoPanelFacts partedTempoFacts()
{
    shell::TempoPanelFacts facts;
    facts.effective.set (0, 124.0);
    // A bar of 4 beats is 3840 long, so this point is the start of bar 9 and the next one the
    // start of bar 13.
    facts.effective.set (8 * 3840, 126.5);
    facts.effective.set (12 * 3840, 120.0);
    // Beat 34 lies in bar 9, which spans beats 32 to 36, so the tempo there is 126.5.
    facts.playheadBeats = 34.0;
    facts.authority.kind = engine::TempoAuthority::namedHolder;
    // The holder is given by name alone: there is no peer number, and Cy is missing from the peers
    // below.
    facts.authority.peer = -1;
    facts.authority.holderName = "Cy";
    facts.peers = { { 1, "Bo" }, { 2, "" } };
    facts.isHub = true;
    facts.hostDescription = "Bitwig Studio";
    facts.ownMapHasPoints = true;
    return facts;
}

/** The settings dialog over a stand-in editor, on the tab that --mode names (0 Audio, 1 Cache
    with an export running, 2 Network, 3 Display, 4 Theme, 6 About; Audio by default), or, with
    mode 7, on the Cache tab while the settings cannot be saved, or, with mode 8, on the Display tab
    with the tempo section as the editor fills it while a peer's capture parts from this host's.
    Like the other overlays' pages, it keeps a margin of window background around the dialog. */
class DialogPage : public GalleryPage
{
public:
    // Fills the whole dialog whatever the mode, so each tab has data; the mode then decides what
    // is opened and what is changed on top.
    explicit DialogPage (int mode)
    {
        dialog.setBounds (margin, margin, 1000, 700);
        addAndMakeVisible (dialog);

        dialog.setCrossfadeMs (5.0f);
        dialog.setChunkLengthBeats (4.0);

        constexpr std::int64_t mb = 1048576;
        std::vector<CacheTab::SourceUsage> sources { { "Ana", 0, 388, 88 * mb, 88 * mb, 0, 0 }, { "Ben", 1, 150, 31 * mb, 30 * mb, 512 * 1024, 700 * 1024 },
                                                     { "You", -1, 412, 96 * mb, 92 * mb, 4 * mb, 0 } };
        dialog.setCacheUsage ({ sources, 215 * mb, 500 * mb });
        dialog.setCacheFolder ("/home/ana/.local/share/Vantrope/cache", {}, 0);
        dialog.setResetRecovery (true, "23 takes (4 MB) from the last reset on 5 Mar 2026 3:04:05pm are still in the trash folder, and "
                                       "still using that space. Emptying it deletes them for good.");
        dialog.setExportProgress (0.46);

        dialog.setDisplayName ("Ana K");
        dialog.setCloudSyncState (true, true, "synced 2 min ago");
        dialog.setUploadLimitKBps (256);
        dialog.setSessionDataBytes (48 * mb + 350000, 1536);

        SyncTab::TempoState tempo;
        tempo.statusText = "Session tempo from Ana's DAW, captured over 48 bars.";
        tempo.mapLines = { "bar 1: 120.00 BPM", "bar 17: 96.00 BPM" };
        tempo.authorityChoices = { "Host default", "This host", "Ana's DAW" };
        tempo.authorityIndex = 2;
        tempo.clearEnabled = true;
        dialog.setTempoState (tempo);
        dialog.setUiScale (100);

        engine::UpdateCheckResult update;
        update.state = engine::UpdateCheckResult::upToDate;
        dialog.setUpdateStatus (update);
        dialog.setCrashReportCount (1);

        // Modes 7 and 8 are special cases, not tab numbers. Other modes go to setActiveTab as they
        // are, with negative ones turned into 0.
        if (mode == 8)
        {
            // Replaces the tempo state set above, this time derived from facts instead of written
            // out by hand.
            dialog.setTempoState (shell::tempoPanelState (partedTempoFacts()));
            dialog.setActiveTab (3);
            // Scrolls after the switch, so that the position applies to the Display tab's content.
            dialog.getViewport().setViewPosition (0, 440);
        }
        else if (mode == 7)
        {
            dialog.setActiveTab (shell::SettingsDialog::cacheTabIndex);
            dialog.setSaveStatus (false, {});
        }
        else
            dialog.setActiveTab (mode < 0 ? 0 : mode);
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 1000 + 2 * margin, 700 + 2 * margin }; }

    // Finds the theme by the palette's address, as ThemePage does, and tells the dialog, which
    // holds the theme list here.
    void setPalette (const tokens::Palette* newPalette) override
    {
        GalleryPage::setPalette (newPalette);
        for (const auto& info : tokens::themeList)
            if (&tokens::paletteFor (info.id) == newPalette)
                dialog.setActiveTheme (info.id);
        dialog.setPalette (newPalette);
    }

private:
    static constexpr int margin = 16;
    shell::SettingsDialog dialog;
};

// Makes an entry for a page with a default constructor, ignoring the options. The page is built
// when make is called, so listing the names constructs no widgets.
template <typename Page>
GalleryPageEntry entry (const char* name)
{
    return { name, [] (const GalleryOptions&) -> std::unique_ptr<GalleryPage> { return std::make_unique<Page>(); } };
}
} // namespace

std::vector<GalleryPageEntry> settingsPages()
{
    // The dialog entry is written out because it passes the mode on, which entry() cannot do.
    return { entry<AudioPage> ("settings-audio"),     entry<CachePage> ("settings-cache"),  entry<NetworkPage> ("settings-network"),
             entry<DisplayPage> ("settings-display"), entry<ThemePage> ("settings-theme"),  entry<AboutPage> ("settings-about"),
             entry<NoticesPage> ("notices"),
             { "settings-dialog", [] (const GalleryOptions& options) -> std::unique_ptr<GalleryPage> {
                  return std::make_unique<DialogPage> (options.mode);
              } } };
}

} // namespace gantrook::rewrite::gallery
