// The editor's heartbeat: one tick every 50 ms runs, in a fixed order, what keeps the editor
// current. Periodic steps pass a gate of their own; every gate starts at 0, so on the first tick
// after the editor opens each of them runs. The flows add their steps in the order of the
// schedule as they are built.
#include "PluginEditor.h"

#include <base/DiagnosticsLog.h>
#include <ui/shell/SharedUiClock.h>

namespace gantrook::rewrite
{
namespace
{
constexpr juce::uint32 badgePulseMs = 250;
} // namespace

void PluginEditor::timerCallback()
{
    const auto now = shell::sharedUiClockMs();

    revealRoot (now);

    if (badgePulseGate.pass (now, badgePulseMs))
        footer.mixBadge().setPulseTime ((juce::int64) now);

    if (editor::Heartbeat::shared().due (now))
        logDiagnostic ("EDITOR: msg-thread heartbeat");

    waitForSettledProject (now);
    saveWindowSizeWhenSettled (now);

    trackRole.advanceStatusPulse();

    if (diagnosticsDrawer.isVisible())
        diagnosticsDrawer.repaint();
}

void PluginEditor::waitForSettledProject (juce::uint32 now)
{
    if (! settleWait.isActive())
        return;

    const bool settled = processor.isProjectStateSettled() || processor.hasSessionContent();
    if (settleWait.step (now, settled) == editor::SettleWait::Step::settled && viewChoice == 0)
        viewChoice = 1;
}

void PluginEditor::saveWindowSizeWhenSettled (juce::uint32 now)
{
    if (const auto size = windowSize.due (now, { getWidth(), getHeight() }))
        processor.setUiWindowSize (size->width, size->height);
}

} // namespace gantrook::rewrite
