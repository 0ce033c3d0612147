/*
 * Builds gallery pages that hold the editor's chrome panels in fixed states, with no session
 * behind them. Each constructor places its samples on a grid made from margin and rowGap, captions
 * them and sets their state by direct calls. preferredBounds repeats the same grid arithmetic, so
 * a sample added to a page may need its row or column count changed there too. States that depend
 * on time or on the pointer are produced with made-up clock values and mouse events. The function
 * at the end pairs each page with the name it is looked up by.
 */
#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/panels/chrome/CloudSyncPopover.h>
#include <ui/panels/chrome/DigestPanel.h>
#include <ui/panels/chrome/FooterRegion.h>
#include <ui/panels/chrome/HeaderRegion.h>
#include <ui/panels/chrome/LoadingOverlay.h>
#include <ui/panels/peer/PeerSyncPopover.h>

namespace gantrook::rewrite::gallery
{
namespace
{
constexpr int margin = 24;
constexpr int rowGap = 36; // room for a caption above each sample

/** Each breakpoint of the header from both sides, widest first. */
class HeaderPage : public WidgetPage
{
public:
    // The widths come in pairs around a breakpoint, such as 940 and 939, so a shifted breakpoint
    // shows up as two neighbouring rows that look alike or change in the wrong place.
    HeaderPage()
    {
        struct Sample
        {
            int width;
            const char* caption;
        };
        const Sample samples[] = {
            { 1056, "1056: EVERYTHING" },
            { 940, "940: FULL CHIPS, STREAMER MODE WITH A CODE" },
            { 939, "939: CHIPS SHRINK TO DOTS" },
            { 780, "780: ANNOTATE STILL SHOWN (ACTIVE), CLOUD SYNC ON" },
            { 779, "779: NO ANNOTATE BUTTON" },
            { 620, "620: STATUS BOX STILL SHOWN, CLOUD UNAVAILABLE" },
            { 619, "619: NO STATUS BOX" },
        };
        // The first row starts one rowGap below the margin, because its caption needs room above
        // it too.
        auto y = margin + rowGap;
        for (size_t i = 0; i < std::size (samples); ++i)
        {
            caption (samples[i].caption, margin, y);
            auto& header = add<shell::HeaderRegion> ({ margin, y, samples[i].width, height });
            // From here the row index picks the state: row 1 has a code and masking, row 2 freeze,
            // row 3 annotate and cloud sync on, row 5 cloud sync unavailable. Reordering the
            // samples means changing these indices as well.
            header.setStatusTexts ("late-night-mix", i == 1 ? "amber-otter-42" : "");
            header.setSendState (true, "Share your captures with the session");
            header.setFreezeOn (i == 2);
            header.setStreamerMasking (i == 1);
            header.setAnnotateActive (i == 3);
            header.setCloudSync (i != 5, i == 3);
            header.setCloudSyncStatus ("no cloud origin");
            y += height + rowGap;
        }
    }

    // The 7 is the number of samples: 24 + 7 * (52 + 36) + 12 = 652, and the last header ends at
    // 640.
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 1056 + 2 * margin, margin + 7 * (height + rowGap) + 12 }; }

private:
    static constexpr int height = 52;
};

/** The footer wide and narrow, with the mix live, dry and without peers. */
class FooterPage : public WidgetPage
{
public:
    FooterPage()
    {
        struct Sample
        {
            int width;
            bool peers, live, chips;
            const char* caption;
        };
        const Sample samples[] = {
            { 1056, true, true, true, "1056: MIX LIVE, SESSIONS, UPDATES AND CHAT (3)" },
            { 1056, true, false, false, "1056: DRY, NO CHIPS; POINTER OVER THE LEFT TEXTS" },
            { 779, false, true, true, "779: NO BUILD LINE, NO PEERS" },
            { 500, true, true, false, "500: MIX LIVE, VERSION STILL SHOWN" },
            { 500, true, false, true, "500: DRY, THE CHIPS CROWD OUT EVERY TEXT" },
            { 499, false, false, false, "499: NO VERSION" },
        };
        auto y = margin + rowGap;
        for (size_t i = 0; i < std::size (samples); ++i)
        {
            const auto& s = samples[i];
            caption (s.caption, margin, y);
            auto& footer = add<shell::FooterRegion> ({ margin, y, s.width, height });
            footer.setStatusText (juce::String::fromUTF8 ("3 peers \xc2\xb7 in sync"));
            footer.setPeersPresent (s.peers);
            footer.setPeerMixLive (s.live);
            footer.setOnLeftTexts ([] {});
            footer.setOnMixBadge ([] {});
            // Only rows with chips get the chat, updates and sessions callbacks, along with the
            // counts and flags that go with them.
            if (s.chips)
            {
                footer.setOnChat ([] {});
                footer.setOnUpdates ([] {});
                footer.setOnSessions ([] {});
                footer.setUnreadChat (3);
                footer.setUpdatesAvailable (true);
                footer.setSessionsVisible (true);
            }
            // Row 1 is the one captioned as having the pointer over it; it is remembered so that
            // setPalette can send it a mouse move.
            if (i == 1)
                footers.push_back (&footer);
            y += height + rowGap;
        }
    }

