#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
/** What a command-line tool printed (stdout and stderr together) and how it ended. */
struct ToolResult
{
    juce::String output;
    int exitCode = -1;
};

/** Runs a program installed on the machine (sox, flac, python3) to its end. */
inline ToolResult runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    ToolResult result;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}
} // namespace testing_support
