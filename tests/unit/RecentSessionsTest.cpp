/*
 * Checks how the list of recent sessions is read from JSON text and written back. Reading is
 * lenient about single entries, dropping those without an id and giving wrongly typed fields their
 * defaults, but yields an empty list when the text as a whole has another shape. The entries kept
 * are chosen by file order and only then sorted by time.
 */
#include <processor/RecentSessions.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

namespace
{
juce::String sessionsJson (const juce::StringArray& elements)
{
    // Elements are joined as raw text, so a test can slip in ones that are malformed.
    return "{\"version\": 1, \"sessions\": [" + elements.joinIntoString (",") + "]}";
}

juce::String element (const juce::String& id, int64_t lastOpenedMs)
{
    return "{\"sessionId\": \"" + id + "\", \"lastOpenedMs\": " + juce::String (lastOpenedMs) + "}";
}
} // namespace

TEST (RecentSessionsFile, KeepsTheFirstTwentyUsableEntriesNewestFirst)
{
    juce::StringArray elements;
    // These three have no id, an empty id and no object at all; none may use up one of the 20
    // places.
    elements.add ("{\"label\": \"no id\"}");
    elements.add (element ("", 5));
    elements.add ("7");
    // The fixed seed gives the same times on every run.
    juce::Random random (18);
    for (int i = 0; i < 25; ++i)
        elements.add (element ("s" + juce::String (i), random.nextInt (1000)));
    elements.add (element ("tie-late", 0));

    const auto entries = parseRecentSessions (sessionsJson (elements));
    ASSERT_EQ (entries.size(), 20u);

    juce::StringArray ids;
    for (const auto& entry : entries)
        ids.add (entry.sessionId);
    // Together with the size of 20 this shows that s20 to s24 are left out even if their times are
    // newer than those kept.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE (ids.contains ("s" + juce::String (i))) << "the 20 taken are the first 20 with an id, in file order";

    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_GE (entries[i - 1].lastOpenedMs, entries[i].lastOpenedMs);
}

TEST (RecentSessionsFile, WritesWhatItReadsAndRefusesWhatIsNotItsFile)
{
    // The fields hold values whose loss would show: quotes that need escaping, and a time and a
    // size too large for 32 bits.
    RecentSessionEntry entry;
    entry.sessionId = "able-aged-basement-checkers";
    entry.label = "Friday \"mix\"";
    entry.peers = { "Bo", "Cy" };
    entry.lastOpenedMs = 1700000000123;
    entry.projectId = "0123abcd-4567-89ab-cdef-0123456789ab";
    entry.cachedBytes = 5000000000;
    entry.inCloud = true;

    const auto text = formatRecentSessions ({ entry });
    EXPECT_TRUE (text.contains ("\r\n")) << "multi-line with CRLF line ends";
    const auto keys = { "\"sessionId\"", "\"label\"", "\"lastOpenedMs\"", "\"projectId\"", "\"cachedBytes\"", "\"inCloud\"", "\"peers\"" };
    // indexOf gives -1 for a missing key, which is not greater than the starting -1, so an absent
    // key fails as well as one out of order.
    int previous = -1;
    for (const auto* key : keys)
    {
        EXPECT_GT (text.indexOf (key), previous) << key;
        previous = text.indexOf (key);
    }

    const auto read = parseRecentSessions (text);
    ASSERT_EQ (read.size(), 1u);
    EXPECT_EQ (read[0], entry);

    // The last text nests 100000 brackets, and it too has to come back as an empty list.
    for (const juce::String foreign : { juce::String ("[]"), juce::String ("{\"sessions\": {}}"), juce::String ("not json"),
                                        juce::String ("{\"sessions\": [") + juce::String::repeatedString ("[", 100000) })
        EXPECT_TRUE (parseRecentSessions (foreign).empty()) << foreign.substring (0, 40);

    // The entry survives on its id alone. Values are not converted: the text "9" does not become a
    // time, nor the number 1 a true.
    const auto odd = parseRecentSessions (sessionsJson ({ "{\"sessionId\": \"x\", \"peers\": \"Bo\", \"lastOpenedMs\": \"9\", \"inCloud\": 1}" }));
    ASSERT_EQ (odd.size(), 1u);
    EXPECT_TRUE (odd[0].peers.isEmpty());
    EXPECT_EQ (odd[0].lastOpenedMs, 0);
    EXPECT_FALSE (odd[0].inCloud);
}
