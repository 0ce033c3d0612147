// How the editor looks: the theme's palette in every panel, reduced motion, streamer mode, and
// the splash that gives way to the interface once the renderer is in place.
#include "PluginEditor.h"

#include <base/DiagnosticsLog.h>
#include <base/EnvSettings.h>
#include <platform/DisplayProbe.h>
#include <ui/shell/SharedUiClock.h>
#include <ui/widgets/ReduceMotion.h>

namespace gantrook::rewrite
{
namespace
{
/** JUCE's software renderer is the normal path; an OpenGL context is attached only when the user
    asks for one (VANTROPE_OPENGL=on) and the display offers GLX. The framework's X11 context
    dereferences a missing GLX configuration on its render thread, so attaching one where GLX is
    absent would take the whole host down. */
enum class Renderer
{
    software,
    openGl,
    softwareWithoutGlx, // asked for, but the display has no GLX
};

Renderer chooseRenderer()
{
    if (! readEnvSetting ("VANTROPE_OPENGL", "GANTROOK_OPENGL").equalsIgnoreCase ("on"))
        return Renderer::software;
    return platform::displayOffersOpenGl() ? Renderer::openGl : Renderer::softwareWithoutGlx;
}
} // namespace

void PluginEditor::applyTheme()
{
    const auto* palette = &tokens::paletteFor (static_cast<tokens::ThemeId> (themeId));
    for (auto* region : std::initializer_list<shell::Region*> { &header, &startScreen, &activeBody, &trackRole })
        region->setPalette (palette);
    roleSwitch.setPalette (palette);
    roleSwitch.repaint();
    for (auto* region : std::initializer_list<shell::Region*> { &footer, &edgeGlow, &digestPanel, &firstRun, &pairPopover, &peerSync,
                                                                &cloudPopover, &inspector, &toasts, &diagnosticsDrawer, &chatPopup,
                                                                &settingsDialog })
        region->setPalette (palette);
    settingsDialog.setActiveTheme (static_cast<tokens::ThemeId> (themeId));

    loadingOverlay.setThemeId (themeId);
    repaint();
}

void PluginEditor::applyReduceMotion (bool on)
{
    pairPopover.setReduceMotion (on);
    toasts.setReduceMotion (on);
    digestPanel.setReduceMotion (on);
    trackRole.setReduceMotion (on);
    footer.mixBadge().setReduceMotion (on);
    // Every tab's switches, also of the tabs not shown now.
    settingsDialog.applyReduceMotion (on);
    widgets::setReduceMotion (*this, on);
    repaint();
}

void PluginEditor::setStreamerMode (bool on)
{
    processor.setStreamerMode (on);
    pairPopover.setStreamerMode (on);
    header.setStreamerMasking (on);
    firstRun.setStreamerMode (on);
    // Streamer mode asks before anyone joins, whatever the approval switch says.
    settingsDialog.setStreamerMode (on);
    settingsDialog.setRequireJoinApproval (processor.getSettings().requireJoinApproval || on);
    settingsDialog.setRequireJoinApprovalLocked (on);
}

void PluginEditor::attachOpenGl()
{
    if (openGlContext.isAttached())
        return;

    switch (chooseRenderer())
    {
        case Renderer::openGl:
            openGlContext.attachTo (*this);
            logDiagnostic ("EDITOR: GL attached (ctor); splash reveal scheduled");
            break;
        case Renderer::softwareWithoutGlx:
            logDiagnostic ("EDITOR: OpenGL asked for, but the display offers no GLX; software renderer; splash reveal scheduled");
            break;
        case Renderer::software:
            logDiagnostic ("EDITOR: software renderer; splash reveal scheduled");
            break;
    }
    splash.scheduleReveal (shell::sharedUiClockMs());
}

void PluginEditor::revealRoot (juce::uint32 now)
{
    if (splashGone)
        return;

    loadingOverlay.tick (now);

    const auto step = splash.tick (now);
    if (step.failSafe)
        logDiagnostic ("EDITOR: SPLASH FAILSAFE fired - reveal never scheduled or never reached; forcing the UI on screen");
    if (step.reveal)
    {
        root.setVisible (true);
        loadingOverlay.beginFadeOut (now);
        logDiagnostic ("EDITOR: splash revealed root");
    }

    if (loadingOverlay.isFinished())
    {
        loadingOverlay.setVisible (false);
        splashGone = true;
    }
}

} // namespace gantrook::rewrite
