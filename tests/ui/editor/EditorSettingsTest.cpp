// The settings dialog in a real editor on a real processor: the ways it opens and closes, what it
// reads as it opens, what it does to the tour, a row reaching the processor, and its place in
// front of the window's panels.
#include "EditorFixture.h"
#include "CacheTestChunks.h"
#include "RepaintRecorder.h"

#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <engine/chunks/CacheRoot.h>
#include <engine/web/ServiceEndpoints.h>
#include <ui/settings_tabs/CacheFlowTexts.h>
#include <processor/ProcessorSettings.h>

#include <gtest/gtest.h>

using namespace editor_test;
using namespace gantrook::rewrite;

namespace
{
// The editor is optional so that it can be built inside the constructor's body, after the tour
// setting is written. As the last member it is also destroyed first, before the processor it
// refers to.
struct SettingsEditor
{
    explicit SettingsEditor (bool tourSeen = true)
    {
        // With false the editor comes up on the tour's first step, with true it shows no tour. The
        // value has to be stored before the editor is made and shown.
        writeSetting (appSettings(), settings::firstRunTourSeen, tourSeen);
        editor.emplace (processor);
        (*editor).show();
        tick (600);
    }

    void tick (juce::uint32 ms = 50) { tickAt (clock, ms, { &ui() }); }
    // The first dereference opens the optional, the second yields the editor held by OpenEditor.
    // Valid from the emplace in the constructor onwards.
    PluginEditor& ui() { return **editor; }
    juce::String run (const juce::String& command) { return EditorTestSeams::runScriptVerb (ui(), command); }
    shell::SettingsDialog& dialog() { return EditorTestSeams::settingsDialog (ui()); }
    // Asks both the editor's own record and the component, so a test fails if the two drift apart.
    bool isOpen() { return EditorTestSeams::isSettingsOpen (ui()) && dialog().isVisible(); }

    /** Where a component of the editor lies, in the editor's (and the window's content's) pixels. */
    juce::Point<float> centreOf (juce::Component& component)
    {
        return ui().getLocalArea (&component, component.getLocalBounds()).getCentre().toFloat();
    }
    // Presses at a place in the window instead of calling the component, so the press goes to
    // whatever lies in front there. A covered button would not react.
    void click (juce::Component& component) { (*editor).shown().click (centreOf (component)); }
    void click (juce::Point<float> at) { (*editor).shown().click (at); }

    /** The panel of the dialog, in the editor's pixels. */
    juce::Rectangle<int> panel()
    {
        // The dialog fills the window and the panel is only a part of it; the bounds come in the
        // dialog's coordinates and are converted for click().
        const auto inDialog = shell::settingsPanelBounds (dialog().getWidth(), dialog().getHeight());
        return ui().getLocalArea (&dialog(), inDialog);
    }

    gui_test::HeldUiClock clock { 700000 };
    PluginProcessor processor;
    std::optional<OpenEditor> editor;
};

/** The settings file turned into a folder for as long as this lives: every save fails, whoever
    runs it, and the file comes back unchanged afterwards. */
class UnwritableSettingsFile
{
public:
    UnwritableSettingsFile()
    {
        // Pending values are written out first, so the file set aside holds the latest settings
        // and nothing is lost when it returns.
        saveSettingsNow();
        if (file.existsAsFile())
            EXPECT_TRUE (file.moveFileTo (aside));
        // Creating the child creates its parent too, so the settings path becomes a folder that is
        // not empty and cannot be replaced by a file. Unlike a read-only flag, this also stops a
        // user with full rights.
        EXPECT_TRUE (file.getChildFile ("keeps-it-a-folder").create().wasOk());
    }

