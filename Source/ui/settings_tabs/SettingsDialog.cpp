/*
 * Builds the settings window and connects its owner to the six tabs. Values come in through
 * setters that forward to a tab, and user actions go out through callbacks held by the tab or by
 * the dialog itself. One tab at a time sits in the viewport; a tab switch, a resize and a change
 * of the shown tab's content height all end in the same layout step. The save status decides how
 * much of the column a failure strip takes, so layout and painting both depend on it. The dialog
 * owns the tabs, and the viewport only borrows them.
 */
#include "SettingsDialog.h"

#include "SettingsText.h"

#include <ui/widgets/Icons.h>
#include <ui/widgets/ReduceMotion.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int sidebarWidth = 210;
// Shown in the strip when a failed save comes without a detail text.
const juce::String saveFailedText = "Settings could not be saved to disk.";
} // namespace

juce::Rectangle<int> settingsPanelBounds (int dialogWidth, int dialogHeight)
{
    // The same arithmetic as noticesFrame. The notices overlay gets the dialog's full bounds, so
    // its frame lands exactly on this panel: a dialog of 1000 x 700 gives 860 x 620 at (70, 40)
    // for both.
    const auto width = juce::jlimit (320, 860, dialogWidth - 68);
    const auto height = juce::jlimit (240, 620, dialogHeight - 48);
    return { (dialogWidth - width) / 2, (dialogHeight - height) / 2, width, height };
}

int wholePercent (double fraction)
{
    // Infinity and NaN are sorted out before the conversion to int: positive infinity gives 100,
    // while negative infinity and NaN fail the comparison and give 0. Finite values are clamped
    // before the cast, so a huge fraction cannot overflow. As for halves, 0.125 becomes 12.5 and
    // then 12, and 0.375 becomes 37.5 and then 38.
    if (! std::isfinite (fraction))
        return fraction > 0.0 ? 100 : 0;
    // The default rounding mode takes halves to the even neighbour.
    return (int) juce::jlimit (0.0, 100.0, std::nearbyint (fraction * 100.0));
}

juce::String exportProgressText (double fraction)
{
    // The ellipsis is written as UTF-8 bytes and needs fromUTF8, because the plain char
    // constructor of juce::String expects ASCII.
    return juce::String::fromUTF8 ("Exporting\xe2\x80\xa6 ") + juce::String (wholePercent (fraction)) + "%";
}

juce::String exportCoverageText (double fraction)
{
    // The negated comparison also catches NaN, along with zero and negative values. A tiny
    // positive fraction passes it: 0.004 reads as 0% covered, not as an empty session.
    if (! (fraction > 0.0))
        return "Nothing captured yet: the session is empty.";
    return "Session is " + juce::String (wholePercent (fraction))
         + juce::String::fromUTF8 ("% covered \xc2\xb7 uncovered ranges export as silence.");
}

