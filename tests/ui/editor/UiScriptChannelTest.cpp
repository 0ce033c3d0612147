// The UI script channel on real files: what a command file says, the order commands run in, the
// reply log, and the refusals that keep the channel to its owner.
#include <ui/editor/UiScriptChannel.h>

#include <base/DiagnosticsLog.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace gantrook::rewrite;

// Checks the three parsers on plain text, without a folder or a channel.
TEST (UiScriptCommand, VerbArgumentSlotsAndSwitches)
{
    // The text is trimmed at both ends but keeps its inner spaces: "  remove-lane   3  \r\n" gives
    // the verb "remove-lane", the argument "3" and the text "remove-lane   3". A blank file gives
    // three empty strings and is not an error at this stage.
    const struct
    {
        const char* file;
        const char* verb;
        const char* argument;
        const char* text;
    } commands[] = {
        { "shell-state\n", "shell-state", "", "shell-state" },
        { "  remove-lane   3  \r\n", "remove-lane", "3", "remove-lane   3" },
        { "join-code  quiet azure otter ", "join-code", "quiet azure otter", "join-code  quiet azure otter" },
        { "   ", "", "", "" },
        { "Shell-State", "Shell-State", "", "Shell-State" },
    };
    for (const auto& c : commands)
    {
        const auto command = parseUiScriptCommand (c.file);
        EXPECT_EQ (command.verb, c.verb) << c.file;
        EXPECT_EQ (command.argument, c.argument) << c.file;
        EXPECT_EQ (command.text, c.text) << c.file;
    }

    const struct
    {
        const char* argument;
        // Zero can stand for "no slot" because the parser does not return it: an argument of "0"
        // means slot 1.
        int slot;  // 0: no slot
    } slots[] = { { "", 1 }, { "0", 1 }, { "1", 1 }, { "2", 2 }, { "5", 5 }, { "4th", 4 }, { "x3", 1 }, { "-3", 1 },
                  { "6", 0 }, { "9", 0 }, { "10", 0 }, { "99999999999999999999", 0 }, { "05", 5 } };
    // Leading digits count, so "4th" is 4 and "05" is 5. Without them, or with 0, the slot is 1;
    // anything above 5 gives none. The twenty-digit number does not fit in 64 bits and must not
    // wrap round into a valid slot.
    for (const auto& s : slots)
        EXPECT_EQ (parseUiScriptSlot (s.argument).value_or (0), s.slot) << s.argument;

    EXPECT_FALSE (parseUiScriptSwitch ("off"));
    EXPECT_FALSE (parseUiScriptSwitch ("0"));
    EXPECT_TRUE (parseUiScriptSwitch ("on"));
    EXPECT_TRUE (parseUiScriptSwitch (""));
    // Just "off" and "0" switch off. Everything else, an empty argument and other spellings
    // included, switches on.
    EXPECT_TRUE (parseUiScriptSwitch ("OFF")) << "exact words only";
}

TEST (UiScriptCommand, ReplyLinesNeverSplitAndLogLinesHoldNoSecrets)
{
    EXPECT_EQ (uiScriptReplyLine ("ok", "work-solo"), "ok work-solo\n");
    EXPECT_EQ (uiScriptReplyLine ("err unknown-verb", ""), "err unknown-verb \n");
    // Carriage returns are dropped and line feeds become spaces, so "x\ry\nz" turns into "xy z".
    // One command thus stays one line of the reply log, whatever its text or reply holds.
    EXPECT_EQ (uiScriptReplyLine ("ok code=a\r\nb", "use-pasted x\ry\nz"), "ok code=a b use-pasted xy z\n");

    // The diagnostics log gets a shortened reply: "ok" loses all that follows it, "err" keeps one
    // word, and a reply that starts with neither becomes "?". A verb that returns a bare code by
    // mistake therefore does not leak it.
    EXPECT_EQ (uiScriptReplyForLog ("ok code=quiet-azure-otter"), "ok");
    EXPECT_EQ (uiScriptReplyForLog ("ok blob=vt1:secret"), "ok");
    EXPECT_EQ (uiScriptReplyForLog ("err no-code-yet"), "err no-code-yet");
    EXPECT_EQ (uiScriptReplyForLog ("err streamer need-on-or-off"), "err streamer");
    EXPECT_EQ (uiScriptReplyForLog ("quiet-azure-otter"), "?");
}

