#pragma once

#include "EditorDialogs.h"
#include "ProcessorHooks.h"
#include "StatusSchedule.h"

#include <processor/plugin/PluginProcessor.h>
#include <ui/panels/chrome/FooterRegion.h>
#include <ui/panels/chrome/HeaderRegion.h>
#include <ui/panels/chrome/LoadingOverlay.h>
#include <ui/panels/diagnostics/DiagnosticsDrawer.h>
#include <ui/panels/pairing/PairPopover.h>
#include <ui/panels/role/TrackRoleBody.h>
#include <ui/panels/start/FirstRunOverlay.h>
#include <ui/panels/start/SessionStartBody.h>
#include <ui/shell/EdgeGlow.h>
#include <ui/shell/ToastStack.h>
#include <ui/widgets/GKSegmented.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

namespace gantrook::rewrite
{
/** The window of one instance. The host (or the standalone holder) opens and closes it as often
    as it likes while the processor lives on; everything here runs on the message thread.

    The editor builds every panel, lays them out in logical pixels under the UI scale, shows the
    processor's state in them, wires the user's actions and the processor's hooks to its flows,
    and keeps everything current from one 50 ms status tick. Its files follow its flows:
    Editor.cpp builds it, EditorLayout.cpp lays it out and scales it, EditorLook.cpp applies
    theme, motion and streamer mode and reveals the interface, EditorWiring.cpp holds the frame's
    own handlers, EditorStatus.cpp the tick, EditorTeardown.cpp the ordered close. */
class PluginEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int tickMs = 50;

    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Layout, scale and look (EditorLayout.cpp, EditorLook.cpp).

    /** Takes the processor's UI scale: the root's transform, the window's limits, the layout. */
    void setUiScale();
    /** Every panel takes the palette of the editor's theme. */
    void applyTheme();
    void applyReduceMotion (bool on);
    /** Stores streamer mode and masks every share code the editor shows. */
    void setStreamerMode (bool on);
    /** The renderer is in place: the interface is revealed 550 ms from now. */
    void attachOpenGl();
    /** One step of the splash: its pulse and fade, the reveal, the fail-safe. */
    void revealRoot (juce::uint32 now);

    /** The first-run tour at a step (1..4), or closed (0). */
    void setFirstRunStep (int step);

    double getUiScale() const noexcept { return uiScale; }

private:
    friend struct EditorTestSeams;

    // Construction (Editor.cpp), in the order the constructor runs.
    void buildRegions();
    void showProcessorState();
    void sizeWindow();

    // The frame's own handlers (EditorWiring.cpp).
    void installFrameHandlers();
    void toggleDiagnostics();
    void hideDiagnostics();
    void setSyncPaused (bool paused);
    void refreshSendChip();
    void setReceiveOn (bool on);
    void setFreezeOn (bool on);
    void announceUpdate (const juce::String& version);
    void installTourHandlers();
    void pushToast (const shell::ToastStack::Request& request);

    // The status tick (EditorStatus.cpp).
    void waitForSettledProject (juce::uint32 now);
    void saveWindowSizeWhenSettled (juce::uint32 now);

    // Teardown (EditorTeardown.cpp).
    void detachOpenGlUnderWatchdog();
    /** What the detach watchdog does when the detach never returns: ends the process. */
    static std::function<void()>& detachStuckAction();

    // 1: the state of the flows.
    PluginProcessor& processor;
    double uiScale = 1.0;
    int themeId = 8;
    bool updateNoticeShown = false;
    int viewChoice = 0; // 0 not chosen yet, 1 the solo playlist
    int tourStep = 0;   // 0 closed, 1..4 the step shown
    editor::ProcessorHooks hooks;

    // The tick's schedule.
    editor::Gate badgePulseGate;
    editor::SettleWait settleWait;
    editor::WindowSizeDebounce windowSize { {} };

    // 3..7: the window, the renderer, the root and the splash.
    juce::ComponentBoundsConstrainer constrainer;
    juce::OpenGLContext openGlContext;
    juce::Component root;
    shell::LoadingOverlay loadingOverlay;
    editor::SplashSchedule splash;
    bool splashGone = false;

    // 8..22: the regions, back to front.
    shell::HeaderRegion header;
    shell::SessionStartBody startScreen;
    shell::TrackRoleBody trackRole;
    widgets::GKSegmented roleSwitch;
    shell::FooterRegion footer;
    shell::EdgeGlow edgeGlow;
    shell::FirstRunOverlay firstRun;
    shell::PairPopover pairPopover;
    shell::ToastStack toasts;
    juce::TooltipWindow tooltips { this };
    shell::DiagnosticsDrawer diagnosticsDrawer;

    // 29: the dialogs the flows open.
    editor::EditorDialogs dialogs { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

} // namespace gantrook::rewrite