SettingsDialog::SettingsDialog()
    : audioTab (std::make_unique<settings_tabs::AudioTab>()),
      cacheTab (std::make_unique<settings_tabs::CacheTab>()),
      networkTab (std::make_unique<settings_tabs::NetworkTab>()),
      displayTab (std::make_unique<settings_tabs::SyncTab>()),
      themeTab (std::make_unique<settings_tabs::ThemeTab>()),
      aboutTab (std::make_unique<settings_tabs::AboutTab>()),
      noticesOverlay (std::make_unique<settings_tabs::NoticesOverlay>())
{
    // Each caption carries its own index because position and index differ: About is the sixth
    // entry but has index 6, and 5 belongs to no tab.
    const std::pair<int, const char*> entries[] = { { audioTabIndex, "Audio" },     { cacheTabIndex, "Cache" },
                                                    { networkTabIndex, "Network" }, { displayTabIndex, "Display" },
                                                    { themeTabIndex, "Theme" },     { aboutTabIndex, "About" } };
    for (const auto& [index, caption] : entries)
    {
        // TabSwitcher is a private base, so this conversion is only possible inside the class.
        // Through it a button can ask for the active index and the palette and switch the tab.
        tabButtons.push_back (std::make_unique<settings_tabs::TabButton> (static_cast<settings_tabs::TabSwitcher&> (*this), index, caption));
        addAndMakeVisible (*tabButtons.back());
    }

    closeButton.setIcon (widgets::icon::close);
    closeButton.onClick = [this] { dismiss(); };
    addAndMakeVisible (closeButton);

    // Only the vertical bar may appear, since layoutActiveTab makes a tab 10 px narrower than the
    // viewport and so leaves room for the 8 px bar.
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (8);
    addAndMakeVisible (viewport);

    retryButton.setText ("Retry save");
    retryButton.setVariant (widgets::GKButton::primary);
    retryButton.setSizeVariant (widgets::GKButton::small);
    // The member is read at click time, so a callback set after construction, or replaced later,
    // is the one that runs.
    retryButton.onClick = [this] {
        if (onRetrySave)
            onRetrySave();
    };
    showFileButton.setText ("Show file");
    showFileButton.setVariant (widgets::GKButton::secondary);
    showFileButton.setSizeVariant (widgets::GKButton::small);
    showFileButton.onClick = [this] {
        if (onShowSettingsFile)
            onShowSettingsFile();
    };
    // Added without being shown: setSaveStatus reveals both buttons on a failed save, and the
    // overlay waits for the About tab's licences action.
    addChildComponent (retryButton);
    addChildComponent (showFileButton);
    addChildComponent (*noticesOverlay);
    // The column and the save strip reach under the close button: it stays on top of them.
    closeButton.toFront (false);
    // Raised last so that the overlay also covers the close button. The false argument leaves the
    // keyboard focus where it is.
    noticesOverlay->toFront (false);

    // Making the overlay visible triggers its visibilityChanged, which fills in the text on the
    // first showing.
    aboutTab->onViewLicenses = [this] {
        noticesOverlay->setVisible (true);
        noticesOverlay->toFront (false);
    };

    // The Display tab's switches and scale reach the dialog's own callbacks, looked up when they fire.
    displayTab->onSwitchChanged = [this] (settings_tabs::SyncTab::SwitchRow row, bool on) {
        using Row = settings_tabs::SyncTab::SwitchRow;
        // Holds addresses of the members, not copies of the callbacks. The order has to follow the
        // SwitchRow values, because the row is used directly as the index; the assertion below
        // stops the build if those values move.
        const std::function<void (bool)>* targets[] = { &onReduceMotionChanged, &onStreamerModeChanged,
                                                        &onRequireJoinApprovalChanged, &onLanDiscoveryChanged };
        static_assert (Row::reduceMotionRow == 0 && Row::streamerModeRow == 1 && Row::joinApprovalRow == 2 && Row::lanDiscoveryRow == 3);
        if (const auto& callback = *targets[(size_t) row])
            callback (on);
    };
    displayTab->onUiScaleChanged = [this] (int percent) {
        if (onUiScaleChanged)
            onUiScaleChanged (percent);
    };
    aboutTab->onConsentChanged = [this] (settings_tabs::AboutTab::Consent consent, bool on) {
        // Every consent other than crashReports goes to the usage metrics callback, so a further
        // consent kind would need its own branch here.
        const auto& callback = consent == settings_tabs::AboutTab::crashReports ? onCrashReportConsentChanged : onUsageMetricsConsentChanged;
        if (callback)
            callback (on);
    };

    // Only attaches the first tab to the viewport. The viewport has no size yet, so the layout
    // step returns early and the first resized() does the sizing.
    showActiveTab();
}

SettingsDialog::~SettingsDialog()
{
    // The tabs go before the viewport that may still show one of them.
    viewport.setViewedComponent (nullptr, false);
}

settings_tabs::TabBase& SettingsDialog::tabFor (int index) noexcept
{
    switch (index)
    {
        case cacheTabIndex: return *cacheTab;
        case networkTabIndex: return *networkTab;
        case displayTabIndex: return *displayTab;
        case themeTabIndex: return *themeTab;
        case aboutTabIndex: return *aboutTab;
        // Serves audioTabIndex as well as any index without a tab, such as 5, so callers get a
        // valid reference for every int.
        default: return *audioTab;
    }
}

void SettingsDialog::setActiveTab (int index)
{
    if (index == activeTab)
        return;
    // Stored before showActiveTab, which looks the tab up through this member. The buttons read
    // the same value through activeTabIndex, hence their repaint below.
    activeTab = index;
    showActiveTab();
    for (auto& button : tabButtons)
        button->repaint();
    repaint();
}

