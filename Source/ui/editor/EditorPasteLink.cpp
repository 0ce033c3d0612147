// The paste-link exchange, the pairing path that needs no pairing service: the host's connection
// link, the joiner's reply, and the hint line that tells each side the next step. The service's
// answers may come after the editor closed, so they hold only a weak reference to it.
#include "PluginEditor.h"

#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
void PluginEditor::createPasteLink()
{
    discloseIpExposureOnce();
    pairPopover.setHintText (pairingNotices::creatingLinkHint);
    processor.openCaptureGate ("hosting a paste link");
    processor.getConnectivity().hostPasteLink (
        [weak = juce::Component::SafePointer<PluginEditor> (this)] (juce::String link) {
            if (weak == nullptr)
                return;
            weak->pairPopover.setLinkText (link);
            weak->pairPopover.setHintText (pairingNotices::linkReadyHint);
        },
        pairPopover.getReinviteLane());
}

void PluginEditor::usePastedText (const juce::String& text)
{
    if (text.isEmpty())
    {
        pairPopover.setHintText (pairingNotices::pasteFirstHint);
        return;
    }
    discloseIpExposureOnce();
    pairPopover.setHintText (pairingNotices::workingHint);
    // The slot whose link waits for this reply, should the text be one: the link may come up
    // before the panel starts watching, and must still count as this attempt's peer.
    const auto waitingSlot = (int) processor.getConnectivity().pasteSlot();
    processor.getConnectivity().applyPastedBlob (
        text,
        [weak = juce::Component::SafePointer<PluginEditor> (this), waitingSlot] (juce::String reply) {
            if (weak == nullptr)
                return;
            if (reply.isEmpty())
            {
                // The host's pasted reply was applied: the panel watches the link come up.
                weak->watchAttempt (PairAttemptWatch::pastedReply, waitingSlot);
                return;
            }
            weak->pairPopover.setLinkText (reply);
            weak->pairPopover.setHintText (pairingNotices::replyReadyHint);
        },
        pairPopover.getReinviteLane());
}

void PluginEditor::reportPasteAnswerFailure (engine::PasteAnswerFailure failure)
{
    if (const auto hint = pairingNotices::pasteAnswerFailureHint (failure))
        pairPopover.setHintText (*hint);
}
} // namespace gantrook::rewrite
