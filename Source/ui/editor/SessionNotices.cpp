/*
 * Words the notices for a session that ended, for working solo and for a resumed session, and
 * flattens the recent-sessions list into one comparable text. Nothing is shown or remembered here:
 * each function returns a value that depends on its arguments alone.
 */
#include "SessionNotices.h"

#include "ShellReducer.h"

namespace gantrook::rewrite::sessionNotices
{
namespace
{
shell::ToastStack::Request toast (int kind, const juce::String& title, const juce::String& body)
{
    shell::ToastStack::Request request;
    request.kind = kind;
    request.title = title;
    request.body = body;
    return request;
}
} // namespace

bool sessionEndedOffersRecentSessions (int laneCount, int bodyView)
{
    return laneCount <= 0 && bodyView != sessionStartView;
}

shell::ToastStack::Request sessionEnded (int laneCount, int bodyView)
{
    // Any lane left decides the wording, whatever view is open, and such a notice carries no
    // action button.
    if (laneCount > 0)
        return toast (widgets::GKToast::info, "Session ended", "Their cached audio keeps playing. Click a lane to reconnect or remove it.");
    auto request = toast (widgets::GKToast::info, "Session ended", "Resume a recent session or start a new one.");
    // The lane count is known to be zero or less here, so the view decides: the start view gets
    // the same text without the button.
    if (sessionEndedOffersRecentSessions (laneCount, bodyView))
        request.actionLabel = "Recent sessions";
    return request;
}

shell::ToastStack::Request workingSolo()
{
    return toast (widgets::GKToast::info, "Working solo",
                  "Recent sessions, Resume and the session name are one click away: the Sessions chip in the footer brings them back.");
}

shell::ToastStack::Request resumedFromOtherProject (bool cloned, int reconnecting)
{
    // Whether the cache was copied picks the title and kind, and the reconnect count only the
    // body. Not cloned with 2 reconnecting still says the cache is unavailable, but that the
    // session reconnected.
    if (cloned)
        return toast (widgets::GKToast::accent, "Session cache cloned",
                      reconnecting > 0 ? "Cached audio was copied into this project. Reconnecting when possible."
                                       : "Cached audio was copied into this project. Opening a fresh invite for the session.");
    return toast (widgets::GKToast::info, "Session cache unavailable",
                  reconnecting > 0 ? "That cache folder was not found, but the session reconnected."
                                   : "That cache folder was not found; opening a fresh invite for the session.");
}

std::optional<shell::ToastStack::Request> resumedHere (int reconnecting)
{
    // With nobody to re-dial there is no notice at all, so the caller has to test the optional.
    if (reconnecting <= 0)
        return std::nullopt;
    return toast (widgets::GKToast::accent, juce::String::fromUTF8 ("Reconnecting\xe2\x80\xa6"),
                  "Re-dialing your last collaborators. Cached audio is already here.");
}
} // namespace gantrook::rewrite::sessionNotices

namespace gantrook::rewrite
{
juce::String recentSessionsSignature (const std::vector<engine::RecentSessionEntry>& entries, const juce::String& projectId,
                                      const juce::String& sessionLabel)
{
    juce::String signature;
    // Entry order counts, so the same sessions in another order give another text. One entry s1
    // opened at 100 with 2048 bytes, in the cloud, peers Ann and Ben, label Mix, in project p1
    // with session label Demo, gives "s1@100#2048$1&Ann,Ben!Mix|~p1LDemo".
    for (const auto& entry : entries)
        signature << entry.sessionId << "@" << (juce::int64) entry.lastOpenedMs << "#" << (juce::int64) entry.cachedBytes << "$"
                  << (entry.inCloud ? "1" : "0") << "&" << entry.peers.joinIntoString (",") << "!" << entry.label << "|";
    signature << "~" << projectId << "L" << sessionLabel;
    return signature;
}
} // namespace gantrook::rewrite