    ~UnwritableSettingsFile()
    {
        // The folder has to go before the file can take its path again.
        file.deleteRecursively();
        if (aside.existsAsFile())
            aside.moveFileTo (file);
        // Saves once more on the restored path, so the last recorded outcome is a success again.
        // The toast test relies on this right after the scope ends.
        saveSettingsNow();
    }

private:
    // Declared before aside, whose initialiser reads it; members are initialised in this order.
    const juce::File file = settingsFilePath();
    const juce::File aside = file.getSiblingFile (file.getFileName() + ".aside");
};

TEST (EditorSettings, TheHeaderButtonOpensTheDialogInFrontOfEverythingButTheToasts)
{
    SettingsEditor session;
    auto& root = EditorTestSeams::root (session.ui());
    EXPECT_FALSE (session.dialog().isVisible());

    session.click (EditorTestSeams::header (session.ui()).settingsButton());
    ASSERT_TRUE (session.isOpen());
    EXPECT_EQ (session.dialog().getBounds(), root.getLocalBounds()) << "it covers the whole window";
    // JUCE paints children in index order, so the last index is the frontmost. The toasts hold it
    // and the dialog comes right behind them.
    EXPECT_EQ (root.getIndexOfChildComponent (&EditorTestSeams::toasts (session.ui())), root.getNumChildComponents() - 1);
    EXPECT_EQ (root.getIndexOfChildComponent (&session.dialog()), root.getNumChildComponents() - 2);

    // Whatever lies under a point, the dialog takes the press.
    const auto playlistPoint = session.centreOf (EditorTestSeams::activeBody (session.ui())).toInt();
    // Returns the deepest component at the point, which may be a child of the dialog, so both the
    // dialog and its descendants are accepted.
    auto* hit = session.ui().getComponentAt (playlistPoint);
    ASSERT_NE (hit, nullptr);
    EXPECT_TRUE (hit == &session.dialog() || session.dialog().isParentOf (hit));

    // The diagnostics drawer, opened before, lies behind the dialog.
    session.run ("settings-close");
    auto& footer = EditorTestSeams::footer (session.ui());
    auto& drawer = EditorTestSeams::diagnosticsDrawer (session.ui());
    // The drawer is opened by a press on the footer's text, whose rectangle is in footer
    // coordinates and has to be converted first. This needs the dialog closed, as it would take
    // the press.
    session.click (session.ui().getLocalPoint (&footer, footer.currentLayout().leftTextArea.getCentre()).toFloat());
    ASSERT_TRUE (drawer.isVisible());
    session.run ("settings-open");
    EXPECT_GT (root.getIndexOfChildComponent (&session.dialog()), root.getIndexOfChildComponent (&drawer));
    EXPECT_EQ (root.getIndexOfChildComponent (&EditorTestSeams::toasts (session.ui())), root.getNumChildComponents() - 1);
}

TEST (EditorSettings, OpeningReadsTheRowsOnceAndClosingWhenClosedDoesNothing)
{
    SettingsEditor session;
    auto& hubCapture = session.dialog().about().getHubCaptureSwitch();
    const bool before = session.processor.isHubCaptureMaster();

    // Set on the processor while the dialog is closed, so only the read on opening can bring the
    // switch up to date.
    session.processor.setHubCaptureMaster (! before);
    EXPECT_EQ (session.run ("settings-open"), "ok");
    EXPECT_EQ (hubCapture.isOn(), ! before) << "opening reads what changed meanwhile";

    session.processor.setHubCaptureMaster (before);
    // The processor has changed back, but the dialog is already open, so this second command must
    // leave the switch on the stale value; the role refresh corrects it half a second later.
    session.run ("settings-open");
    EXPECT_EQ (hubCapture.isOn(), ! before) << "a second open refreshes nothing";
    session.tick (500);
    EXPECT_EQ (hubCapture.isOn(), before) << "the track-role refresh keeps the capture switches in step";

    EXPECT_EQ (session.run ("settings-close"), "ok");
    EXPECT_FALSE (session.isOpen());
    // Attached after the dialog has closed, so the repaints of that real closing are not in the
    // record and only the redundant one is judged.
    auto& repaints = gui_test::RepaintRecorder::attachTo (session.ui());
    session.run ("settings-close");
    EXPECT_FALSE (session.isOpen());
    EXPECT_TRUE (repaints.recorded().empty()) << "closing a closed dialog repaints nothing";

    session.run ("settings-open");
    EXPECT_EQ (hubCapture.isOn(), before);
    EXPECT_TRUE (session.isOpen());
    EXPECT_TRUE (repaints.wholeComponent()) << "opening does repaint";
}

TEST (EditorSettings, OpeningWhileTheTourShowsEndsItAndRecordsItSeenAndShowTourBringsItBack)
{
    SettingsEditor session (false);
    ASSERT_EQ (EditorTestSeams::tourStep (session.ui()), 1);
    ASSERT_FALSE (firstRunTourSeen());

    session.run ("settings-open");
    EXPECT_TRUE (session.isOpen());
    // Step 0 means that no tour is showing; the steps themselves count from 1.
    EXPECT_EQ (EditorTestSeams::tourStep (session.ui()), 0);
    EXPECT_FALSE (EditorTestSeams::firstRun (session.ui()).isVisible());
    EXPECT_TRUE (firstRunTourSeen());

    // "Show tour" on the About tab gives the window back to the tour, from its first step.
    session.dialog().about().getShowTourButton().onClick();
    EXPECT_FALSE (session.isOpen());
    // The tour starts again although it is recorded as seen: the setting decides only about the
    // start of an editor, not about an explicit request.
    EXPECT_EQ (EditorTestSeams::tourStep (session.ui()), 1);
    EXPECT_TRUE (EditorTestSeams::firstRun (session.ui()).isVisible());
}

TEST (EditorSettings, ThePairPanelGivesWayToTheDialog)
{
    SettingsEditor session;
    session.run ("invite-open");
    ASSERT_TRUE (EditorTestSeams::pairPopover (session.ui()).isVisible());
    session.run ("settings-open");
    EXPECT_FALSE (EditorTestSeams::pairPopover (session.ui()).isVisible());
}

TEST (EditorSettings, TheCloseButtonAndAPressOutsideThePanelCloseIt)
{
    SettingsEditor session;
    session.run ("settings-open");
    session.click (session.dialog().getCloseButton());
    EXPECT_FALSE (session.isOpen());

    session.run ("settings-open");
    const auto panel = session.panel();
    // Twenty pixels right of the panel's left edge and ten above its bottom: inside the panel,
    // near its corner.
    session.click (juce::Point<float> ((float) panel.getX() + 20.0f, (float) panel.getBottom() - 10.0f));
    EXPECT_TRUE (session.isOpen()) << "a press inside the panel keeps it";

    // Four pixels left of the panel: still on the dialog, which covers the window, but outside the
    // panel.
    session.click (juce::Point<float> ((float) panel.getX() - 4.0f, (float) panel.getCentreY()));
    EXPECT_FALSE (session.isOpen());
    EXPECT_FALSE (session.dialog().isVisible());
}

TEST (EditorSettings, TheSaveFailureToastOpensTheSettingsWithTheFailureShown)
{
    SettingsEditor session;
    {
        // Limits the failure to this block. The tick has to happen inside it, while the last save
        // is still a failed one, or the editor would have nothing to report.
        const UnwritableSettingsFile unwritable;
        writeSetting (appSettings(), settings::firstRunTourSeen, true);
        appSettings().save();
        ASSERT_FALSE (settingsSaveSucceeded());
        session.tick (1000);
    }

    widgets::GKToast* told = nullptr;
    // Other toasts may have taken earlier numbers, so the card is looked up by its title among the
    // first twenty instead of by a fixed id.
    for (int id = 1; id <= 20 && told == nullptr; ++id)
        if (auto* card = EditorTestSeams::toasts (session.ui()).cardFor (id); card != nullptr && card->getTitle() == "Settings are not being saved")
            told = card;
    ASSERT_NE (told, nullptr);
    EXPECT_EQ (told->actionButton().getText(), "Open settings");
    EXPECT_FALSE (session.dialog().isSaveOk()) << "the dialog shows the failure as well";

    told->onAction();
    EXPECT_TRUE (session.isOpen());

    ASSERT_TRUE (settingsSaveSucceeded());
    // The strip does not vanish with the save itself: the editor looks at the outcome as time
    // passes, so a second goes by first.
    session.tick (1000);
    EXPECT_TRUE (session.dialog().isSaveOk()) << "the strip goes once a save worked again";
}

TEST (EditorSettings, ARowChangedInTheOpenDialogReachesTheProcessor)
{
    SettingsEditor session;
    // The setting outlives this editor, so the test works from whatever value it finds, expects
    // the opposite and puts the old one back at the end.
    const bool before = session.processor.getSettings().reduceMotion;
    session.run ("settings-open");

    session.click (*session.dialog().getTabButtons()[shell::SettingsDialog::displayTabIndex]);
    ASSERT_EQ (session.dialog().getActiveTab(), shell::SettingsDialog::displayTabIndex);
    auto& reduceMotion = session.dialog().display().getSwitch (shell::settings_tabs::SyncTab::reduceMotionRow);
    session.click (reduceMotion);

    EXPECT_EQ (session.processor.getSettings().reduceMotion, ! before);
    EXPECT_EQ (reduceMotion.isOn(), ! before);
    // Checked in the stored settings as well as in the processor, so a change that only lived in
    // memory would fail here.
    EXPECT_EQ (readSetting (appSettings(), settings::reduceMotion), ! before);

    session.processor.setReduceMotion (before);
}

TEST (EditorSettings, TheCacheTabOfTheOpenDialog)
{
    SettingsEditor session;
    session.run ("settings-open");
    session.click (*session.dialog().getTabButtons()[shell::SettingsDialog::cacheTabIndex]);
    ASSERT_EQ (session.dialog().getActiveTab(), shell::SettingsDialog::cacheTabIndex);
    session.tick (1000);
    EXPECT_EQ (session.dialog().getViewport().getViewedComponent(), &session.dialog().cache());
    EXPECT_EQ (session.dialog().cache().getRows()[2]->getHint(), "Cached chunks persist here across sessions.");

    if (const auto shots = juce::SystemStats::getEnvironmentVariable ("VANTROPE_SHOTS_DIR", {}); shots.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (shots).getChildFile ("editor-settings-cache.png"));
        // A JUCE file stream opens an existing file at its end. Without going back to 0 and
        // truncating, a new picture would be appended to the one from an earlier run.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (gui_test::render (session.ui()), out);
    }
}

