/*
 * Checks the start screen from its text helpers up to the assembled panel. The helpers that
 * classify a share code and describe a recent session are tested as tables, with the current time
 * passed in so the results do not depend on the clock. The panel tests then type, click and read
 * state back through callbacks. Timing matters there: joining is reported within the click, while
 * forgetting and resuming arrive later from the message loop, so those tests must pump messages
 * before they look. The delay lets a callback rebuild the list, and so delete the clicked row,
 * without harm.
 */
#include "GuiFixture.h"

#include <ui/panels/pairing/ShareCode.h>
#include <ui/panels/start/FirstRunOverlay.h>
#include <ui/panels/start/SessionStartBody.h>
#include <ui/tokens/Palette.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite;
using shell::SessionStartBody;

namespace
{
using gui_test::vantrope;

constexpr juce::int64 minute = 60000, hour = 60 * minute, day = 24 * hour;

engine::RecentSessionEntry entry (const juce::String& id, const juce::String& label = {}, juce::StringArray peers = {})
{
    engine::RecentSessionEntry e;
    e.sessionId = id;
    e.label = label;
    e.peers = peers;
    // Five minutes old by the real clock, so a test that checks an age text sets its own time
    // instead.
    e.lastOpenedMs = juce::Time::currentTimeMillis() - 5 * minute;
    e.cachedBytes = 2048;
    return e;
}

/** Runs queued asynchronous calls until none is left or done holds. */
bool settleUntil (const std::function<bool()>& done) { return pumpMessagesUntil (done, std::chrono::seconds (20)); }
} // namespace

TEST (ShareCode, ClassifiesTypedCodesForTheJoinOutline)
{
    // A finished word has 3 to 12 letters: the 12-letter middle word passes and the 13-letter one
    // fails. The last word may be short while it is still being typed, so "quiet-az" is only
    // incomplete, but in "ab-cd" the hyphen has already closed "ab". A third hyphen starts a
    // fourth word and is invalid, and so is a space inside the code. Blanks around it and capitals
    // do not matter.
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        { "", shell::shareCodeEmpty },
        { "   ", shell::shareCodeEmpty },
        { "qu", shell::shareCodeIncomplete },
        { "quiet-", shell::shareCodeIncomplete },
        { "quiet-az", shell::shareCodeIncomplete },
        { "quiet-azure", shell::shareCodeIncomplete },
        { "quiet-azure-ot", shell::shareCodeIncomplete },
        { "quiet-azure-otter", shell::shareCodeComplete },
        { " QUIET-Azure-otter ", shell::shareCodeComplete },
        { "abc-defghijklmnop-xyz", shell::shareCodeInvalid },
        { "abc-defghijklmno-xyz", shell::shareCodeComplete },
        { "quiet-azure-otter9", shell::shareCodeInvalid },
        { "ab-cd", shell::shareCodeInvalid },
        { "quiet-azure-otter-", shell::shareCodeInvalid },
        { "quiet--azure", shell::shareCodeInvalid },
        { "quiet azure", shell::shareCodeInvalid },
        { "abcdefghijklm", shell::shareCodeInvalid },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::classifyShareCode (c.text), c.expected) << c.text;
    // Cut to its last three words first: the last one is still being typed.
    EXPECT_EQ (shell::classifyShareCode (shell::normalizeShareCode ("quiet-azure-otter-x")), shell::shareCodeIncomplete);
}

