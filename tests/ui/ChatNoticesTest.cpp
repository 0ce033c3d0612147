/*
 * Checks the wording of the chat's toasts and the decisions behind it: outcome codes, flags and
 * counts go in, and a request with a kind, a title and a body comes out. The first two tests run
 * tables of ready-made requests through describe, which folds the three parts into one string so
 * that a single comparison covers them. The last two cover a notice that remembers the Hub state
 * between calls, and the choice of one file from a list of dropped paths.
 */
#include "ScratchFolder.h"

#include <ui/panels/chat/ChatNotices.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
namespace chatnotice = shell::chatnotice;
using widgets::GKToast;

namespace
{
juce::String describe (const shell::ToastStack::Request& r)
{
    // The kind is printed as a number in front, so a toast with the right words but the wrong kind
    // fails too. An empty body leaves the separator at the end, as in "1 Attachment saved | ".
    return juce::String (r.kind) + " " + r.title + " | " + r.body;
}
} // namespace

TEST (ChatNotices, ChipOutcomesNameWhatHappened)
{
    // Where a flag or count changes the words, the table has a row for each side: discarded (2, 0)
    // leaves out the sentence about Restore and discarded (2, 3) adds it. Outcome 4 says there is
    // no undo even though its count is 1.
    struct Case
    {
        shell::ToastStack::Request toast;
        const char* expected;
    };
    using NotReady = chatnotice::NotReady;
    // notReadyReason weighs its flags in order: true, true, false reads as still preparing
    // although the second flag is set, and false, true, true reads as failed although the third
    // is. The flag given to notReady itself picks "export" or "save". restored returns an
    // optional, so it is dereferenced here just for 1 and 2, where it holds a toast.
    const Case cases[] = {
        { chatnotice::notReady (true, chatnotice::notReadyReason (true, true, false)),
          "0 Not ready to export | Still preparing this file - the chip updates when it finishes." },
        { chatnotice::notReady (false, chatnotice::notReadyReason (false, true, true)),
          "0 Not ready to save | This transfer failed verification. Retry it, or discard the chip." },
        { chatnotice::notReady (false, NotReady::incomplete),
          "0 Not ready to save | Still receiving this file - it can be saved once every segment arrives." },
        { chatnotice::saveNotStarted (true), "0 Still working | Finishing the current export - try the chip again in a moment." },
        { chatnotice::saveNotStarted (false), "3 Nothing was saved | That attachment left this session before the save started (the "
                                              "project reloaded, or it was discarded). Pick the file again from the chat." },
        { chatnotice::retried (0, true), "0 Already gone | That attachment is no longer in this session." },
        { chatnotice::retried (1, true), "0 Still working | Finishing the current export - try again in a moment." },
        { chatnotice::retried (2, true), "0 Retrying | Sharing this file with the Hub again." },
        { chatnotice::retried (2, false), "0 Retrying | No Hub is reachable yet - it will share as soon as one is." },
        { chatnotice::retried (3, true), "0 Checking it again | The sender is offline, so the stored copy is being re-verified rather "
                                         "than thrown away." },
        { chatnotice::retried (4, true), "0 Asking for it again | The copy that failed its check was dropped, and the sender is "
                                         "connected. If the chip stays empty, ask them to share it again." },
        { chatnotice::discarded (2, 0), "1 Attachment discarded | Save the project to make it stick." },
        { chatnotice::discarded (2, 3), "1 Attachment discarded | Save the project to make it stick. \"Restore\" in the chat header "
                                        "brings discarded shared files back." },
        { chatnotice::discarded (3, 1), "1 Stopped sharing that file | You are the Hub, so it leaves the shared list on every Vantrope "
                                        "in this project. \"Restore\" in the chat header puts it back." },
        { chatnotice::discarded (4, 1), "1 Stopped sharing that file | You are the Hub, so it leaves the shared list on every Vantrope "
                                        "in this project. This one has no undo - share the file again to put it back." },
        { *chatnotice::restored (1), "1 Restoring shared files | 1 file will reappear as the hub is polled again." },
        { *chatnotice::restored (2), "1 Restoring shared files | 2 files will reappear as the hub is polled again." },
        { chatnotice::fileReady (true, {}), "1 File ready | Drag the chip into your DAW or Explorer." },
        { chatnotice::fileReady (false, "Export failed"), "3 File not ready | Export failed" },
        { chatnotice::attachmentSaved (true, "ignored"), "1 Attachment saved | " },
        { chatnotice::attachmentSaved (false, "Couldn't write the file (disk full or unwritable?)"),
          "3 Save failed | Couldn't write the file (disk full or unwritable?)" },
        { chatnotice::shareRefused ("File is empty"), "3 Couldn't share file | File is empty" },
        { chatnotice::oneFileAtATime(), "0 One file at a time | Sharing the first dropped file." },
    };
    for (const auto& c : cases)
    {
        // The plain juce::String constructor expects ASCII, so the table's text is read explicitly
        // as UTF-8.
        EXPECT_EQ (describe (c.toast), juce::String::fromUTF8 (c.expected));
        EXPECT_EQ (c.toast.avatarColour, -1);
        EXPECT_FALSE (c.toast.sticky);
        EXPECT_TRUE (c.toast.actionLabel.isEmpty());
    }
    EXPECT_FALSE (chatnotice::restored (0).has_value()) << "nothing restored, nothing said";
    EXPECT_EQ (chatnotice::notReadyReason (false, false, true), chatnotice::NotReady::ready);
    EXPECT_EQ (chatnotice::preparingForDrag().title, juce::String::fromUTF8 ("Preparing file\xe2\x80\xa6"));
}

