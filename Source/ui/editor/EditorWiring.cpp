// The handlers of the editor frame itself: the diagnostics drawer, pausing sync from the header
// and the pairing panel, the header's Receive and Freeze chips, the update notice, and the
// first-run tour. The flows' own handlers are installed beside their flows.
#include "PluginEditor.h"

#include <processor/ProcessorSettings.h>

namespace gantrook::rewrite
{
void PluginEditor::installFrameHandlers()
{
    footer.setOnLeftTexts ([this] { toggleDiagnostics(); });
    diagnosticsDrawer.setOnHide ([this] { hideDiagnostics(); });

    header.setOnSendToggled ([this] (bool on) { setSyncPaused (! on); });
    pairPopover.onPauseSync = [this] (bool paused) { setSyncPaused (paused); };
    header.setOnReceiveToggled ([this] (bool on) { setReceiveOn (on); });
    header.setOnFreezeToggled ([this] (bool on) { setFreezeOn (on); });

    hooks.install (processor.onUpdateAvailable, [this] (const juce::String& version) { announceUpdate (version); });
}

void PluginEditor::toggleDiagnostics()
{
    if (diagnosticsDrawer.isVisible())
    {
        hideDiagnostics();
        return;
    }

    // Behind the toasts and an open settings dialog, in front of the rest.
    diagnosticsDrawer.setVisible (true);
    diagnosticsDrawer.toFront (false);
    if (settingsOpen)
        settingsDialog.toFront (false);
    toasts.toFront (false);
    repaint();
}

void PluginEditor::hideDiagnostics()
{
    diagnosticsDrawer.setVisible (false);
    repaint();
}

void PluginEditor::setSyncPaused (bool paused)
{
    processor.setSyncPaused (paused);
    pairPopover.setPauseSync (paused);
    settingsDialog.setPauseSync (paused);
    refreshSendChip();
}

void PluginEditor::refreshSendChip()
{
    header.setSendState (! processor.getSyncGate().syncPaused.load(), "Share your captures with the session");
}

void PluginEditor::setReceiveOn (bool on)
{
    processor.setReceiveGate (on);
}

void PluginEditor::setFreezeOn (bool on)
{
    processor.setLanesFrozen (on);
}

void PluginEditor::announceUpdate (const juce::String& version)
{
    if (updateNoticeShown || version.isEmpty())
        return;
    updateNoticeShown = true;

    shell::ToastStack::Request request;
    request.kind = widgets::GKToast::info;
    request.title = "Update available";
    request.body = "Version " + version + " is available. Download the latest when you get a chance.";
    pushToast (request);
}

void PluginEditor::pushToast (const shell::ToastStack::Request& request)
{
    toasts.push (request);
    toasts.toFront (false);
}

//==============================================================================
void PluginEditor::installTourHandlers()
{
    firstRun.backButton.onClick = [this] { setFirstRunStep (juce::jmax (tourStep - 1, 1)); };
    firstRun.skipButton.onClick = [this] { setFirstRunStep (0); };
    firstRun.nextButton.onClick = [this] { setFirstRunStep (tourStep < shell::FirstRunOverlay::stepCount ? tourStep + 1 : 0); };
    firstRun.onNameCommitted = [this] (juce::String name) { commitTourName (name); };
}

void PluginEditor::addTourScriptVerbs()
{
    scriptVerbs.add ("tour-step", [this] (const juce::String&) { return "ok step=" + juce::String (tourStep); });
    // The tour's Next, which closes it on the last step.
    scriptVerbs.add ("tour-next", [this] (const juce::String&) {
        if (tourStep == 0)
            return juce::String ("err no-tour");
        firstRun.nextButton.onClick();
        return juce::String (uiScriptReply::ok);
    });
}

void PluginEditor::commitTourName (const juce::String& name)
{
    processor.setDisplayName (name);
    // The Network tab shows the name as stored, and nearby peers see the same.
    const auto stored = processor.getDisplayName();
    settingsDialog.setDisplayName (stored);
    processor.setLanDisplayName (stored);
}

void PluginEditor::takeTypedTourName()
{
    // The name field hands in its text on Return, or on losing focus only a message later: a step
    // button pressed right after typing would otherwise refill the field with the old name first.
    if (tourStep == 0 || ! firstRun.nameEditor.isVisible())
        return;
    const auto typed = firstRun.nameEditor.getText().trim();
    if (typed.isNotEmpty() && typed != processor.getDisplayName())
        commitTourName (typed);
}

void PluginEditor::setFirstRunStep (int step)
{
    takeTypedTourName();
    const auto previous = tourStep;
    if (step <= 0)
    {
        tourStep = 0;
        firstRun.setVisible (false);
        if (previous > 0)
            setFirstRunTourSeen();
        repaint();
        return;
    }

    tourStep = juce::jmin (step, shell::FirstRunOverlay::stepCount);
    firstRun.setDisplayName (processor.getDisplayName());
    firstRun.setStep (tourStep);
    firstRun.resized();
    firstRun.repaint();
    firstRun.setVisible (true);
    firstRun.toFront (false);
    toasts.toFront (false);
    repaint();
}

} // namespace gantrook::rewrite
