// Building the editor: the regions in their order, the processor's state shown in them, the
// handlers installed, the window sized from the saved settings, the renderer attached and the
// status tick started.
#include "PluginEditor.h"

#include "EditorGeometry.h"

#include <processor/ProcessorSettings.h>
#include <ui/shell/BrandTypeLookAndFeel.h>
#include <ui/shell/BuildInfo.h>

namespace gantrook::rewrite
{
PluginEditor::PluginEditor (PluginProcessor& owner) : juce::AudioProcessorEditor (owner), processor (owner)
{
    shell::BrandTypeLookAndFeel::installAsDefault();
    setOpaque (true);
    buildRegions();
    installFrameHandlers();
    installChat();
    installSharedFiles();
    installTourHandlers();
    installSessionHandlers();
    installTakeHandlers();
    installLaneHandlers();
    installInspectorHandlers();
    installAnnotationHandlers();
    installPairingHandlers();
    installLanHandlers();
    installPairingNoticeHandlers();
    installScriptVerbs();
    installDigestCard();
    installSettings();
    installRoleHandlers();
    showProcessorState();
    setWantsKeyboardFocus (false);

    applyTheme();
    applyReduceMotion (processor.getSettings().reduceMotion);
    if (! firstRunTourSeen())
        setFirstRunStep (1);

    setResizable (true, true);
    setConstrainer (&constrainer);
    setUiScale();
    sizeWindow();
    attachOpenGl();
    startTimer (tickMs);

    // The popup takes the whole log as history; lines that failed before this editor opened
    // were reported then.
    chatSequenceAtOpen = processor.latestChatSequence();
    pumpChat();
}

void PluginEditor::buildRegions()
{
    // The root carries the UI scale and stays hidden behind the splash until the reveal; the
    // splash belongs to the editor itself so that it always covers the physical window.
    addAndMakeVisible (root);
    root.setInterceptsMouseClicks (false, true);
    root.setVisible (false);
    addAndMakeVisible (loadingOverlay);
    loadingOverlay.setThemeId (themeId);

    root.addAndMakeVisible (header);
    root.addChildComponent (startScreen);
    root.addChildComponent (activeBody);
    root.addChildComponent (trackRole);

    roleSwitch.useCardStyle();
    if (processor.getVariant() == DeliverableVariant::midi)
        roleSwitch.setItems ({ "Contribute", "Playback" });
    else
        roleSwitch.setItems ({ "Hub", "Contribute", "Playback" });
    root.addAndMakeVisible (roleSwitch);
    root.addAndMakeVisible (footer);
    root.addAndMakeVisible (edgeGlow);
    root.addChildComponent (digestPanel);
    header.setBufferedToImage (true);
    footer.setBufferedToImage (true);
    // Always visible: it draws and takes the pointer only inside its box, and only while open.
    root.addAndMakeVisible (chatPopup);

    // A child added later lies in front: the drawer in front of the popovers, the settings dialog
    // in front of the drawer, the toasts in front of everything.
    for (auto* overlay : std::initializer_list<juce::Component*> { &firstRun, &pairPopover, &peerSync, &cloudPopover, &inspector,
                                                                  &diagnosticsDrawer, &settingsDialog, &toasts })
        root.addChildComponent (overlay);

    const auto version = "v" + shell::productVersion();
    diagnosticsDrawer.setVersionText (version);
    diagnosticsDrawer.setSource ([this] {
        return shell::diagnostics::Reading { processor.diagnosticsCounters(), processor.getPreparedSampleRate() };
    });
    footer.setVersionText (version);
}

void PluginEditor::showProcessorState()
{
    const auto settings = processor.getSettings();
    footer.setPeerMixLive (processor.peerMixLive.load());
    refreshSendChip();
    header.setReceiveOn (processor.isReceiveGateOpen());
    header.setFreezeOn (processor.lanesFrozen());

    pairPopover.setPauseSync (processor.getSyncGate().syncPaused.load());
    pairPopover.setStreamerMode (settings.streamerMode);
    header.setStreamerMasking (settings.streamerMode);
    firstRun.setStreamerMode (settings.streamerMode);

    themeId = juce::jlimit (0, 8, settings.themeId);

    const bool codePairing = processor.pairingServiceBase().isNotEmpty();
    startScreen.setServerPairingAvailable (codePairing);
    pairPopover.setServerPairingAvailable (codePairing);

    trackRole.setMidiCapture (processor.getVariant() == DeliverableVariant::midi);

    refreshSessionName();
    refreshRecentSessions();
    refreshLaneFacts();
    // The first refresh finds the body it starts with unchanged; the panels still need showing.
    refreshSoloToggle();
    refreshTrackRole();
}

void PluginEditor::sizeWindow()
{
    const auto settings = processor.getSettings();
    const auto opening = editor::openingWindowSize (settings.uiWindowW, settings.uiWindowH, uiScale);
    windowSize = editor::WindowSizeDebounce (opening);
    setSize (opening.width, opening.height);
}

} // namespace gantrook::rewrite