    void setPalette (const tokens::Palette* newPalette) override
    {
        // The base class handles the palette first; the mouse move follows on each palette change,
        // so the hover state is set again without a real pointer.
        WidgetPage::setPalette (newPalette);
        for (auto* footer : footers)
            pointAtLeftTexts (*footer);
    }

    // Six samples: 24 + 6 * (28 + 36) + 12 = 420.
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 1056 + 2 * margin, margin + 6 * (height + rowGap) + 12 }; }

private:
    static void pointAtLeftTexts (shell::FooterRegion& footer)
    {
        // A mouse event needs a source, so the main one is borrowed, but the position is made up:
        // 30 pixels in and halfway down the 28 pixel footer, with no button held and no clicks.
        // The handler is called directly, so the real pointer stays where it is.
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent event (source, { 30.0f, 14.0f }, {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &footer,
                                      &footer, juce::Time::getCurrentTime(), { 30.0f, 14.0f }, juce::Time::getCurrentTime(), 0, false);
        footer.mouseMove (event);
    }

    static constexpr int height = 28;
    std::vector<shell::FooterRegion*> footers;
};

/** Which theme a palette belongs to: the overlay looks its palette up by theme. */
int themeIdOf (const tokens::Palette* palette)
{
    // Compares addresses, not colours, so only a palette obtained from paletteFor is recognised.
    // Null or a copied palette falls through to the default theme.
    for (const auto& theme : tokens::themeList)
        if (&tokens::paletteFor (theme.id) == palette)
            return (int) theme.id;
    return (int) tokens::defaultTheme;
}

/** The loading overlay at the top of its pulse, at its bottom, and halfway through its fade. */
class LoadingPage : public WidgetPage
{
public:
    LoadingPage()
    {
        // These captions describe the ticks below, so the two have to change together.
        const char* captions[] = { "PULSE AT 0.35 S (1.0)", "PULSE AT 1.05 S (0.55)", "FADE AT 110 MS (0.5), PULSE 1.0" };
        for (int i = 0; i < 3; ++i)
        {
            const auto x = margin + i * (width + margin);
            caption (captions[i], x, margin + rowGap);
            auto overlay = std::make_unique<shell::LoadingOverlay>();
            overlay->setBounds (x, margin + rowGap, width, height);
            // The clock is an invented one that starts at 1000 ms, so the states don't depend on
            // when the page is built. The first overlay is last ticked at 1350, the second at
            // 2050; the third starts its fade at 1350 and is last ticked at 1460, 110 ms into it.
            const juce::uint32 start = 1000;
            overlay->tick (start);
            if (i == 2)
            {
                overlay->tick (start + 350);
                overlay->beginFadeOut (start + 350);
                overlay->tick (start + 350 + 110);
            }
            else
                overlay->tick (start + (i == 0 ? 350 : 1050));
            addAndMakeVisible (*overlay);
            // Moving the pointer leaves the overlay at the same address, so the child registered
            // just before stays valid. The page owns the overlays through this vector.
            overlays.push_back (std::move (overlay));
        }
    }

    void setPalette (const tokens::Palette* newPalette) override
    {
        WidgetPage::setPalette (newPalette);
        // The overlays take a theme id instead of a palette, so they are updated here by
        // translating the palette back to its theme.
        for (auto& overlay : overlays)
            overlay->setThemeId (themeIdOf (newPalette));
    }