TEST (EditorSettings, TheOpenDialogFollowsTheCacheOnceASecondAndTheClosedOneNot)
{
    SettingsEditor session;
    // The processor's own cache is the last source in the list. With no sources at all the result
    // is -1, which keeps "nothing read yet" apart from a source with 0 chunks.
    const auto ownChunks = [&] {
        const auto& sources = session.dialog().cache().getSources();
        return sources.empty() ? -1 : sources.back().chunks;
    };
    const auto putOwnChunk = [&] (int index) {
        session.processor.getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (index), 3), true);
    };

    session.run ("settings-open");
    session.tick();
    ASSERT_EQ (ownChunks(), 0);

    putOwnChunk (0);
    // Only 50 ms after the chunk was put, so the once-a-second read is not due yet; the 1000 ms
    // that follow make it due.
    session.tick();
    EXPECT_EQ (ownChunks(), 0) << "within the second";
    session.tick (1000);
    EXPECT_EQ (ownChunks(), 1);

    session.run ("settings-close");
    putOwnChunk (1);
    session.tick (1000);
    session.tick (1000);
    // Two seconds have passed with two chunks in the store, yet the tab still shows 1. Opening
    // then reads at once, so 2 is there without a tick.
    EXPECT_EQ (ownChunks(), 1) << "nothing is read for a closed dialog";
    session.run ("settings-open");
    EXPECT_EQ (ownChunks(), 2);
}

