#pragma once

#include "MessagePump.h"

#include <engine/connectivity/ConnectivityService.h>

/** Hands the host's pasted link to the guest and the guest's reply back, as their users would,
    on the message thread; false when either link never came. The link itself comes up later. */
inline bool exchangePastedLinks (gantrook::rewrite::ConnectivityService& host, gantrook::rewrite::ConnectivityService& guest)
{
    juce::String offer, answer;
    host.hostPasteLink ([&] (juce::String blob) { offer = blob; }, 0);
    if (! pumpMessagesUntil ([&] { return offer.isNotEmpty(); }))
        return false;
    guest.applyPastedBlob (offer, [&] (juce::String blob) { answer = blob; }, 0);
    if (! pumpMessagesUntil ([&] { return answer.isNotEmpty(); }))
        return false;
    host.applyPastedBlob (answer, {}, 0);
    return true;
}