void SettingsDialog::showActiveTab()
{
    auto& tab = tabFor (activeTab);
    if (viewport.getViewedComponent() != &tab)
    {
        // False keeps the viewport from deleting the tab when another takes its place; the
        // dialog's unique_ptr owns it. A newly shown tab starts at the top, while showing the same
        // one again keeps its scroll position.
        viewport.setViewedComponent (&tab, false);
        viewport.setViewPosition (0, 0);
    }
    layoutActiveTab();
}

void SettingsDialog::layoutActiveTab()
{
    auto& tab = tabFor (activeTab);
    const auto width = viewport.getWidth(), height = viewport.getHeight();
    // Before the dialog has bounds there is nothing to fit. resized() calls this again once the
    // viewport has a size.
    if (width <= 0 || height <= 0)
        return;

    // Read before the resizing below, because shrinking the tab to the column height makes the
    // viewport pull its scroll position back to the top.
    const auto remembered = viewport.getViewedComponent() == &tab ? viewport.getViewPositionY() : 0;
    // The tab first gets the column's size, then grows if its content plus 8 px needs more. In a
    // column 568 high, content of 600 gives a tab of 608, which leaves 40 px to scroll; a
    // remembered offset of 100 is therefore restored as 40.
    tab.setSize (width - 10, height);
    if (tab.getContentHeight() + 8 > height)
        tab.setSize (width - 10, tab.getContentHeight() + 8);
    if (remembered > 0)
        viewport.setViewPosition (0, juce::jmin (remembered, juce::jmax (0, tab.getHeight() - height)));
}

void SettingsDialog::changeTab (settings_tabs::TabBase& tab, const std::function<void()>& change)
{
    // Measured on both sides of the change, so the layout runs only if the height moved and this
    // tab is the one shown. A hidden tab needs none now, because showActiveTab lays it out when it
    // is opened. The change runs before this method returns, which is why callers may capture
    // their arguments by reference.
    const auto before = tab.getContentHeight();
    change();
    if (tab.getContentHeight() != before && &tab == &tabFor (activeTab))
        layoutActiveTab();
    tab.repaint();
}

void SettingsDialog::setSaveStatus (bool saved, const juce::String& detail)
{
    // A repeated report with the same detail does no work, so the status may be set as often as
    // the owner likes.
    if (saved == saveOk && detail == saveDetail)
        return;
    saveOk = saved;
    saveDetail = detail;
    retryButton.setVisible (! saved);
    showFileButton.setVisible (! saved);
    // Called directly because the dialog's own bounds stay the same and JUCE would not call it,
    // yet the column has to make room for the strip or take it back. Without a width the first
    // real resize does this.
    if (getWidth() > 0)
        resized();
    repaint();
}

void SettingsDialog::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    closeButton.setPalette (newPalette);
    retryButton.setPalette (newPalette);
    showFileButton.setPalette (newPalette);
    // Without a palette the scroll bar keeps its last colour, as there is nothing to look one up
    // in.
    if (newPalette != nullptr)
        viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, (*newPalette)[tokens::colour::textMuted]);
    // The casts give the list one element type; the six pointer types differ, so the loop could
    // not deduce it otherwise.
    for (auto* tab : { (settings_tabs::TabBase*) audioTab.get(), (settings_tabs::TabBase*) cacheTab.get(),
                       (settings_tabs::TabBase*) networkTab.get(), (settings_tabs::TabBase*) displayTab.get(),
                       (settings_tabs::TabBase*) themeTab.get(), (settings_tabs::TabBase*) aboutTab.get() })
        tab->setPalette (newPalette);
    noticesOverlay->setPalette (newPalette);
    for (auto& button : tabButtons)
        button->repaint();
}

void SettingsDialog::dismiss()
{
    if (onDismiss)
        onDismiss();
}

void SettingsDialog::mouseDown (const juce::MouseEvent& event)
{
    // Presses on buttons or tab content go to those children, so this sees the bare panel, where
    // nothing happens, and the backdrop, which asks the owner to dismiss.
    if (! settingsPanelBounds (getWidth(), getHeight()).contains (event.getPosition()))
        dismiss();
}