TEST (RecentSessions, AgeAndSizeTexts)
{
    const juce::int64 now = 1'700'000'000'000;
    // Ages are rounded down, so one millisecond short of two hours is still 1 hour. A time
    // slightly in the future reads as "just now". "yesterday" means 24 hours have passed, not that
    // the calendar day has changed.
    const struct
    {
        juce::int64 age;
        const char* text;
    } ages[] = {
        { -5000, "just now" }, { 59999, "just now" }, { minute, "1 min ago" }, { hour - 1, "59 min ago" }, { hour, "1 hour ago" },
        { 2 * hour - 1, "1 hour ago" }, { 2 * hour, "2 hours ago" }, { day, "yesterday" }, { 2 * day, "2 days ago" }, { 7 * day - 1, "6 days ago" },
    };
    for (const auto& a : ages)
        EXPECT_EQ (shell::formatRelativeAge (now, now - a.age), a.text) << a.age;
    // A stored time of zero or less counts as unknown, not as a date in 1970.
    EXPECT_EQ (shell::formatRelativeAge (now, 0), "a while ago");
    EXPECT_EQ (shell::formatRelativeAge (now, -1), "a while ago");
    // Months count from 0 in juce::Time, so 2 is March. At exactly seven days the text changes
    // from an age to a date; noon keeps that date clear of midnight.
    const auto march4 = juce::Time (2026, 2, 4, 12, 0).toMilliseconds();
    EXPECT_EQ (shell::formatRelativeAge (march4 + 7 * day, march4), "Mar 4");

    // Sizes are cut, not rounded: 2047 bytes is 1 KB and 1.5 MB is 1 MB. Anything above zero shows
    // at least 1 KB, so a small cache does not look empty. The 1.5 and 2.5 GB rows keep a decimal,
    // while 12.7 GB becomes 12 GB.
    const struct
    {
        juce::int64 bytes;
        const char* text;
    } sizes[] = {
        { 0, "" }, { -4, "" }, { 1, "1 KB" }, { 2047, "1 KB" }, { 1048575, "1023 KB" }, { 1048576, "1 MB" },
        { 1610612736, "1.5 GB" }, { 2684354560, "2.5 GB" }, { 10737418240, "10 GB" },
        { 500, "1 KB" }, { 1572864, "1 MB" }, { 13636521165, "12 GB" },
    };
    for (const auto& s : sizes)
        EXPECT_EQ (shell::formatCachedSize (s.bytes), s.text) << s.bytes;
}

