/*
 * Lets an outside driver control the editor through numbered text files in a folder named by an
 * environment variable. A poll opens the folder if needed, reads the next command file in
 * sequence, runs it through the given verbs and appends a reply to a log. At most one command is
 * taken per poll, so the order of the file numbers is the order of execution.
 */
#include "UiScriptChannel.h"

#include <base/DiagnosticsLog.h>
#include <base/Utf8.h>
#include <ui/shell/UiScriptDirectory.h>

namespace gantrook::rewrite
{
UiScriptChannel::UiScriptChannel (const juce::String& variableText)
    : variable (variableText.trim()), folderPath (shell::uiScriptDirectoryFrom (variableText))
{
}

juce::String UiScriptChannel::commandFileName (int number)
{
    return "cmd-" + juce::String (number) + ".txt";
}

const juce::String& UiScriptChannel::variableOfThisProcess()
{
    // Read once per process; a later change to the environment has no effect.
    static const auto variable = juce::SystemStats::getEnvironmentVariable ("VANTROPE_UI_SCRIPT_DIR", {});
    return variable;
}

void UiScriptChannel::poll (const UiScriptVerbs& verbs)
{
    if (! activate())
        return;

    const auto name = commandFileName (sequence);
    const auto read = folder->readFile (name, maxCommandBytes);
    // The sequence does not advance here, so the same number is looked for on the next poll. A gap
    // in the driver's numbering therefore holds up the files after it.
    if (read.outcome == platform::PrivateFolder::Read::Outcome::absent)
        return;

    // Past this file for good, whatever it holds: a file that cannot run must not stall the driver.
    const int number = sequence++;
    using Outcome = platform::PrivateFolder::Read::Outcome;
    if (read.outcome == Outcome::tooLarge || read.outcome == Outcome::unreadable)
    {
        reply (read.outcome == Outcome::tooLarge ? uiScriptReply::tooLarge : uiScriptReply::unreadable, name, "-", number);
        return;
    }
    // Checked on the raw bytes before they become a juce::String, so the parser is given only
    // well-formed text.
    if (! isWellFormedUtf8 (read.bytes.getData(), read.bytes.getSize()))
    {
        reply (uiScriptReply::notText, name, "-", number);
        return;
    }

    const auto command = parseUiScriptCommand (
        juce::String::fromUTF8 (static_cast<const char*> (read.bytes.getData()), (int) read.bytes.getSize()));
    const auto result = verbs.run (command);
    // The log names a verb only if it is a known one; other text from the file is logged as "?".
    reply (result, command.text, verbs.contains (command.verb) ? command.verb : juce::String ("?"), number);
}

// The opened folder is kept for later polls. A failed opening leaves it null, so the next poll
// tries again and the channel can start once the folder is put right.
bool UiScriptChannel::activate()
{
    if (folder != nullptr)
        return true;
    if (variable.isEmpty())
        return false;
    if (folderPath == juce::File())
    {
        refuse ("\"" + variable + "\" is not an absolute path");
        return false;
    }

    auto opened = platform::PrivateFolder::open (folderPath);
    if (opened.folder == nullptr)
    {
        refuse (folderPath.getFullPathName() + " " + platform::describeRefusal (opened.refusal));
        return false;
    }
    folder = std::move (opened.folder);
    logDiagnostic ("EDITOR: UI script channel active in " + folderPath.getFullPathName());
    return true;
}

void UiScriptChannel::refuse (const juce::String& reason)
{
    // Polling repeats a failed opening, so a reason is logged only when it differs from the last
    // one.
    if (reason == lastRefusal)
        return;
    lastRefusal = reason;
    logDiagnostic ("EDITOR: UI script channel refused: " + reason
                   + "; it runs only in a folder of this user that nobody else may write to");
}

// Uses the opened folder, so it may run only after activate() has returned true.
void UiScriptChannel::reply (const juce::String& result, const juce::String& commandText, const juce::String& verbForLog,
                             int number)
{
    const auto line = uiScriptReplyLine (result, commandText);
    const bool written = folder->appendToFile (replyLogName, line.toRawUTF8(), line.getNumBytesAsUTF8());
    if (! written && ! replyLogRefused)
        logDiagnostic ("EDITOR: UI script reply log refused: " + juce::String (replyLogName)
                       + " is not a plain file of this user; replies are not written");
    // A run of failed writes is logged once; a successful write makes the next failure be logged
    // again.
    replyLogRefused = ! written;
    logDiagnostic ("EDITOR: UI script cmd-" + juce::String (number) + " " + verbForLog + " -> " + uiScriptReplyForLog (result));
}
} // namespace gantrook::rewrite
