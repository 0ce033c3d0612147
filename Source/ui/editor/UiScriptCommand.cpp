/*
 * Splits a command file's text into a verb and an argument, reads slots and switches from
 * arguments, and shapes a verb's result for two logs. The reply log gets the result with the
 * command; the diagnostics log gets at most two words of the result.
 */
#include "UiScriptCommand.h"

#include <base/OutsideText.h>

namespace gantrook::rewrite
{
UiScriptCommand parseUiScriptCommand (const juce::String& fileText)
{
    UiScriptCommand command;
    command.text = fileText.trim();
    const auto space = command.text.indexOfChar (' ');
    if (space < 0)
    {
        command.verb = command.text;
        return command;
    }
    command.verb = command.text.substring (0, space);
    command.argument = command.text.substring (space + 1).trim();
    return command;
}

std::optional<int> parseUiScriptSlot (const juce::String& argument)
{
    std::int64_t value = 0;
    for (auto p = argument.getCharPointer(); p.isDigit(); ++p)
    {
        // The limit is checked after each digit, so a long number returns early instead of
        // overflowing: "12" gives 1, then 12, and names no slot, while "3x" stops at the x with 3.
        value = value * 10 + (*p - '0');
        if (value > 5)
            return std::nullopt;
    }
    return value < 2 ? 1 : (int) value;
}

bool parseUiScriptSwitch (const juce::String& argument)
{
    return argument != "off" && argument != "0";
}

juce::String uiScriptReplyLine (const juce::String& result, const juce::String& commandText)
{
    const auto line = (result + " " + commandText).removeCharacters ("\r").replaceCharacter ('\n', ' ');
    return escapedForLog (line) + "\n";
}

juce::String uiScriptReplyForLog (const juce::String& result)
{
    juce::StringArray words;
    words.addTokens (result, " ", {});
    if (words.isEmpty())
        return "?";
    if (words[0] == "err" && words.size() > 1)
        return escapedForLog ("err " + words[1]);
    return words[0] == "ok" || words[0] == "err" ? words[0] : "?";
}
} // namespace gantrook::rewrite
