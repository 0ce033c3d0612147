#pragma once

// What a UI script command file says and what its reply line looks like, as pure functions.

#include <juce_core/juce_core.h>

#include <optional>

namespace gantrook::rewrite
{
/** One command: the text up to the first space is the verb, the trimmed rest its argument. */
struct UiScriptCommand
{
    juce::String verb;
    juce::String argument;
    juce::String text;  // the whole command, trimmed, as it is echoed in the reply
};

UiScriptCommand parseUiScriptCommand (const juce::String& fileText);

/** The replies every verb shares. */
namespace uiScriptReply
{
inline const char* const ok = "ok";
inline const char* const unknownVerb = "err unknown-verb";
inline const char* const badSlot = "err bad-slot";
inline const char* const tooLarge = "err too-large";
inline const char* const unreadable = "err unreadable";
inline const char* const notText = "err not-text";
} // namespace uiScriptReply

/** A peer slot named by a verb's argument: its leading decimal digits, where none, 0 and 1 all
    mean slot 1; a number above 5 names no slot, and the verb answers badSlot. */
std::optional<int> parseUiScriptSlot (const juce::String& argument);

/** On/off arguments: "off" and "0" are off, anything else on. */
bool parseUiScriptSwitch (const juce::String& argument);

/** One line of "ui-script.log": the result, a space and the command text, ended by a line feed.
    Carriage returns are left out and line feeds become spaces, so a command can never forge a
    second reply line. */
juce::String uiScriptReplyLine (const juce::String& result, const juce::String& commandText);

/** What the diagnostics log may say of a reply: "ok", or "err" and its reason. Results can carry
    a share code or a connection link, which never go into that log. */
juce::String uiScriptReplyForLog (const juce::String& result);
} // namespace gantrook::rewrite
