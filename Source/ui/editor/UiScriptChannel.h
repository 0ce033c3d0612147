#pragma once

#include "UiScriptVerbs.h"

#include <platform/PrivateFolder.h>

#include <memory>

namespace gantrook::rewrite
{
/** The file-driven control channel of one editor: a driver writes "cmd-1.txt", "cmd-2.txt", ...
    into the folder named by VANTROPE_UI_SCRIPT_DIR, and each tick runs at most the next one and
    appends the reply to "ui-script.log" there.

    The channel can pair, admit and stream, so only the user may hold it: the folder must belong
    to the user and be writable by nobody else, or the channel stays off and says why in the
    diagnostics log, once per reason. Command files are plain files of the user of at most
    maxCommandBytes. The reply log keeps what verbs return, share codes and connection links too,
    and so lives only in that folder, opened without following links and created for the owner
    alone; the diagnostics log hears only the verb and "ok" or the error's reason.

    Message thread only. Each editor counts its commands from 1 on its own. */
class UiScriptChannel
{
public:
    static constexpr std::size_t maxCommandBytes = 65536;
    static constexpr const char* replyLogName = "ui-script.log";

    /** variableText: the variable's value as read (empty: the channel is off and silent). */
    explicit UiScriptChannel (const juce::String& variableText);

    /** Runs the next command, if its file is there: reads it, runs its verb and appends the reply. */
    void poll (const UiScriptVerbs& verbs);

    bool isActive() const noexcept { return folder != nullptr; }
    /** The number of the command file read next. */
    int nextCommandNumber() const noexcept { return sequence; }

    static juce::String commandFileName (int number);
    /** VANTROPE_UI_SCRIPT_DIR as this process found it; read once. */
    static const juce::String& variableOfThisProcess();

private:
    bool activate();
    void refuse (const juce::String& reason);
    void reply (const juce::String& result, const juce::String& commandText, const juce::String& verbForLog, int number);

    juce::String variable;
    juce::File folderPath;
    std::unique_ptr<platform::PrivateFolder> folder;
    juce::String lastRefusal;
    bool replyLogRefused = false;
    int sequence = 1;
};
} // namespace gantrook::rewrite