TEST (ChatNotices, FilesThatLeftTheSessionAreCountedInTheSingularAndPlural)
{
    // In hubFilesGone the count changes the title alone; the body says "them" for 1 as for 2.
    // ownFilesWithdrawn leaves the number out of its title for 1, and the two cleared notices
    // change "someone else" to "others" along with the noun.
    const std::pair<shell::ToastStack::Request, const char*> cases[] = {
        { chatnotice::hubFilesGone (1), "0 1 shared file is no longer on the Hub | Whoever runs the Hub stopped sharing them. They can put "
                                        "them back with \"Restore\" in their chat header." },
        { chatnotice::hubFilesGone (2), "0 2 shared files are no longer on the Hub | Whoever runs the Hub stopped sharing them. They can "
                                        "put them back with \"Restore\" in their chat header." },
        { chatnotice::ownFilesWithdrawn (1), "0 The Hub stopped sharing your file | Ask whoever runs the Hub to Restore it, or click the "
                                             "chip to try again." },
        { chatnotice::ownFilesWithdrawn (3), "0 The Hub stopped sharing 3 of your files | Ask whoever runs the Hub to Restore it, or click "
                                             "the chip to try again." },
        { chatnotice::sharedFilesCleared (1), "0 Shared files cleared | 1 file shared by someone else left the thread - this instance is "
                                              "the Hub now, so they are shared with it, not through it." },
        { chatnotice::sharedFilesCleared (2), "0 Shared files cleared | 2 files shared by others left the thread - this instance is the "
                                              "Hub now, so they are shared with it, not through it." },
        { chatnotice::carriedFilesCleared (1), "0 Shared files cleared | 1 file this instance was carrying for someone else left the "
                                               "thread - it is not the Hub any more, so nobody can reach those bytes through it." },
        { chatnotice::carriedFilesCleared (2), "0 Shared files cleared | 2 files this instance was carrying for others left the thread - "
                                               "it is not the Hub any more, so nobody can reach those bytes through it." },
    };
    for (const auto& [toast, expected] : cases)
        EXPECT_EQ (describe (toast), expected);
}

TEST (ChatNotices, ChatFailuresAndTheHubNoticeSpeakOncePerChange)
{
    // The send outcome is one above the failure value kept with a message: outcome 1 becomes
    // failure 0 and outcome 3 becomes failure 2. messageNotSent takes the failure, so its 2 below
    // is outcome 3.
    EXPECT_EQ (chatnotice::sendFailureOf (1), 0);
    EXPECT_EQ (chatnotice::sendFailureOf (2), 1);
    EXPECT_EQ (chatnotice::sendFailureOf (3), 2);
    EXPECT_EQ (describe (chatnotice::messageNotSent (2)),
               "3 Message not sent | Too many messages at once - wait a moment, then send it again.");
    EXPECT_EQ (describe (chatnotice::messageNotSent (1)), "3 Message not sent | Chat goes through the Hub, and none is reachable. Pick "
                                                          "a hub, or use \"Make this the Hub\" in the track panel.");

    const juce::String lost = "Chat is not reaching a hub - messages go nowhere. Pick a hub, or use \"Make this the Hub\", in the track panel.";
    // observe returns a line when the state changes and nothing otherwise, comparing with what the
    // object saw last. A first true is silent but a first false is announced, so a new object
    // behaves as if the Hub had been reached before. Each starting case therefore needs an object
    // of its own.
    chatnotice::ChatHubNotice fromTheStart;
    EXPECT_FALSE (fromTheStart.observe (true)) << "reaching a Hub from the start is no news";
    EXPECT_FALSE (fromTheStart.observe (true));
    EXPECT_EQ (fromTheStart.observe (false), lost);
    EXPECT_FALSE (fromTheStart.observe (false));
    EXPECT_EQ (fromTheStart.observe (true), juce::String ("Chat is reaching the hub again."));

    chatnotice::ChatHubNotice neverReached;
    EXPECT_EQ (neverReached.observe (false), lost) << "a new editor announces a chat that goes nowhere";
}

TEST (ChatNotices, ADropSharesTheFirstPathThatNamesAnExistingFile)
{
    ScratchFolder scratch;
    const auto folder = scratch / "stems";
    // The folder has to exist on disk, or its refusal below would show nothing about folders; the
    // ASSERT ends the test if the setup fails.
    ASSERT_TRUE (folder.createDirectory());
    const auto take = scratch / "take.wav";
    ASSERT_TRUE (take.replaceWithText ("riff"));

    // Each earlier path is unusable in its own way: an empty string, a folder, a file that does
    // not exist, and a bare name without a folder. That leaves the last one.
    EXPECT_EQ (chatnotice::firstShareableFile ({ "", folder.getFullPathName(), (scratch / "gone.wav").getFullPathName(),
                                                 "take.wav", take.getFullPathName() }),
               take);
    EXPECT_FALSE (chatnotice::firstShareableFile ({ folder.getFullPathName() }).has_value()) << "a folder alone shares nothing";
    EXPECT_FALSE (chatnotice::firstShareableFile ({}).has_value());
}