void SettingsDialog::visibilityChanged()
{
    // Reopening the dialog then shows the settings and not the notices left open. This bypasses
    // the overlay's own hide(), so its onClosed is not raised.
    if (! isVisible())
        noticesOverlay->setVisible (false);
}

void SettingsDialog::resized()
{
    const auto panel = settingsPanelBounds (getWidth(), getHeight());
    const auto px = panel.getX(), py = panel.getY(), pw = panel.getWidth(), ph = panel.getHeight();

    // Rows repeat every 32 px with buttons 30 high, leaving 2 px between them: the third button, k
    // = 2, starts at py + 114. Placement follows the list position, not the tab index, so the
    // unused index 5 leaves no hole.
    for (size_t k = 0; k < tabButtons.size(); ++k)
        tabButtons[k]->setBounds (px + 12, py + 50 + 32 * (int) k, 186, 30);
    closeButton.setBounds (px + pw - 44, py + 18, 28, 28);

    // The column starts 30 px right of the 210 px sidebar and ends 30 px before the panel's edge.
    // A panel of 860 x 620 gives it 590 x 568.
    juce::Rectangle<int> column (px + 240, py + 26, pw - 270, ph - 52);
    if (! saveOk)
    {
        const auto retryWidth = retryButton.getIdealWidth();
        // Retry is placed first, ending 10 px inside the strip, because the other button is
        // positioned from its left edge.
        retryButton.setBounds (px + pw - 40 - retryWidth, py + 32, retryWidth, 26);
        const auto showWidth = showFileButton.getIdealWidth();
        showFileButton.setBounds (retryButton.getX() - showWidth - 8, py + 32, showWidth, 26);
        // The top moves down by 48 px and the height shrinks by the same 48, so the column's
        // bottom edge stays put. The strip ends at py + 64, which leaves a gap of 10 px.
        column = { px + 240, py + 74, pw - 270, ph - 100 };
    }
    // Has to come before layoutActiveTab, which reads the viewport's size.
    viewport.setBounds (column);
    noticesOverlay->setBounds (getLocalBounds());
    layoutActiveTab();
}

void SettingsDialog::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto panel = settingsPanelBounds (getWidth(), getHeight());
    const auto px = panel.getX(), py = panel.getY(), pw = panel.getWidth(), ph = panel.getHeight();

    g.fillAll (juce::Colour (0xad04070a));

    // A blur this wide is costly at full size and looks the same made at a quarter of it, once
    // per size, and stretched on every paint.
    constexpr int shadowScale = 4;
    // The shadow is plain black and depends on the size alone, so a palette change reuses the
    // stored image.
    if (shadowSize != getLocalBounds())
    {
        shadowSize = getLocalBounds();
        // The extra pixel makes up for the truncating division: a width of 1001 gives 251, which
        // covers 1004 when stretched. The lower limit keeps the image at 1 x 1 or more.
        shadow = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth() / shadowScale + 1), juce::jmax (1, getHeight() / shadowScale + 1), true);
        juce::Graphics shadowGraphics (shadow);
        juce::Path outline;
        // Panel, corner radius, blur and offset are all divided by the same scale: 12, 80 and 40
        // become 3, 20 and 10, and return to full size when the image is stretched.
        outline.addRoundedRectangle (panel.toFloat() / (float) shadowScale, 12.0f / shadowScale);
        juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x99), 80 / shadowScale, { 0, 40 / shadowScale })
            .drawForPath (shadowGraphics, outline);
    }
    // Stretched by exactly 4 and not fitted to the dialog's width, which would squeeze the spare
    // pixels in and shift the shadow against the panel.
    g.drawImage (shadow, juce::Rectangle<float> (0.0f, 0.0f, (float) (shadow.getWidth() * shadowScale), (float) (shadow.getHeight() * shadowScale)));

    g.setColour (p[tokens::colour::surface]);
    g.fillRoundedRectangle (panel.toFloat(), 12.0f);
    g.setColour (p[tokens::colour::borderStrong]);
    g.drawRoundedRectangle (panel.toFloat().reduced (0.5f), 12.0f, 1.0f);

    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (juce::Rectangle<int> (px, py, sidebarWidth, ph).toFloat(), 12.0f);
    g.setColour (p[tokens::colour::border]);
    // A 1 px divider on the last column of the sidebar. The 209 is sidebarWidth less 1 and has to
    // change together with it.
    g.fillRect (juce::Rectangle<float> ((float) px + 209.0f, (float) py, 1.0f, (float) ph));

    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (settings_tabs::sectionCaptionFont());
    g.drawText ("SETTINGS", px + 22, py + 20, 180, 14, juce::Justification::topLeft, true);

    if (! saveOk)
    {
        // Position and width repeat the column computed in resized(), and the 38 px height fits
        // the space cleared there, so the two places have to be changed together.
        const juce::Rectangle<float> strip ((float) px + 240.0f, (float) py + 26.0f, (float) pw - 270.0f, 38.0f);
        const auto danger = p[tokens::colour::danger];
        g.setColour (danger.withAlpha ((juce::uint8) 0x24));
        g.fillRoundedRectangle (strip, 5.0f);
        g.setColour (danger.withAlpha ((juce::uint8) 0x73));
        g.drawRoundedRectangle (strip.reduced (0.5f), 5.0f, 1.0f);
        g.setColour (p[tokens::colour::textPrimary]);
        g.setFont (juce::Font (12.0f));
        g.drawFittedText (saveDetail.isEmpty() ? saveFailedText : saveDetail, px + 252, py + 30,
                          juce::jmax (retryButton.getX() - px - 262, 40), 30, juce::Justification::centredLeft, 2);
    }
}

