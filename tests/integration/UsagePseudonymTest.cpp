// The pseudonym in usage reports checked against SHA-256 computed by another implementation:
// Python's hashlib, in a child process.
#include <engine/web/UsagePseudonym.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
/** The first 32 hex digits of SHA-256 over the bytes, as hashlib computes them; empty on failure. */
std::string pythonDigestPrefix (const std::string& bytes)
{
    const auto hex = juce::String::toHexString (bytes.data(), (int) bytes.size(), 0);
    juce::ChildProcess python;
    if (! python.start (juce::StringArray { "python3", "-c",
                                            "import hashlib, sys; print(hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest()[:32])",
                                            hex }))
        return {};
    const auto output = python.readAllProcessOutput().trim();
    return python.waitForProcessToFinish (60000) && python.getExitCode() == 0 ? output.toStdString() : std::string();
}
} // namespace

TEST (UsagePseudonym, MatchesSha256ComputedByPython)
{
    const std::pair<std::string, std::string> inputs[] = {
        { "brave-amber-otter-lantern", "0123456789abcdef" },
        { "PAIR-CODE-42", "  a salt with blanks around it, long enough \t" },
        { "Zo\xc3\xab's session \xe2\x99\xab", "s\xc3\xa4lt-with-non-ascii-bytes" },
    };

    for (const auto& [value, salt] : inputs)
    {
        SCOPED_TRACE (value);
        const auto trimmedSalt = juce::String::fromUTF8 (salt.c_str()).trim().toStdString();
        const auto expected = pythonDigestPrefix ("gantrook-usage-v1:" + trimmedSalt + ":" + value);
        ASSERT_EQ (expected.size(), 32u) << "python3 could not compute the digest";
        EXPECT_EQ (gantrook::rewrite::usagePseudonym (juce::String::fromUTF8 (value.c_str()), juce::String::fromUTF8 (salt.c_str())).toStdString(), expected);
    }
}