// The range check sits in front of the handler, so a slot verb need not test its argument. A
// command without an argument reaches it as slot 1.
TEST (UiScriptVerbs, SlotVerbsNeverSeeASlotOutsideOneToFive)
{
    UiScriptVerbs verbs;
    std::vector<int> reached;
    verbs.addSlotVerb ("reconnect", [&] (int slot) {
        reached.push_back (slot);
        return juce::String ("ok");
    });
    EXPECT_EQ (verbs.run (parseUiScriptCommand ("reconnect 9")), "err bad-slot");
    EXPECT_EQ (verbs.run (parseUiScriptCommand ("reconnect")), "ok");
    EXPECT_EQ (verbs.run (parseUiScriptCommand ("reconnect 4")), "ok");
    EXPECT_EQ (verbs.run (parseUiScriptCommand ("Reconnect 4")), "err unknown-verb");
    // Four commands ran but the handler was called twice: slot 9 and the capitalised verb were
    // turned away before it.
    EXPECT_EQ (reached, (std::vector<int> { 1, 4 }));
}

// A script folder the way a driver makes it, and what the channel left in it and in the log.
class UiScriptFolder : public testing::Test
{
protected:
    // Sets up a folder the channel accepts and two verbs whose replies can be looked for in both
    // logs. The mode is set explicitly because the umask would otherwise decide it, and a folder
    // that others may write to is refused.
    void SetUp() override
    {
        // What this test logs is read back, whatever the tests before it logged.
        resetDiagnosticsLineBudget();
        ASSERT_TRUE (folder.createDirectory());
        ::chmod (path(), 0700);
        verbs.add ("echo", [this] (const juce::String& argument) {
            heard.add (argument);
            return "ok heard=" + argument;
        });
        // The code is in the reply and not in the command, so finding it in the diagnostics log
        // would mean the reply had leaked.
        verbs.add ("secret", [] (const juce::String&) { return juce::String ("ok code=quiet-azure-otter"); });
    }

    // Points into folderText, which is const, so the pointer holds as long as the fixture does.
    const char* path() const { return folderText.toRawUTF8(); }

