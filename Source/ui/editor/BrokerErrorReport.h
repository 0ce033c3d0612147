#pragma once

// What the editor does with a failure the pairing service reports, as a pure function of the
// error and of whether the user is joining by code or hosting an invite.

#include <engine/connectivity/BrokerClient.h>
#include <ui/shell/ToastStack.h>

#include <optional>

namespace gantrook::rewrite
{
/** How the editor answers one pairing-service error. The editor applies it in this order: end the
    watched attempt, set the panel mode, adjust the share code and its status, push the toast. */
struct BrokerErrorReport
{
    /** The situations the user is told about. */
    enum Case
    {
        silent,        // None and Aborted: nothing to say
        badCode,
        noSession,
        codeUsed,
        codeInactive,  // an expired code, seen by the joiner
        inviteExpired, // the same, seen by the host
        unreachable,
        failed,
    };

    /** What the toast's button does; the editor owns the flows behind them. */
    enum Action
    {
        noAction,
        openPasteLink, // Pair panel on the paste-link page
        tryAgain,      // Pair panel idle on the join choice
        sendNewCode,   // the invite surface again
    };

    Case what = silent;
    bool changesNothing = false;     // None: not even the watched attempt ends
    bool endsWatchedAttempt = false;
    std::optional<int> panelMode;    // joining only: 8 (code entry again) or 4 (paste-link page)
    bool clearsShareCode = false;    // the hosted code lapsed
    std::optional<int> codeStatus;   // set whatever code is shown
    std::optional<int> codeStatusWhenNoCode; // set only while no share code is shown
    std::optional<shell::ToastStack::Request> toast; // the request's actionLabel names `action`
    Action action = noAction;
};

/** joining: the Pair panel watches a code join (rather than the user hosting an invite). */
BrokerErrorReport brokerErrorReport (engine::BrokerError error, bool joining);

/** The toast a code join without a pairing service shows before the paste-link page opens. */
shell::ToastStack::Request pairingServiceUnreachableToast();
} // namespace gantrook::rewrite