TEST (EditorSettings, TheCloudButtonThePopoverAndTheNetworkTabAgree)
{
    SettingsEditor session;
    // Everything below assumes that a cloud address is configured, so the test stops here if there
    // is none instead of failing on each later line.
    ASSERT_TRUE (cloudApiBaseUrl (appSettings()).isNotEmpty()) << "this build has its cloud origin";
    const bool wasOn = session.processor.getSettings().cloudSyncEnabled;
    session.processor.setCloudSyncEnabled (true);
    session.run ("settings-open");
    session.run ("settings-close");

    auto& header = EditorTestSeams::header (session.ui());
    auto& popover = EditorTestSeams::cloudPopover (session.ui());
    EXPECT_TRUE (header.cloudSyncButton().isEnabled());
    EXPECT_EQ (header.cloudSyncButton().getTooltip(), "Cloud sync - on");

    session.click (header.cloudSyncButton());
    ASSERT_TRUE (popover.isVisible());
    EXPECT_TRUE (popover.status().available);
    EXPECT_TRUE (popover.status().enabled);

    // The popover's switch turns sync off for the button and the tab alike.
    popover.onEnabledChanged (false);
    // Only the popover's callback was called, so the processor, the popover and the header's
    // tooltip each show that the change was passed on, without a tick in between.
    EXPECT_FALSE (session.processor.getSettings().cloudSyncEnabled);
    EXPECT_FALSE (popover.status().enabled);
    EXPECT_EQ (header.cloudSyncButton().getTooltip(), "Cloud sync - off");

    const auto card = session.ui().getLocalArea (&popover, popover.cardBounds());
    // Twenty pixels left of the card and twenty below it: clear of the card on both axes, so the
    // press counts as one outside and closes the popover.
    session.click (juce::Point<float> ((float) card.getX() - 20.0f, (float) card.getBottom() + 20.0f));
    EXPECT_FALSE (popover.isVisible());

    // The Network tab's switch turns it on again.
    session.dialog().network().onCloudSyncChanged (true);
    EXPECT_TRUE (session.processor.getSettings().cloudSyncEnabled);
    EXPECT_EQ (header.cloudSyncButton().getTooltip(), "Cloud sync - on");

    session.processor.setCloudSyncEnabled (wasOn);
}