//==============================================================================
// The forwarding setters.

void SettingsDialog::setOnCrossfadeChanged (std::function<void (float)> callback) { audioTab->onCrossfadeChanged = std::move (callback); }
// Setters that call the tab directly do no layout or repaint here. One whose change can alter the
// tab's content height has to go through changeTab, or the shown tab keeps its old size.
void SettingsDialog::setCrossfadeMs (float milliseconds) { audioTab->setCrossfadeMs (milliseconds); }
void SettingsDialog::setOnSilenceGateChanged (std::function<void (bool)> callback) { audioTab->onSilenceGateChanged = std::move (callback); }
void SettingsDialog::setSilenceGate (bool on) { audioTab->setSilenceGate (on); }
void SettingsDialog::setOnChunkLengthChanged (std::function<void (double)> callback) { audioTab->onChunkLengthChanged = std::move (callback); }
void SettingsDialog::setChunkLengthBeats (double beats) { audioTab->setChunkLengthBeats (beats); }

void SettingsDialog::setChunkLengthEditable (bool editable)
{
    changeTab (*audioTab, [&] { audioTab->setChunkLengthEditable (editable); });
}

void SettingsDialog::setOnCacheMaxChanged (std::function<void (std::int64_t)> callback) { cacheTab->onMaxSizeChanged = std::move (callback); }
void SettingsDialog::setOnResetCache (std::function<void()> callback) { cacheTab->onResetCache = std::move (callback); }
void SettingsDialog::setOnUndoCacheReset (std::function<void()> callback) { cacheTab->onUndoReset = std::move (callback); }
void SettingsDialog::setOnEmptyTrash (std::function<void()> callback) { cacheTab->onEmptyTrash = std::move (callback); }
void SettingsDialog::setOnChangeCacheFolder (std::function<void()> callback) { cacheTab->onChangeFolder = std::move (callback); }
void SettingsDialog::setOnOpenCacheFolder (std::function<void()> callback) { cacheTab->onOpenFolder = std::move (callback); }
void SettingsDialog::setOnUseDefaultCacheFolder (std::function<void()> callback) { cacheTab->onUseDefaultFolder = std::move (callback); }
void SettingsDialog::setOnExportMix (std::function<void()> callback) { cacheTab->onExportMix = std::move (callback); }
void SettingsDialog::setOnExportGuideClick (std::function<void()> callback) { cacheTab->onExportGuideClick = std::move (callback); }

void SettingsDialog::setCacheFolder (const juce::String& path, const juce::String& note, int health)
{
    // The health number is reduced to a flag: 0 passes false, any other value true.
    changeTab (*cacheTab, [&] { cacheTab->setCacheFolder (path, note, health != 0); });
}

void SettingsDialog::setDefaultFolderButtonVisible (bool visible)
{
    changeTab (*cacheTab, [&] { cacheTab->setDefaultFolderButtonVisible (visible); });
}

