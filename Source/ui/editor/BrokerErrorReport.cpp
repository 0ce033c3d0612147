/*
 * Folds a broker error and the joining flag into one plain value, keeping no state and touching no
 * part of the editor. The error first becomes a Case; the panel mode, the share-code changes, the
 * button and the toast are then chosen from that Case together with the joining flag. None and
 * Aborted leave early and carry no toast. The toast for an unreachable service is built by a
 * public function, so a join that never contacts the service can show the same words.
 */
#include "BrokerErrorReport.h"

#include <ui/panels/pairing/PairPopoverModel.h>

namespace gantrook::rewrite
{
namespace
{
using Report = BrokerErrorReport;

const char* const couldNotPair = "Couldn't pair";
const char* const unreachableTitle = "Can't reach the pairing service";
const char* const unreachableBody = "Connecting you with paste-link instead. The manual, always-works path.";

// Only an expired code reads differently on the two sides: the joiner gets codeInactive, the host
// inviteExpired. The default label takes in any value without a row of its own, so an error added
// to the enum later still ends in the general failure toast.
Report::Case caseFor (engine::BrokerError error, bool joining)
{
    using E = engine::BrokerError;
    switch (error)
    {
        case E::None:
        case E::Aborted: return Report::silent;
        case E::CodeInvalid: return Report::badCode;
        case E::CodeNotFound: return Report::noSession;
        case E::CodeAlreadyUsed: return Report::codeUsed;
        case E::CodeExpired: return joining ? Report::codeInactive : Report::inviteExpired;
        case E::NotConfigured:
        case E::NetworkError:
        case E::ServerError:
        case E::RateLimited:
        case E::MalformedResponse:
        case E::ProtocolMismatch: return Report::unreachable;
        case E::PayloadTooLarge:
        default: return Report::failed;
    }
}

// The warning kind and the common title are set up front, and inviteExpired is the one case that
// replaces them. The silent row leaves the body empty; brokerErrorReport returns before it gets
// here for the errors that map to it.
shell::ToastStack::Request toastFor (Report::Case what)
{
    shell::ToastStack::Request request;
    request.kind = widgets::GKToast::warning;
    request.title = couldNotPair;
    switch (what)
    {
        case Report::badCode: request.body = "That code doesn't look right. Codes are three words, like quiet-azure-otter."; break;
        case Report::noSession: request.body = "No session is waiting on that code. Check it, or ask for a fresh one."; break;
        case Report::codeUsed: request.body = "Someone already joined with that code. Ask the host for a fresh one."; break;
        case Report::codeInactive: request.body = "That code is no longer active. Ask the host for a new one."; break;
        case Report::inviteExpired:
            request.kind = widgets::GKToast::info;
            request.title = "Invite expired";
            request.body = "If someone else needs to join, send them a new code.";
            break;
        case Report::unreachable: return pairingServiceUnreachableToast();
        case Report::failed:
            request.body = "Something went wrong talking to the pairing service. Try again, or use the paste-link path.";
            break;
        case Report::silent: break;
    }
    return request;
}

// A joiner always gets a button, a host only when the invite expired. CodeInvalid, for example,
// gives tryAgain while joining and noAction while hosting.
Report::Action actionFor (Report::Case what, bool joining)
{
    if (joining)
        return what == Report::unreachable ? Report::openPasteLink : Report::tryAgain;
    return what == Report::inviteExpired ? Report::sendNewCode : Report::noAction;
}

const char* labelOf (Report::Action action)
{
    switch (action)
    {
        case Report::openPasteLink: return "Open paste-link";
        case Report::tryAgain: return "Try again";
        case Report::sendNewCode: return "Send a new code";
        case Report::noAction: break;
    }
    return "";
}
} // namespace

// No button label is set here: brokerErrorReport adds "Open paste-link" afterwards when the user
// is joining, and an empty label when hosting.
shell::ToastStack::Request pairingServiceUnreachableToast()
{
    shell::ToastStack::Request request;
    request.kind = widgets::GKToast::warning;
    request.title = unreachableTitle;
    request.body = unreachableBody;
    return request;
}

BrokerErrorReport brokerErrorReport (engine::BrokerError error, bool joining)
{
    Report report;
    // None and Aborted both map to silent, so they are told apart by the error itself: None must
    // leave a running attempt alone, while Aborted ends it.
    if (error == engine::BrokerError::None)
    {
        report.changesNothing = true;
        return report;
    }

    report.what = caseFor (error, joining);
    if (error == engine::BrokerError::Aborted)
    {
        // An attempt that was called off is ended whatever it was, and nobody is told.
        report.endsWatchedAttempt = true;
        return report;
    }

    // A failure on the hosting side leaves the watched attempt and the panel mode alone.
    // CodeNotFound while joining gives noSession, joiningInvalid and tryAgain; while hosting it
    // gives the same toast text with no panel mode and no action.
    report.endsWatchedAttempt = joining;
    if (joining)
        report.panelMode = report.what == Report::unreachable ? shell::pair::paste : shell::pair::joiningInvalid;

    // caseFor yields inviteExpired only for a host, so a joiner's error never clears a share code.
    if (report.what == Report::inviteExpired)
    {
        report.clearsShareCode = true;
        report.codeStatus = shell::pair::codeLapsed;
    }
    else if (! joining && (report.what == Report::unreachable || report.what == Report::failed))
    {
        // A code already on screen stays valid for the peer who has it; only an empty card changes.
        report.codeStatusWhenNoCode = shell::pair::codeUnavailable;
    }

    report.action = actionFor (report.what, joining);
    // The toast has to be assigned before its label is set, because reaching through an empty
    // optional is undefined behaviour.
    report.toast = toastFor (report.what);
    report.toast->actionLabel = labelOf (report.action);
    return report;
}
} // namespace gantrook::rewrite