TEST (EditorSettings, TheCacheTabAsksThroughTheEditorsDialogs)
{
    SettingsEditor session;
    std::vector<editor::FileRequest> choosers;
    std::vector<editor::ConfirmRequest> questions;
    auto& dialogs = EditorTestSeams::dialogs (session.ui());
    // Replaces the system's file chooser. An empty juce::File stands for a cancelled choice, and
    // since the answer is given inside the call, the results can be checked right after the click.
    EditorTestSeams::answerFileChoosers (dialogs, [&] (const editor::FileRequest& request, editor::EditorDialogs::Chosen chosen) {
        choosers.push_back (request);
        chosen (juce::File());
    });
    EditorTestSeams::answerConfirmations (dialogs, [&] (const editor::ConfirmRequest& request, editor::EditorDialogs::Answer answer) {
        questions.push_back (request);
        answer (false);
    });
    // Gives the reset something to lose: with an empty store, the count at the end could not tell
    // a cancelled reset from one that was carried out.
    session.processor.getOwnStore().put (cache_test::audioChunk (cache_test::audioKey (0), 3), true);
    const auto root = cacheRootFolder();

    session.run ("settings-open");
    session.click (*session.dialog().getTabButtons()[shell::SettingsDialog::cacheTabIndex]);
    auto buttons = session.dialog().cache().buttons();

    // The buttons are addressed by position: 0 changes the folder and 3 resets the cache. A button
    // inserted before them would shift these numbers.
    session.click (*buttons[0]);
    ASSERT_EQ (choosers.size(), 1u) << "Change…";
    EXPECT_EQ (choosers[0].title, "Choose a folder for the Vantrope cache");
    // The flags hold several options in one value, so only the bit for choosing folders is tested
    // and the rest stays free.
    EXPECT_TRUE ((choosers[0].flags & juce::FileBrowserComponent::canSelectDirectories) != 0);
    EXPECT_EQ (cacheRootFolder(), root) << "a cancelled choice changes nothing";

    session.click (*buttons[3]);
    ASSERT_EQ (questions.size(), 1u) << "Reset cache";
    // The expected title is built from the processor's current takes by the same function, so the
    // wording can change without breaking this test.
    EXPECT_EQ (questions[0].title, shell::resetConfirmation (session.processor.laneTakes()).title);
    EXPECT_EQ (session.processor.getOwnStore().chunkCount(), 1) << "a cancelled reset keeps the takes";
}
} // namespace