void SettingsDialog::setResetRecovery (bool available, const juce::String& text)
{
    changeTab (*cacheTab, [&] { cacheTab->setResetRecovery (available, text); });
}

void SettingsDialog::setCacheUsage (const CacheUsage& usage)
{
    changeTab (*cacheTab, [&] { cacheTab->setCacheStats (usage.sources, usage.usedBytes, usage.budgetBytes); });
}

void SettingsDialog::setExportProgress (double fraction)
{
    // The false flag marks the export as not available while one is running; setExportCoverage or
    // setExportResult sets it again.
    changeTab (*cacheTab, [&] { cacheTab->setExportState (exportProgressText (fraction), false); });
}

void SettingsDialog::setExportCoverage (double fraction)
{
    // Uses the same test as exportCoverageText, so the text and the flag agree: NaN gives the
    // empty-session line and false, while 0.004 reads 0% but passes true.
    changeTab (*cacheTab, [&] { cacheTab->setExportState (exportCoverageText (fraction), fraction > 0.0); });
}

void SettingsDialog::setExportResult (const juce::String& text)
{
    // Passes true whatever the text says, so another export can be started after a failed one too.
    changeTab (*cacheTab, [&] { cacheTab->setExportState (text, true); });
}

void SettingsDialog::setOnDisplayNameChanged (std::function<void (const juce::String&)> callback)
{
    networkTab->onDisplayNameChanged = std::move (callback);
}
void SettingsDialog::setDisplayName (const juce::String& name) { networkTab->setName (name); }
void SettingsDialog::setOnUploadLimitChanged (std::function<void (int)> callback) { networkTab->onUploadLimitChanged = std::move (callback); }
// A negative limit is raised to 0 before it reaches the tab.
void SettingsDialog::setUploadLimitKBps (int kilobytesPerSecond) { networkTab->setUploadLimitKBps (juce::jmax (0, kilobytesPerSecond)); }
void SettingsDialog::setOnPauseSyncChanged (std::function<void (bool)> callback) { networkTab->onPauseSyncChanged = std::move (callback); }
void SettingsDialog::setPauseSync (bool paused) { networkTab->setPauseSync (paused); }
void SettingsDialog::setOnCloudSyncChanged (std::function<void (bool)> callback) { networkTab->onCloudSyncChanged = std::move (callback); }

void SettingsDialog::setCloudSyncState (bool originConfigured, bool enabled, const juce::String& statusLabel)
{
    changeTab (*networkTab, [&] { networkTab->setCloudSyncState (originConfigured, enabled, statusLabel); });
}

void SettingsDialog::setSessionDataBytes (std::int64_t sent, std::int64_t received) { networkTab->setSessionDataBytes (sent, received); }

// These four setters name the same rows that the constructor's callback table is indexed by, so a
// switch and its callback stay paired.
void SettingsDialog::setReduceMotionSetting (bool on) { displayTab->setSwitch (settings_tabs::SyncTab::reduceMotionRow, on); }
void SettingsDialog::setStreamerMode (bool on) { displayTab->setSwitch (settings_tabs::SyncTab::streamerModeRow, on); }
void SettingsDialog::setRequireJoinApproval (bool on) { displayTab->setSwitch (settings_tabs::SyncTab::joinApprovalRow, on); }
void SettingsDialog::setLanDiscovery (bool on) { displayTab->setSwitch (settings_tabs::SyncTab::lanDiscoveryRow, on); }
void SettingsDialog::setRequireJoinApprovalLocked (bool locked) { displayTab->setRequireJoinApprovalLocked (locked); }
void SettingsDialog::setUiScale (int percent) { displayTab->setUiScale (percent); }
void SettingsDialog::setOnTempoSourceChanged (std::function<void (int)> callback) { displayTab->onTempoSourceChanged = std::move (callback); }
void SettingsDialog::setOnApplySessionTempoChanged (std::function<void (bool)> callback)
{
    displayTab->onApplySessionTempoChanged = std::move (callback);
}
void SettingsDialog::setOnClearCapturedTempo (std::function<void()> callback) { displayTab->onClearCapturedTempo = std::move (callback); }

void SettingsDialog::setTempoState (const settings_tabs::SyncTab::TempoState& state)
{
    changeTab (*displayTab, [&] { displayTab->setTempoState (state); });
}