    void paint (juce::Graphics& g) override
    {
        WidgetPage::paint (g);
        if (palette == nullptr)
            return;
        // A parent paints beneath its children, so the frame is drawn one pixel outside each
        // overlay, where the overlay can't cover it.
        g.setColour ((*palette)[tokens::colour::borderStrong]);
        for (auto& overlay : overlays)
            g.drawRect (overlay->getBounds().expanded (1), 1);
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, margin + 3 * (width + margin), 2 * margin + rowGap + height }; }

private:
    static constexpr int width = 360, height = 240;
    std::vector<std::unique_ptr<shell::LoadingOverlay>> overlays;
};

/** The digest card with three changes (one hovered) and with none. */
class DigestPage : public WidgetPage
{
public:
    DigestPage()
    {
        caption ("THREE CHANGES, THE SECOND HOVERED", margin, margin + rowGap);
        // The height of 10 is only a placeholder. The real one comes from preferredHeight, which
        // is asked for after the lines are set, because it can depend on them.
        auto& full = add<shell::DigestPanel> ({ margin, margin + rowGap, 320, 10 });
        juce::Array<shell::digest::DigestLine> lines;
        // The last two numbers match the bars in the text at four beats to the bar: bars 9-12 run
        // from (9 - 1) * 4 = 32 to 12 * 4 = 48.
        lines.add ({ 1, 0, "Ana re-recorded bars 9-12 (2 takes)", 32.0f, 48.0f });
        lines.add ({ 2, 3, "Ben added bars 17-24", 64.0f, 96.0f });
        lines.add ({ 3, 15, "Cleo replaced bar 5 with a much longer take name that runs out", 16.0f, 20.0f });
        full.setLines (lines);
        full.setSize (320, full.preferredHeight());
        hoverRow (full, 1);

        caption ("NO CHANGES", margin + 320 + margin, margin + rowGap);
        auto& empty = add<shell::DigestPanel> ({ margin + 320 + margin, margin + rowGap, 320, 10 });
        empty.setSize (320, empty.preferredHeight());
    }

    // Two cards of 320 side by side with three margins give a width of 712. The height leaves 3 *
    // 26 + 40 = 118 for a card, enough only as long as the samples have about three rows.
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 3 * margin + 640, 2 * margin + rowGap + 3 * 26 + 40 }; }

private:
    static void hoverRow (shell::DigestPanel& panel, int row)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // Rows count from 0 below the card's header, and the extra 10 pixels put the point inside
        // the row instead of on its upper edge.
        const juce::Point<float> at (100.0f, (float) (shell::digest::headerHeight + shell::digest::rowHeight * row + 10));
        const juce::MouseEvent event (source, at, {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &panel, &panel,
                                      juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 0, false);
        panel.mouseMove (event);
    }
};

/** The cloud-sync card in each state the editor shows, each popover over a patch of "editor". */
class CloudPage : public WidgetPage
{
public:
    CloudPage()
    {
        // Both texts are shared: the first is the reason for being unavailable, the second the
        // error, which appears once with sync on and once with sync unavailable.
        const auto noOrigin = "No cloud origin is configured for this build, so sync stays off and makes no network calls.";
        const auto failed = "Sync couldn't finish. Try again, or it will pick up when the session changes.";
        struct Sample
        {
            const char* caption;
            shell::CloudSyncStatus status;
        };
        const Sample samples[] = {
            { "NOT AVAILABLE (183)", { false, false, noOrigin, "Not set up", 0, 0, 0, {} } },
            { "OFF (205)", { true, false, {}, "Off", 0, 0, 0, {} } },
            { "SYNCING, 3 WAITING", { true, true, {}, "Syncing 3 chunks", 3, 118, 40, {} } },
            { "UP TO DATE, 1 WAITING", { true, true, {}, "Up to date", 1, 1204, 388, {} } },
            { "RETRYING", { true, true, {}, "Retrying in 12 s", 0, 7, 0, {} } },
            { "FAILED ROUND (285)", { true, true, {}, "Not syncing", 12, 7, 0, failed } },
            { "NOT AVAILABLE, WITH ERROR (225)", { false, false, {}, "Not set up", 0, 0, 0, failed } },
        };
        // Fills the grid row by row. Sample 5 lands in column 1 of row 1, at x = 24 + 344 = 368
        // and y = 60 + 336 = 396.
        for (int i = 0; i < (int) std::size (samples); ++i)
        {
            const auto x = margin + (i % columns) * (cell + margin);
            const auto y = margin + rowGap + (i / columns) * (cellHeight + rowGap);
            caption (samples[i].caption, x, y);
            auto& popover = add<shell::CloudSyncPopover> ({ x, y, cell, cellHeight });
            // The point given to openAt is on the card's top edge, 24 pixels in from the right, at
            // x = 296.
            popover.openAt ({ cell - 24, 0 }, samples[i].status);
        }
    }

