/*
 * Pairs two peers by text blobs that users carry between them. One side brings up an offering link
 * on a slot and gives out its offer; the other decodes that blob and answers it on a slot of its
 * own; the host then applies the pasted answer to its waiting link. On the hosting side
 * pasteSlotNumber ties the steps together: it names the slot of the latest hosted offer, or 0 for
 * none. A connect budget starts only once a remote description has been accepted.
 */
#include "ConnectivityService.h"

#include "SignalBlob.h"

#include <base/DiagnosticsLog.h>

namespace gantrook::rewrite
{
void ConnectivityService::withIceConfig (std::function<void (engine::IceConfig)> continuation)
{
    // Runs before this method returns, on the caller's thread, so the lambdas that capture this
    // are used at once.
    continuation (iceConfig);
}

void ConnectivityService::reportPasteFailure (engine::PasteAnswerFailure failure)
{
    host.notifyPasteAnswerFailure (static_cast<int32_t> (failure));
}

//==============================================================================
void ConnectivityService::hostPasteLink (BlobCallback onOfferBlob, int32_t slotHint)
{
    host.openCaptureGate ("hosting a paste link");
    withIceConfig ([this, callback = std::move (onOfferBlob), slotHint] (engine::IceConfig config) {
        startPasteHost (callback, std::move (config), slotHint);
    });
}

// Returns the hosting slot, or 0 when no slot is free or its link cannot be brought up. The
// exchange reads the old slot number and zeroes it in one step, so two callers cannot both
// withdraw the same offer. An old link that is already open is left alone.
int32_t ConnectivityService::startPasteHost (BlobCallback onOfferBlob, engine::IceConfig config, int32_t slotHint)
{
    // A new paste link withdraws an offer that is still waiting for its answer.
    if (const auto previous = (int32_t) pasteSlotNumber.exchange (0); isSlotNumber (previous))
        if (auto* link = transport (previous); link != nullptr && ! link->isOpen())
            teardownSlot (previous, ! slotHasLane (previous));

    const auto slot = allocateSlot (slotHint, 0);
    if (slot == 0)
        return 0;

    try
    {
        auto* link = bringUpSlotTransport (slot, engine::LinkTransport::offerer, std::move (onOfferBlob), std::move (config));
        if (link == nullptr)
        {
            teardownSlot (slot, ! slotHasLane (slot));
            return 0;
        }
        link->openDataChannel();
        // Stored only after openDataChannel has returned, so an attempt that throws leaves 0 here
        // and a later answer finds no offer waiting.
        pasteSlotNumber.store ((uint32_t) slot);
        return slot;
    }
    catch (...)
    {
        teardownSlot (slot, ! slotHasLane (slot));
        return 0;
    }
}

void ConnectivityService::applyPastedBlob (const juce::String& text, BlobCallback onAnswerBlob, int32_t slotHint)
{
    // Decoded here only to choose the path by type; the chosen method decodes the text again for
    // itself.
    const auto blob = decodeSignalBlob (text);
    if (blob.sdp.isEmpty())
    {
        logDiagnostic ("PAIR: pasted blob REJECTED - it did not decode (" + juce::String (text.length())
                       + " chars); it is probably truncated or altered in transit");
        return;
    }

    if (blob.type == "offer")
    {
        joinFromPasteLink (text, std::move (onAnswerBlob), slotHint);
    }
    else if (blob.type == "answer")
    {
        // An applied answer has no blob to send back, so the callback gets an empty string, and
        // only after success.
        if (applyPastedAnswer (text) != 0 && onAnswerBlob != nullptr)
            onAnswerBlob (juce::String());
    }
}

void ConnectivityService::joinFromPasteLink (const juce::String& text, BlobCallback onAnswerBlob, int32_t slotHint)
{
    // Tested before the capture gate, so text that does not decode opens nothing.
    if (decodeSignalBlob (text).sdp.isEmpty())
        return;

    host.openCaptureGate ("joining from a paste link");
    withIceConfig ([this, text, callback = std::move (onAnswerBlob), slotHint] (engine::IceConfig config) {
        answerPastedOffer (text, callback, std::move (config), slotHint);
    });
}

int32_t ConnectivityService::answerPastedOffer (const juce::String& text, BlobCallback onAnswerBlob, engine::IceConfig config,
                                                int32_t slotHint)
{
    const auto blob = decodeSignalBlob (text);
    if (blob.sdp.isEmpty())
        return 0;

    if (isSlotNumber (slotHint) && slotHasLane (slotHint))
        logDiagnostic ("PAIR: a pasted offer is aimed at kept lane " + juce::String (slotHint)
                       + " - the user opened this paste session from that lane's Re-invite");

    const auto slot = allocateSlot (slotHint, 0);
    if (slot == 0)
        return 0;

    try
    {
        auto* link = bringUpSlotTransport (slot, engine::LinkTransport::answerer, std::move (onAnswerBlob), std::move (config));
        if (link == nullptr)
        {
            teardownSlot (slot, ! slotHasLane (slot));
            return 0;
        }
        // A refused offer would never be answered, and an answered one whose host never pastes
        // the answer back would wait for ever: both end in the failure the reaper reports.
        if (! link->setRemoteDescription (blob.sdp.toStdString(), blob.type.toStdString()))
        {
            logDiagnostic ("PAIR: the pasted offer was refused by the transport on slot " + juce::String (slot)
                           + " - no answer can be made; the attempt is given up");
            abandonSlotAttempt (slot);
            notifyPairingAttemptFailed (slot);
            return 0;
        }
        armConnectBudget (slot, (int) pastedOfferConnectBudgetMs);
        return slot;
    }
    catch (...)
    {
        teardownSlot (slot, ! slotHasLane (slot));
        return 0;
    }
}

// Returns the slot the answer was applied to, else 0. Undecodable text and a wrong type return
// before the paste slot is read, so they leave the waiting offer alone and send the host no
// failure.
int32_t ConnectivityService::applyPastedAnswer (const juce::String& text)
{
    const auto blob = decodeSignalBlob (text);
    if (blob.sdp.isEmpty())
        return 0;

    if (blob.type != "answer")
    {
        // The type word is the peer's text: nothing of it may break the log line.
        logDiagnostic ("PAIR: pasted blob is a '" + blob.type.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_").substring (0, 32)
                       + "', not an answer - refusing to apply it to our offer");
        return 0;
    }

    // Read without clearing, so the slot stays on record for another paste when this answer is
    // refused.
    const auto slot = (int32_t) pasteSlotNumber.load();
    if (slot == 0)
    {
        logDiagnostic ("PAIR: an answer was pasted with no connection link waiting for one");
        reportPasteFailure (engine::PasteAnswerFailure::noOfferWaiting);
        return 0;
    }

    auto* link = transport (slot);
    if (link == nullptr || deadLink[indexOf (slot)].load())
    {
        // Zeroed only while it still names this slot. If 3 was loaded above and a new paste link
        // has stored 4 since, the exchange fails and 4 stays.
        auto expected = (uint32_t) slot;
        pasteSlotNumber.compare_exchange_strong (expected, 0);
        logDiagnostic ("PAIR: the connection link this answer belongs to is gone (slot " + juce::String (slot) + ")");
        reportPasteFailure (engine::PasteAnswerFailure::linkGone);
        return 0;
    }

    if (link->isOpen())
    {
        logDiagnostic ("PAIR: that connection link is already connected; the pasted answer is redundant");
        reportPasteFailure (engine::PasteAnswerFailure::alreadyConnected);
        return 0;
    }

    if (! link->setRemoteDescription (blob.sdp.toStdString(), "answer"))
    {
        logDiagnostic ("PAIR: the pasted answer was refused by the transport on slot " + juce::String (slot));
        reportPasteFailure (engine::PasteAnswerFailure::refusedByTransport);
        return 0;
    }

    armConnectBudget (slot, (int) pastedAnswerConnectBudgetMs);
    return slot;
}
} // namespace gantrook::rewrite