void SettingsDialog::setOnThemeChosen (std::function<void (tokens::ThemeId)> callback) { themeTab->onThemeChanged = std::move (callback); }

void SettingsDialog::setActiveTheme (tokens::ThemeId id)
{
    // Only moves the mark in the Theme tab; the colours themselves arrive through setPalette.
    // Setting the current theme again does nothing.
    if (themeTab->getCurrentTheme() == id)
        return;
    themeTab->setCurrentTheme (id);
    themeTab->repaint();
}

// Unlike the other callbacks set here, this one returns a value, which goes back to the About tab
// that calls it.
void SettingsDialog::setOnRoleChanged (std::function<bool (int)> callback) { aboutTab->onRoleChanged = std::move (callback); }
void SettingsDialog::setInstanceRole (int role) { changeTab (*aboutTab, [&] { aboutTab->setRole (role); }); }
void SettingsDialog::setRoleLocked (bool locked) { aboutTab->setRoleLocked (locked); }
void SettingsDialog::setHubRoleHidden (bool hidden) { aboutTab->setHubRoleHidden (hidden); }
void SettingsDialog::setOnHubCaptureChanged (std::function<void (bool)> callback) { aboutTab->onHubCaptureChanged = std::move (callback); }
void SettingsDialog::setHubCapture (bool on) { aboutTab->setHubCapture (on); }
void SettingsDialog::setOnAcceptTrackCapturesChanged (std::function<void (bool)> callback)
{
    aboutTab->onAcceptTrackCapturesChanged = std::move (callback);
}
void SettingsDialog::setAcceptTrackCaptures (bool on) { aboutTab->setAcceptTrackCaptures (on); }
void SettingsDialog::setOnResumePausedTracks (std::function<void()> callback) { aboutTab->onResumePausedTracks = std::move (callback); }
void SettingsDialog::setPausedTrackCount (int count) { changeTab (*aboutTab, [&] { aboutTab->setPausedTrackCount (count); }); }
// Kept in the dialog and not in the tab: the constructor's consent handler picks between this one
// and the usage metrics callback when a switch is used.
void SettingsDialog::setOnCrashReportConsentChanged (std::function<void (bool)> callback) { onCrashReportConsentChanged = std::move (callback); }
void SettingsDialog::setCrashReportConsent (bool on) { aboutTab->setConsent (settings_tabs::AboutTab::crashReports, on); }
void SettingsDialog::setOnUsageMetricsConsentChanged (std::function<void (bool)> callback) { onUsageMetricsConsentChanged = std::move (callback); }
// Usage metrics are filed under the bandwidthStats consent, the one the constructor's handler
// routes to onUsageMetricsConsentChanged.
void SettingsDialog::setUsageMetricsConsent (bool on) { aboutTab->setConsent (settings_tabs::AboutTab::bandwidthStats, on); }
void SettingsDialog::setCrashReportCount (int count) { changeTab (*aboutTab, [&] { aboutTab->setCrashReportCount (count); }); }
void SettingsDialog::setOnCheckForUpdates (std::function<void()> callback) { aboutTab->onCheckNow = std::move (callback); }
void SettingsDialog::setOnOpenReportFolder (std::function<void()> callback) { aboutTab->onOpenReportFolder = std::move (callback); }
void SettingsDialog::setOnShowTour (std::function<void()> callback) { aboutTab->onShowTour = std::move (callback); }
void SettingsDialog::setUpdateStatus (const engine::UpdateCheckResult& result)
{
    changeTab (*aboutTab, [&] { aboutTab->setUpdateStatus (result); });
}

void SettingsDialog::applyReduceMotion (bool on)
{
    // Applies the setting to the tabs themselves, while setReduceMotionSetting only sets the
    // switch that displays it; the owner has to call both to keep them in step.
    for (auto* tab : { (juce::Component*) audioTab.get(), (juce::Component*) cacheTab.get(), (juce::Component*) networkTab.get(),
                       (juce::Component*) displayTab.get(), (juce::Component*) themeTab.get(), (juce::Component*) aboutTab.get() })
        widgets::setReduceMotion (*tab, on);
    // The Display tab is told about its own switches separately, in addition to the pass over all
    // tabs above.
    displayTab->setSwitchesReduceMotion (on);
}

} // namespace gantrook::rewrite::shell