    juce::Rectangle<int> preferredBounds() const override
    {
        // The 2 is the number of rows that seven samples need at four to a row; an eighth still
        // fits, a ninth needs a third row.
        return { 0, 0, margin + columns * (cell + margin), margin + 2 * (cellHeight + rowGap) + 12 };
    }

private:
    static constexpr int columns = 4, cell = 320, cellHeight = 300;
};

/** The per-peer card for a live lane, an offline lane and a paused session without cloud. */
class PeerSyncPage : public WidgetPage
{
public:
    PeerSyncPage()
    {
        using Facts = shell::PeerSyncPopover::LaneFacts;
        // The live lane is filled in completely first, because the other two start as copies of it
        // and change only what differs. A value changed here also reaches them unless they set it
        // themselves.
        Facts live;
        live.slot = 1;
        live.peerName = "Ana";
        live.colourIndex = 0;
        // The captions count in bars of four beats: 4 beats show as +1 bar, and the paused lane's
        // 2 beats as +0.50.
        live.offsetBeats = 4.0;
        live.linkOpen = true;
        live.reconnectable = true;
        // 1.5 GiB in bytes; the quota below is 5 GiB, which gives the "1.5 GB OF 5 GB" of the
        // caption.
        live.sessionBytes = 1610612736;
        live.cloudUsedBytes = 1610612736;
        live.cloudQuotaBytes = 5368709120;

        Facts offline = live;
        offline.slot = 2;
        offline.peerName = "Ben";
        offline.colourIndex = 3;
        offline.offsetBeats = -8.0;
        offline.offline = true;
        offline.reconnectable = false;
        offline.linkOpen = false;
        offline.receiveOn = false;
        offline.sessionBytes = 734003;
        offline.cloudUsedBytes = 12;

        Facts paused = live;
        paused.slot = 3;
        paused.peerName = "Cleo";
        paused.colourIndex = 8;
        paused.offsetBeats = 2.0;
        paused.sendOn = false;
        paused.linkOpen = false;
        paused.note = "Sync is paused - nothing is sent to any peer. Click SEND in the header to resume.";
        // A quota of 0 is what makes this the sample without cloud; the used bytes are still those
        // copied from the live lane.
        paused.cloudQuotaBytes = 0;

        const std::pair<const char*, Facts> samples[] = {
            { "LIVE, +1 BAR, 1.5 GB OF 5 GB", live },
            { "OFFLINE: RE-INVITE, REMOVE LANE", offline },
            { "PAUSED, +0.50 BARS, NO CLOUD", paused },
        };
        for (int i = 0; i < 3; ++i)
        {
            const auto x = margin + i * (cell + margin);
            caption (samples[i].first, x, margin + rowGap);
            auto& popover = add<shell::PeerSyncPopover> ({ x, margin + rowGap, cell, cellHeight });
            // Here the point is 24 pixels in from the left, the opposite side from the cloud
            // cards.
            popover.openAt ({ 24, 0 }, samples[i].second);
        }
    }

    // Three cards make the width 24 + 3 * (268 + 24) = 900, and the height is 48 + 36 + 316 = 400.
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, margin + 3 * (cell + margin), 2 * margin + rowGap + cellHeight }; }

private:
    static constexpr int cell = 268, cellHeight = 316;
};

template <typename Page>
GalleryPageEntry pageNamed (const char* name)
{
    // The options are ignored, so the mode has no effect on pages made this way. Each call builds
    // a new page.
    return { name, [] (const GalleryOptions&) { return std::make_unique<Page>(); } };
}
} // namespace

std::vector<GalleryPageEntry> editorChromePages()
{
    return { pageNamed<HeaderPage> ("header"), pageNamed<FooterPage> ("footer"),   pageNamed<LoadingPage> ("loading"),
             pageNamed<DigestPage> ("digest"), pageNamed<CloudPage> ("cloud"),     pageNamed<PeerSyncPage> ("peer-sync") };
}

} // namespace gantrook::rewrite::gallery
