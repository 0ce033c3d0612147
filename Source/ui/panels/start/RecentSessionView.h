#pragma once

// What a remembered session's row on the start screen says, computed once per list rebuild.

#include <processor/RecentSessions.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::shell
{
/** One row of the recent-sessions list as it is drawn. */
struct RecentRowVM
{
    struct Avatar
    {
        juce::String initials;
        int colourIndex = 0; // lane colour 0..11
    };

    enum Location : int
    {
        onThisComputer = 0,
        inTheCloudOnly = 1, // nothing of it on this computer
        synced = 2,
    };

    static constexpr int maxAvatars = 4;

    juce::String title;
    bool hasLabel = false;
    juce::String sessionId;
    juce::String age;
    juce::String withPeers;
    juce::String cachedText;
    std::vector<Avatar> avatars;
    bool otherProject = false;
    int location = onThisComputer;
    bool inCloud = false;
};

RecentRowVM describeRecentSession (const engine::RecentSessionEntry& entry, std::int64_t nowMs, const juce::String& currentProjectId);

/** "just now", "5 min ago", "2 hours ago", "yesterday", "3 days ago", or the local date ("Mar 4"). */
juce::String formatRelativeAge (std::int64_t nowMs, std::int64_t lastOpenedMs);

/** "12 KB", "340 MB", "2.5 GB", "14 GB"; empty for nothing cached. */
juce::String formatCachedSize (std::int64_t bytes);

/** Two letters for a peer's avatar: first and last-name initials, or the first letter and the
    next consonant; "?" for a blank name. */
juce::String peerInitials (const juce::String& name);

/** A stable lane colour 0..11 for a peer name (FNV-1a of its UTF-8 bytes). */
int peerAvatarColour (const juce::String& name);

} // namespace gantrook::rewrite::shell