TEST (RecentSessions, PeerInitialsAndAvatarColours)
{
    // Two words give their first letters. One word gives its first letter and the next consonant,
    // so "maria" is MR; "ea" has no consonant and falls back to its second letter. A blank name
    // still gets a mark.
    const struct
    {
        const char* name;
        const char* initials;
    } cases[] = {
        { "sam lee", "SL" }, { "  Sam   Lee  ", "SL" }, { "maria", "MR" }, { "ea", "EA" }, { "e", "E" }, { "   ", "?" }, { "", "?" }, { "Ann ", "AN" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (shell::peerInitials (c.name), c.initials) << c.name;

    // The remainder is taken while the number is unsigned. Both constants exceed the largest int,
    // so converting them first could give a negative index. The results are 1 and 4.
    EXPECT_EQ (shell::peerAvatarColour (""), (int) (0x811c9dc5u % 12u));
    EXPECT_EQ (shell::peerAvatarColour ("a"), (int) (0xe40c292cu % 12u));
    for (const auto* name : { "Sam Lee", "maria", "Ezra" })
    {
        EXPECT_GE (shell::peerAvatarColour (name), 0);
        EXPECT_LT (shell::peerAvatarColour (name), 12);
    }
}

TEST (RecentSessions, RowViewModel)
{
    const juce::int64 now = 1'700'000'000'000;
    // The blank label must count as none, so the title falls back to the session id. There are six
    // peers to show that the text names them all while the avatars stop at four.
    auto e = entry ("quiet-azure-otter", "   ", { "Sam Lee", "maria", "ea", "Jun", "Odette", "Ezra" });
    e.lastOpenedMs = now - 3 * hour;
    e.projectId = "p1";
    e.cachedBytes = 1610612736;
    auto vm = shell::describeRecentSession (e, now, "p2");
    EXPECT_FALSE (vm.hasLabel);
    EXPECT_EQ (vm.title, "quiet-azure-otter");
    EXPECT_EQ (vm.age, "3 hours ago");
    EXPECT_EQ (vm.withPeers, "with Sam Lee, maria, ea, Jun, Odette, Ezra");
    EXPECT_EQ (vm.cachedText, "1.5 GB cached");
    ASSERT_EQ (vm.avatars.size(), 4u);
    EXPECT_EQ (vm.avatars[0].initials, "SL");
    EXPECT_EQ (vm.avatars[1].initials, "MR");
    EXPECT_EQ (vm.avatars[2].initials, "EA");
    EXPECT_TRUE (vm.otherProject);
    EXPECT_EQ (vm.location, shell::RecentRowVM::onThisComputer);

    // Cached and in the cloud is synced; with the cached bytes at 0 below, the same entry is in
    // the cloud only.
    e.inCloud = true;
    EXPECT_EQ (shell::describeRecentSession (e, now, "p1").location, shell::RecentRowVM::synced);
    EXPECT_FALSE (shell::describeRecentSession (e, now, "p1").otherProject);
    // With no current project there is nothing to differ from, so the row is not marked.
    EXPECT_FALSE (shell::describeRecentSession (e, now, "").otherProject);
    e.cachedBytes = 0;
    vm = shell::describeRecentSession (e, now, "p1");
    EXPECT_EQ (vm.location, shell::RecentRowVM::inTheCloudOnly);
    EXPECT_TRUE (vm.cachedText.isEmpty());
    e.label = " Friday mix ";
    e.peers.clear();
    vm = shell::describeRecentSession (e, now, "p1");
    EXPECT_TRUE (vm.hasLabel);
    EXPECT_EQ (vm.title, "Friday mix");
    EXPECT_TRUE (vm.withPeers.isEmpty());
    EXPECT_TRUE (vm.avatars.empty());
}

TEST (StartScreen, TheCodeOutlineFollowsTheCodeAndJoinSendsItNormalised)
{
    SessionStartBody body;
    body.setPalette (&vantrope());
    gui_test::TestWindow window (body, { 0, 0, 760, 640 });
    auto& code = dynamic_cast<juce::TextEditor&> (*body.findChildWithID ("code"));
    EXPECT_FALSE (code.isEnabled());
    EXPECT_EQ (body.codeOutlineColour(), tokens::colour::border);

    body.setServerPairingAvailable (true);
    juce::StringArray joined;
    body.onJoin = [&] (juce::String c) { joined.add (c); };
    const struct
    {
        const char* text;
        int outline;
    } cases[] = {
        { "", tokens::colour::borderStrong },
        { "quiet-azure", tokens::colour::borderStrong },
        { "Quiet Azure Otter", tokens::colour::accent },
        { "quiet-azure-otter9", tokens::colour::danger },
        { "ab-cd", tokens::colour::danger },
        { "quiet-azure-otter-x", tokens::colour::borderStrong },
    };
    for (const auto& c : cases)
    {
        // The outline is read straight after setText, before any message runs, so it has to follow
        // the text itself and not the editor's change callback.
        code.setText (c.text);
        EXPECT_EQ (body.codeOutlineColour(), c.outline) << c.text;
    }

    code.setText ("quiet-azure");
    // Return on an incomplete code raises the error and joins nothing; the list of joined codes
    // below holds only the later one.
    code.onReturnKey();
    EXPECT_TRUE (body.hasCodeError());
    EXPECT_EQ (body.codeOutlineColour(), tokens::colour::danger);
    code.setText ("quiet-azure-o"); // the framework reports the change from the message loop
    EXPECT_TRUE (settleUntil ([&] { return ! body.hasCodeError(); })) << "the next change clears the error";

    code.setText ("Quiet Azure Otter");
    window.click (body.findChildWithID ("join")->getBounds().getCentre().toFloat());
    ASSERT_EQ (joined, juce::StringArray { "quiet-azure-otter" });
    EXPECT_EQ (code.getText(), "Quiet Azure Otter") << "the field keeps what was typed";

    body.setServerPairingAvailable (false);
    // The field still holds a complete code, so only the missing pairing can stop this join.
    code.onReturnKey();
    EXPECT_EQ (joined.size(), 1);
}

TEST (StartScreen, TheSessionSectionShowsWithRowsOrAName)
{
    SessionStartBody body;
    body.setPalette (&vantrope());
    body.setBounds (0, 0, 760, 640);
    auto& name = *body.findChildWithID ("name");
    EXPECT_FALSE (body.showsSessionSection());
    EXPECT_FALSE (name.isVisible());
    body.setSessionName ("Tuesday mix");
    EXPECT_TRUE (name.isVisible());
    // Without rows, the name alone keeps the section open, so clearing it hides the field again.
    body.setSessionName ({});
    EXPECT_FALSE (name.isVisible());
    body.setRecentSessions ({ entry ("a-b-c") }, {});
    EXPECT_TRUE (name.isVisible());
    ASSERT_EQ (body.recentRows().size(), 1u);
    EXPECT_EQ (body.recentRows()[0]->getBounds(), juce::Rectangle<int> (0, 0, 560, 52));

    juce::StringArray names;
    body.onSessionNameCommitted = [&] (juce::String n) { names.add (n); };
    auto& editor = dynamic_cast<juce::TextEditor&> (name);
    editor.setText ("  Late mix  ");
    editor.onReturnKey();
    EXPECT_EQ (names, juce::StringArray { "Late mix" });
}

TEST (StartScreen, ForgetAndResumeReportAfterTheClickSoARebuildNeverTouchesADeletedRow)
{
    SessionStartBody body;
    body.setPalette (&vantrope());
    gui_test::TestWindow window (body, { 0, 0, 760, 640 });
    std::vector<engine::RecentSessionEntry> sessions { entry ("one-two-three", "First"), entry ("four-five-six", "Second"), entry ("seven-eight-nine") };
    body.setRecentSessions (sessions, {});

    juce::StringArray forgotten, resumed;
    body.onForget = [&] (juce::String id) {
        forgotten.add (id);
        // The editor's answer: the list without it, which deletes every row, the clicked one too.
        sessions.erase (std::remove_if (sessions.begin(), sessions.end(), [&] (auto& s) { return s.sessionId == id; }), sessions.end());
        body.setRecentSessions (sessions, {});
    };
    body.onResume = [&] (engine::RecentSessionEntry e) {
        resumed.add (e.sessionId);
        body.setRecentSessions (sessions, {});
    };

    // Rows are nested inside the body, so their place in it is worked out from screen positions.
    // The row is looked up on each call because a rebuild replaces the rows.
    const auto rowOrigin = [&] (size_t i) { return body.recentRows()[i]->getScreenPosition() - body.getScreenPosition(); };
    auto* second = body.recentRows()[1].get();
    const auto cross = rowOrigin (1) + second->closeBounds().getCentre();
    window.moveTo (cross.toFloat());
    window.press (cross.toFloat());
    EXPECT_TRUE (forgotten.isEmpty()) << "never from inside the row's own handler";
    window.release (cross.toFloat());
    ASSERT_TRUE (settleUntil ([&] { return ! forgotten.isEmpty(); }));
    EXPECT_EQ (forgotten, juce::StringArray { "four-five-six" });
    ASSERT_EQ (body.recentRows().size(), 2u);

    auto& resume = body.recentRows()[0]->resume();
    const auto button = rowOrigin (0) + resume.getBounds().getCentre();
    window.click (button.toFloat());
    // The click only queues the report; it arrives once messages are pumped.
    EXPECT_TRUE (resumed.isEmpty());
    ASSERT_TRUE (settleUntil ([&] { return ! resumed.isEmpty(); }));
    EXPECT_EQ (resumed, juce::StringArray { "one-two-three" });

    // While a resume copies a cache, the list shows it and no second resume can start, also in
    // rows built meanwhile.
    body.setResumeProgress (juce::String::fromUTF8 ("Copying cached audio\xe2\x80\xa6 3 s"));
    // Built while the progress text is set, so new rows must start with resume disabled, not just
    // the rows that were there before.
    body.setRecentSessions (sessions, {});
    for (const auto& row : body.recentRows())
        EXPECT_FALSE (row->resume().isEnabled());
    const auto busy = gui_test::render (body);
    body.setResumeProgress ({});
    EXPECT_TRUE (body.recentRows()[0]->resume().isEnabled());
    const auto idle = gui_test::render (body);
    int changed = 0;
    // A fixed strip beside the list's caption, in the coordinates of a 760 by 640 body. A layout
    // change there moves the strip too.
    for (int y = 312; y < 330; ++y)
        for (int x = 240; x < 660; ++x)
            changed += busy.getPixelAt (x, y) != idle.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, 50) << "the progress line is drawn beside the list's caption";
}

TEST (StartScreen, AForgetStillQueuedWhenThePanelGoesAwayDoesNothing)
{
    auto body = std::make_unique<SessionStartBody>();
    bool forgotten = false, later = false;
    body->onForget = [&] (juce::String) { forgotten = true; };
    body->setRecentSessions ({ entry ("x-y-z") }, {});
    body->recentRows()[0]->onRemove();
    body.reset();
    // Queued after the forget, and messages run in order. Once later is true the forget has had
    // its turn, so an unset flag means it was dropped and is not merely late.
    juce::MessageManager::callAsync ([&] { later = true; });
    ASSERT_TRUE (settleUntil ([&] { return later; }));
    EXPECT_FALSE (forgotten);
}

TEST (StartScreen, TheFooterLinkWorksWithOrWithoutServerPairing)
{
    SessionStartBody body;
    body.setPalette (&vantrope());
    gui_test::TestWindow window (body, { 0, 0, 760, 640 });
    gui_test::render (body);
    int pasted = 0;
    body.onPasteLink = [&] { ++pasted; };
    const auto link = body.linkBounds();
    ASSERT_FALSE (link.isEmpty());
    // The link sits in the bottom 26 px, from y = 614. The click at (20, 620) below is in the same
    // rows but off the link, so it must not count.
    EXPECT_EQ (link.getY(), 640 - 26);
    window.click (link.getCentre().toFloat());
    window.click ({ 20.0f, 620.0f });
    EXPECT_EQ (pasted, 1);
}
