/*
 * Turns a stored session entry into the ready-made text, flags and avatars that a row displays.
 * describeRecentSession calls the formatting functions below and gathers their results in one
 * RecentRowVM. No state is kept between calls and the current time is passed in, so a list built
 * with one nowMs has ages that agree with each other.
 */
#include "RecentSessionView.h"

namespace gantrook::rewrite::shell
{
namespace
{
constexpr std::int64_t minuteMs = 60000;
constexpr std::int64_t hourMs = 60 * minuteMs;
constexpr std::int64_t dayMs = 24 * hourMs;
constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = kib * 1024;
constexpr std::int64_t gib = mib * 1024;

// Expects lower case: capitals, digits and accented letters give false, and y counts as a
// consonant.
bool isConsonant (juce::juce_wchar c)
{
    return c >= 'a' && c <= 'z' && c != 'a' && c != 'e' && c != 'i' && c != 'o' && c != 'u';
}
} // namespace

juce::String formatRelativeAge (std::int64_t nowMs, std::int64_t lastOpenedMs)
{
    if (lastOpenedMs <= 0)
        return "a while ago";
    const auto age = nowMs - lastOpenedMs;
    // A time later than nowMs gives a negative age, which also ends up here.
    if (age < minuteMs)
        return "just now";
    if (age < hourMs)
        return juce::String (age / minuteMs) + " min ago";
    if (age < dayMs)
    {
        const auto hours = age / hourMs;
        return juce::String (hours) + (hours == 1 ? " hour ago" : " hours ago");
    }
    // Ages count elapsed 24-hour spans, not calendar days: 47 hours is still yesterday, and 50
    // hours divides down to 2 days.
    if (age < 2 * dayMs)
        return "yesterday";
    if (age < 7 * dayMs)
        return juce::String (age / dayMs) + " days ago";
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const juce::Time opened (lastOpenedMs);
    return juce::String (months[opened.getMonth()]) + " " + juce::String (opened.getDayOfMonth());
}

juce::String formatCachedSize (std::int64_t bytes)
{
    if (bytes <= 0)
        return {};
    // Division drops the remainder, so 500 bytes would read 0 KB without the floor of 1.
    if (bytes < mib)
        return juce::String (juce::jmax<std::int64_t> (1, bytes / kib)) + " KB";
    if (bytes < gib)
        return juce::String (bytes / mib) + " MB";
    if (bytes < 10 * gib)
        return juce::String ((double) bytes / (double) gib, 1) + " GB";
    return juce::String (bytes / gib) + " GB";
}

juce::String peerInitials (const juce::String& name)
{
    const auto text = name.trim();
    if (text.isEmpty())
        return "?";
    const auto first = juce::String::charToString (text[0]);
    const auto blank = text.indexOfChar (1, ' ');
    if (blank > 0)
    {
        const auto rest = text.substring (blank + 1).trimStart();
        if (rest.isNotEmpty())
            return (first + juce::String::charToString (rest[0])).toUpperCase();
    }
    // Single word: Otto gives OT, while Aoi has no consonant after its first letter and falls
    // through to AO.
    const auto lower = text.toLowerCase();
    for (int i = 1; i < lower.length(); ++i)
        if (isConsonant (lower[i]))
            return (first + juce::String::charToString (lower[i])).toUpperCase();
    return text.substring (0, 2).toUpperCase();
}

int peerAvatarColour (const juce::String& name)
{
    std::uint32_t hash = 0x811c9dc5u;
    for (auto p = name.toRawUTF8(); *p != 0; ++p)
    {
        // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
        hash ^= (std::uint8_t) *p;
        hash *= 16777619u;
    }
    return (int) (hash % 12u);
}

RecentRowVM describeRecentSession (const engine::RecentSessionEntry& entry, std::int64_t nowMs, const juce::String& currentProjectId)
{
    RecentRowVM vm;
    const auto label = entry.label.trim();
    vm.hasLabel = label.isNotEmpty();
    vm.title = vm.hasLabel ? label : entry.sessionId;
    vm.sessionId = entry.sessionId;
    vm.age = formatRelativeAge (nowMs, entry.lastOpenedMs);
    if (! entry.peers.isEmpty())
        vm.withPeers = "with " + entry.peers.joinIntoString (", ");
    if (const auto size = formatCachedSize (entry.cachedBytes); size.isNotEmpty())
        vm.cachedText = size + " cached";
    for (const auto& peer : entry.peers)
    {
        if ((int) vm.avatars.size() >= RecentRowVM::maxAvatars)
            break;
        vm.avatars.push_back ({ peerInitials (peer), peerAvatarColour (peer) });
    }
    // An empty project ID on either side counts as unknown and does not mark the row.
    vm.otherProject = entry.projectId.isNotEmpty() && currentProjectId.isNotEmpty() && entry.projectId != currentProjectId;
    // Without a cloud copy the cached size is not consulted. With one, 0 cached bytes means
    // inTheCloudOnly and 1 byte is enough for synced.
    vm.location = ! entry.inCloud ? RecentRowVM::onThisComputer : entry.cachedBytes <= 0 ? RecentRowVM::inTheCloudOnly : RecentRowVM::synced;
    vm.inCloud = entry.inCloud;
    return vm;
}

} // namespace gantrook::rewrite::shell
