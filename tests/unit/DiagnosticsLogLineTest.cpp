/*
 * Pins the exact bytes of a log line, from its time stamp to its line ending, and the choice of
 * the log folder. The expected lines are complete strings, so a change in padding, spacing or line
 * endings fails a case.
 */
#include <base/DiagnosticsLog.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;

namespace
{
juce::Time localTime (int year, int monthFromZero, int day, int hours, int minutes, int seconds)
{
    // The last argument makes JUCE read the fields as local time, so the expected texts hold in
    // any time zone. Months count from 0, which is why 11 prints as Dec.
    return juce::Time (year, monthFromZero, day, hours, minutes, seconds, 0, true);
}
} // namespace

TEST (DiagnosticsLogLine, LocalTimeTwoSpacesMessageAndCrLf)
{
    struct Case
    {
        juce::Time time;
        juce::String message;
        std::string expected;
    };
    const auto morning = localTime (2026, 11, 5, 9, 7, 3);
    // Day and hour are not padded, while minutes and seconds have two digits. Each line feed
    // becomes CR LF, an existing CR LF is not doubled and a lone CR stays. A line feed at the end
    // of the message is kept in addition to the line's own ending.
    const Case cases[] = {
        { morning, "a\nb", "5 Dec 2026 9:07:03  a\r\nb\r\n" },
        { morning, "a\r\nb", "5 Dec 2026 9:07:03  a\r\nb\r\n" },
        { morning, "\n\nx\n", "5 Dec 2026 9:07:03  \r\n\r\nx\r\n\r\n" },
        { morning, "lone\rreturn", "5 Dec 2026 9:07:03  lone\rreturn\r\n" },
        { morning, "", "5 Dec 2026 9:07:03  \r\n" },
        { morning, juce::String::fromUTF8 ("SESSION: \xc3\xa9t\xc3\xa9"), "5 Dec 2026 9:07:03  SESSION: \xc3\xa9t\xc3\xa9\r\n" },
        { localTime (2027, 0, 31, 23, 59, 59), "MIXER: x", "31 Jan 2027 23:59:59  MIXER: x\r\n" },
        // A separator a viewer breaks lines at, and an override that turns text around, show as code points.
        { morning, juce::String::fromUTF8 ("peer 'a\xe2\x80\xa8" "5 Dec 2026 9:07:04  forged'"),
          "5 Dec 2026 9:07:03  peer 'a<U+2028>5 Dec 2026 9:07:04  forged'\r\n" },
        { morning, juce::String::fromUTF8 ("offers '\xe2\x80\xae" "gnp.exe'\x1b"), "5 Dec 2026 9:07:03  offers '<U+202E>gnp.exe'<U+001B>\r\n" },
        { localTime (2026, 5, 1, 0, 0, 0), "x", "1 Jun 2026 0:00:00  x\r\n" },
        { localTime (2026, 8, 10, 12, 30, 9), "x", "10 Sep 2026 12:30:09  x\r\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (formatLogLine (c.time, c.message), c.expected);
    }
}

TEST (DiagnosticsLogLine, TheMessageEndsAtItsFirstNul)
{
    const char withNul[] = { 'x', '\0', 'y' };
    // Built from a pointer range so that the NUL and the y behind it are passed in; a plain
    // literal would end at the NUL.
    const juce::String message (juce::CharPointer_UTF8 (withNul), juce::CharPointer_UTF8 (withNul + sizeof (withNul)));
    EXPECT_EQ (formatLogLine (localTime (2026, 11, 5, 9, 7, 3), message), "5 Dec 2026 9:07:03  x\r\n");
}

TEST (DiagnosticsLogLine, LogFolderIsTheOverrideItselfElseBelowTheMakerFolder)
{
    const juce::File overrideFolder ("/srv/settings");
    const juce::File maker ("/home/u/.config/Halvecrest");
    EXPECT_EQ (diagnosticsLogFolder (overrideFolder, maker), overrideFolder);
    // Only the maker folder gets a subfolder appended. With neither folder given, the result is an
    // empty File.
    EXPECT_EQ (diagnosticsLogFolder ({}, maker), juce::File ("/home/u/.config/Halvecrest/GantrookRewrite"));
    EXPECT_EQ (diagnosticsLogFolder ({}, {}), juce::File());
}