    // Writes exactly the bytes of the text, with no line end added, so tests control the file size
    // and line breaks to the byte.
    void write (int number, const juce::String& text) const
    {
        ASSERT_TRUE (folder.getChildFile (UiScriptChannel::commandFileName (number)).replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    // A log that does not exist reads as an empty list, the same as one without replies.
    juce::StringArray replies() const
    {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile ("ui-script.log").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    // What this test added to the diagnostics log.
    juce::String newLogText() const { return diagnosticsLogFile().loadFileAsString().substring (logStart); }

    ScratchFolder scratch;
    // The next members are each initialised from the one before, so scratch, folder and folderText
    // must keep this order.
    const juce::File folder = scratch / "script";
    const juce::String folderText = folder.getFullPathName();
    // Taken before the test body runs, in characters as substring counts them. The diagnostics log
    // is shared with other tests, and this is where this test's part begins.
    const int logStart = diagnosticsLogFile().loadFileAsString().length();
    UiScriptVerbs verbs;
    juce::StringArray heard;
};

// Each poll is one tick. The files are written out of step with the polls to show that the number
// decides, not what happens to be present.
TEST_F (UiScriptFolder, RunsOneCommandPerTickInNumberOrderAndRepliesBesideThem)
{
    UiScriptChannel channel (folderText);
    write (0, "echo zero");
    write (1, "echo one");
    write (2, "   ");
    write (4, "echo four");

    channel.poll (verbs);
    EXPECT_TRUE (channel.isActive());
    EXPECT_EQ (heard.joinIntoString (","), "one") << "one command per tick, from 1 on";
    // The next three ticks answer the blank command 2 and then find no command 3, twice. Command 4
    // is already there but has to wait, so that commands keep their order.
    channel.poll (verbs);
    channel.poll (verbs);
    channel.poll (verbs);
    EXPECT_EQ (channel.nextCommandNumber(), 3) << "a missing number stalls the channel";
    write (3, "echo three\r\nand more");
    channel.poll (verbs);
    channel.poll (verbs);

    // The verb gets its argument with the line break intact; it is flattened to a space just in
    // the reply line. The blank command is answered with an error and reaches no verb.
    EXPECT_EQ (heard.joinIntoString (","), "one,three\r\nand more,four");
    EXPECT_EQ (replies().joinIntoString ("|"), "ok heard=one echo one|err unknown-verb |ok heard=three and more echo three and more|ok heard=four echo four");

    struct stat status {};
    ASSERT_EQ (::stat (folder.getChildFile ("ui-script.log").getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_EQ (status.st_mode & 0777, 0600u) << "the reply log is the owner's alone";
    EXPECT_TRUE (folder.getChildFile ("cmd-1.txt").existsAsFile()) << "command files are left as they are";

    const auto log = newLogText();
    // Equal first and last positions rule out a second such line, although the channel was polled
    // six times.
    EXPECT_EQ (log.indexOf ("UI script channel active in " + folderText), log.lastIndexOf ("UI script channel active")) << log;
    EXPECT_TRUE (log.contains ("UI script cmd-1 echo -> ok")) << log;
    // The blank command has no verb to name, so the log shows "?" in its place.
    EXPECT_TRUE (log.contains ("UI script cmd-2 ? -> err unknown-verb")) << log;
}

TEST_F (UiScriptFolder, CodesAndLinksStayInTheOwnersFolder)
{
    UiScriptChannel channel (folderText);
    write (1, "secret");
    write (2, "echo vt1-paste-link-secret");
    channel.poll (verbs);
    channel.poll (verbs);

    // The reply log holds code and link in full, since it lies in the owner's private folder. The
    // shared diagnostics log gets the verb and the status alone.
    EXPECT_EQ (replies().joinIntoString ("|"), "ok code=quiet-azure-otter secret|ok heard=vt1-paste-link-secret echo vt1-paste-link-secret");
    const auto log = newLogText();
    EXPECT_TRUE (log.contains ("UI script cmd-2 echo -> ok")) << log;
    EXPECT_FALSE (log.contains ("quiet-azure-otter")) << log;
    EXPECT_FALSE (log.contains ("paste-link-secret")) << log;
}

TEST_F (UiScriptFolder, RefusesAFolderOthersMayWriteInto)
{
    ::chmod (path(), 0770);
    write (1, "echo one");
    UiScriptChannel channel (folderText);
    // The second tick meets the same refusal and must not log it again.
    channel.poll (verbs);
    channel.poll (verbs);
    EXPECT_FALSE (channel.isActive());
    EXPECT_TRUE (heard.isEmpty());
    // A refused folder is not written to either, so the refusal shows up in the diagnostics log
    // alone.
    EXPECT_FALSE (folder.getChildFile ("ui-script.log").exists());

    auto log = newLogText();
    const auto refusal = "UI script channel refused: " + folderText + " is writable by group or others";
    EXPECT_TRUE (log.contains (refusal)) << log;
    EXPECT_EQ (log.indexOf (refusal), log.lastIndexOf (refusal)) << "one line per reason";

    // Mended by its owner, the folder is taken on the next tick.
    ::chmod (path(), 0700);
    // A refusal is not final: the same channel checks the folder again on each tick and then
    // starts with the cmd-1 that was waiting.
    channel.poll (verbs);
    EXPECT_EQ (heard.joinIntoString (","), "one");

    UiScriptChannel missing ((scratch / "nowhere").getFullPathName());
    missing.poll (verbs);
    UiScriptChannel relative ("script");
    relative.poll (verbs);
    // An empty path leaves the channel off.
    UiScriptChannel off ("");
    off.poll (verbs);
    // The earlier text was a snapshot, so it is read again to include what these channels logged.
    log = newLogText();
    EXPECT_TRUE (log.contains ((scratch / "nowhere").getFullPathName() + " does not exist")) << log;
    EXPECT_TRUE (log.contains ("\"script\" is not an absolute path")) << log;
    EXPECT_FALSE (off.isActive());

    // Giving a folder to another user needs root, so this part is skipped for ordinary users. The
    // mode is still 0700, which leaves the owner as the one reason to refuse.
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (path(), 4242, 4242), 0);
        UiScriptChannel foreign (folderText);
        foreign.poll (verbs);
        EXPECT_FALSE (foreign.isActive());
        EXPECT_TRUE (newLogText().contains (folderText + " belongs to another user"));
    }
}

TEST_F (UiScriptFolder, ALargeCommandFileIsAnsweredAndPassedOver)
{
    UiScriptChannel channel (folderText);
    // Five bytes of verb and space plus 1 MiB, well past the limit. The file still uses up its
    // number, so command 2 runs on the next tick, and the reply gives the file name in place of
    // the text.
    write (1, "echo " + juce::String::repeatedString ("x", 1024 * 1024));
    write (2, "echo after");
    channel.poll (verbs);
    channel.poll (verbs);
    EXPECT_EQ (heard.joinIntoString (","), "after");
    EXPECT_EQ (replies().joinIntoString ("|"), "err too-large cmd-1.txt|ok heard=after echo after");

    // The largest file that runs.
    write (3, "echo " + juce::String::repeatedString ("y", (int) UiScriptChannel::maxCommandBytes - 5));
    // The five bytes of "echo " plus the rest come to exactly maxCommandBytes, and the count of
    // heard arguments goes from one to two.
    channel.poll (verbs);
    EXPECT_EQ (heard.size(), 2);

    // A link or a pipe in a command's place is no command; the channel does not wait on it.
    ASSERT_EQ (::symlink ((scratch / "elsewhere.txt").getFullPathName().toRawUTF8(), folder.getChildFile ("cmd-4.txt").getFullPathName().toRawUTF8()), 0);
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here:
    // a plain open would hang the poll.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("cmd-5.txt").getFullPathName().toRawUTF8(), 0600), 0);
    channel.poll (verbs);
    channel.poll (verbs);
    EXPECT_TRUE (replies().joinIntoString ("|").endsWith ("err unreadable cmd-4.txt|err unreadable cmd-5.txt")) << replies().joinIntoString ("|");

    write (6, juce::String::fromUTF8 ("echo caf\xc3\xa9"));
    // Written directly because a juce::String could not carry these bytes: 0xFF and 0xFE do not
    // occur in UTF-8. The length is five for "echo " plus two.
    juce::File (folder.getChildFile ("cmd-7.txt")).replaceWithData ("echo \xff\xfe", 7);
    channel.poll (verbs);
    channel.poll (verbs);
    EXPECT_TRUE (replies().joinIntoString ("|").endsWith (juce::String::fromUTF8 ("echo caf\xc3\xa9|err not-text cmd-7.txt")));
}

TEST_F (UiScriptFolder, NeverWritesThroughALinkInTheLogsPlace)
{
    const auto target = scratch / "victim.txt";
    ASSERT_TRUE (target.replaceWithData ("precious\n", 9));
    // The link is in place before the first reply, so opening the log by name and following it
    // would append to the target.
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), folder.getChildFile ("ui-script.log").getFullPathName().toRawUTF8()), 0);

    UiScriptChannel channel (folderText);
    write (1, "echo one");
    write (2, "echo two");
    channel.poll (verbs);
    channel.poll (verbs);

    // Losing the reply log costs the replies, not the commands.
    EXPECT_EQ (heard.joinIntoString (","), "one,two") << "the commands still run";
    EXPECT_EQ (target.loadFileAsString(), "precious\n");
    const auto log = newLogText();
    const auto refusal = "UI script reply log refused: ui-script.log is not a plain file of this user";
    EXPECT_TRUE (log.contains (refusal)) << log;
    EXPECT_EQ (log.indexOf (refusal), log.lastIndexOf (refusal)) << "said once";
}
} // namespace
