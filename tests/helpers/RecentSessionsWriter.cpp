// One of several processes writing the same recent-sessions file at once: it remembers the
// sessions "<prefix>-a", "<prefix>-b", ... one after another, each in a change of its own.
#include <processor/RecentSessions.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: recent_sessions_writer <file> <prefix> <count>\n");
        return 2;
    }

    gantrook::rewrite::engine::RecentSessions sessions;
    sessions.setFileAndLoad (juce::File (juce::CharPointer_UTF8 (argv[1])));
    const int count = std::atoi (argv[3]);

    for (int i = 0; i < count; ++i)
    {
        gantrook::rewrite::engine::RecentSessionEntry entry;
        entry.sessionId = juce::String (argv[2]) + "-" + juce::String::charToString ((juce::juce_wchar) ('a' + i));
        entry.label = "written by " + juce::String (argv[2]);
        entry.lastOpenedMs = juce::Time::currentTimeMillis();
        sessions.putFirst (entry);
    }

    return sessions.failedWrites() == 0 ? 0 : 1;
}
