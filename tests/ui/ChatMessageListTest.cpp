/*
 * Checks how ChatMessageList numbers, trims and normalises the messages it holds. The add methods
 * return the new message's id, and the tests compare it with the stored ids to show that dropping
 * old messages does not restart the count. File messages follow a further rule: a file id stays
 * announced until removeFileMessages takes it back, whether or not its message is still listed.
 */
#include <ui/panels/chat/ChatMessageList.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::shell;

TEST (ChatMessageList, KeepsTheNewestTwoHundredAndNeverReusesAnId)
{
    ChatMessageList list;
    // Fills the list to its limit of 200, so ids 1 to 200 are in use and the next add has to drop
    // a message.
    for (int i = 1; i <= 200; ++i)
        EXPECT_EQ (list.addSystemMessage ("line " + juce::String (i)), (std::uint64_t) i);
    EXPECT_EQ (list.messages().size(), 200u);

    EXPECT_EQ (list.addOwnMessage ("the 201st", 3, 77, ChatMessage::deliveredOrPending), 201u);
    ASSERT_EQ (list.messages().size(), 200u);
    EXPECT_EQ (list.messages().front().id, 2u);
    EXPECT_EQ (list.messages().back().id, 201u);
    // Id 1 went when 201 came in, so index 0 holds id 2 and index 199 holds id 201.
    for (size_t i = 0; i < list.messages().size(); ++i)
        ASSERT_EQ (list.messages()[i].id, i + 2) << "oldest first, without gaps";

    const auto& own = list.messages().back();
    EXPECT_EQ (own.author, "You");
    EXPECT_EQ (own.slot, 0);
    EXPECT_EQ (own.colourIndex, -1);
    EXPECT_EQ (own.sequence, 77u);
    const auto& notice = list.messages().front();
    EXPECT_TRUE (notice.isSystem);
    EXPECT_EQ (notice.author, "Session");
    EXPECT_EQ (notice.bar, -1);
    EXPECT_EQ (notice.slot, -1);
}

TEST (ChatMessageList, AFileIsAnnouncedOnceUntilItsMessagesAreTakenBack)
{
    ChatMessageList list;
    EXPECT_EQ (list.addFileMessage ("Ben", 3, 7, "take.wav", 5400000), 1u);
    EXPECT_EQ (list.addFileMessage ("Ben", 3, 7, "take.wav", 5400000), 0u);
    list.addPeerMessage ("Ben", 3, "listen to this", 4, 9, 2);
    EXPECT_EQ (list.messages().size(), 2u);

    EXPECT_FALSE (list.removeFileMessages (99)) << "no message of that file";
    EXPECT_EQ (list.messages().size(), 2u);
    EXPECT_TRUE (list.removeFileMessages (7));
    ASSERT_EQ (list.messages().size(), 1u);
    EXPECT_EQ (list.messages().front().text, "listen to this") << "the rest keep their order";
    EXPECT_EQ (list.addFileMessage ("Ben", 3, 7, "take.wav", 5400000), 3u) << "announced again, with a new id";

    // A file whose message dropped out of the list stays announced.
    for (int i = 0; i < 200; ++i)
        list.addSystemMessage ("filler");
    EXPECT_EQ (list.addFileMessage ("Ben", 3, 7, "take.wav", 5400000), 0u);
    // The result says whether a message was removed, but the file id is forgotten even when it is
    // false.
    EXPECT_FALSE (list.removeFileMessages (7)) << "nothing left to take back";
    EXPECT_NE (list.addFileMessage ("Ben", 3, 7, "take.wav", 5400000), 0u) << "but taking it back frees the id";
}

TEST (ChatMessageList, ColoursAndBarsAreKeptWithinTheirRanges)
{
    struct Case
    {
        bool file;
        int colourIn, colourOut;
    };
    // Peer colours are held to 0..11 and file colours to -1..11: -3 becomes 0 on a peer line and
    // -1 on a file, while 14 becomes 11 on both.
    const Case cases[] = { { false, -3, 0 }, { false, 14, 11 }, { false, 5, 5 }, { true, -3, -1 }, { true, 14, 11 }, { true, 0, 0 } };
    ChatMessageList list;
    int fileId = 0;
    for (const auto& c : cases)
    {
        if (c.file)
            list.addFileMessage ("Cleo", c.colourIn, ++fileId, "stems.zip", 10);
        else
            list.addPeerMessage ("Cleo", c.colourIn, "hi", -2, 1, 3);
        EXPECT_EQ (list.messages().back().colourIndex, c.colourOut) << c.file << " " << c.colourIn;
        EXPECT_EQ (list.messages().back().bar, -1);
    }

    list.addOwnMessage ("pinned nowhere", -7, 1, ChatMessage::noHubReachable);
    EXPECT_EQ (list.messages().back().bar, -1);
    EXPECT_EQ (list.messages().back().failure, ChatMessage::noHubReachable);
    list.addPeerMessage ("Ana", 1, "bar nine", 9, 2, 1);
    EXPECT_EQ (list.messages().back().bar, 9);
    EXPECT_EQ (list.messages().back().slot, 1);
    EXPECT_EQ (list.messages().back().failure, 0);
}
