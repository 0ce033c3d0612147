#pragma once

// The toasts of the session's life and of resuming a remembered session, and the signature that
// tells when the remembered sessions must be shown afresh.

#include <processor/RecentSessions.h>
#include <ui/shell/ToastStack.h>

#include <optional>
#include <vector>

namespace gantrook::rewrite::sessionNotices
{
/** "Session ended": with lanes, their cached audio plays on; without, a way back to the recent
    sessions unless the start screen already shows them (the action is the caller's to attach). */
shell::ToastStack::Request sessionEnded (int laneCount, int bodyView);
bool sessionEndedOffersRecentSessions (int laneCount, int bodyView);

/** "Working solo", shown once per editor. */
shell::ToastStack::Request workingSolo();

/** Resuming another project's session, once its cache copy is over. */
shell::ToastStack::Request resumedFromOtherProject (bool cloned, int reconnecting);
/** Resuming a session of this project: only when kept lanes are being re-dialled. */
std::optional<shell::ToastStack::Request> resumedHere (int reconnecting);
} // namespace gantrook::rewrite::sessionNotices

namespace gantrook::rewrite
{
/** Everything the recent-session rows are built from: ids, ages, sizes, places, peers and labels
    of the entries, the current project and the current session label. */
juce::String recentSessionsSignature (const std::vector<engine::RecentSessionEntry>& entries, const juce::String& projectId,
                                      const juce::String& sessionLabel);
} // namespace gantrook::rewrite
