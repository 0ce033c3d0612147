// The pairing flows' rules without a window: what each pairing-service error does for a joiner and
// for a host, the LAN request tracker, the same-peer question, the relay refusal, the watched
// attempt, the notices' texts, and the IP notice on real settings files.
#include <ui/editor/BrokerErrorReport.h>
#include <ui/editor/IpExposureNotice.h>
#include <ui/editor/LanRequestTracker.h>
#include <ui/editor/PairAttemptWatch.h>
#include <ui/editor/PairingNotices.h>
#include <ui/editor/SamePeerPrompt.h>

#include <ui/panels/pairing/PairPopoverModel.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

namespace
{
using namespace gantrook::rewrite;
namespace pair = shell::pair;
using E = engine::BrokerError;
using R = BrokerErrorReport;

// Runs each error through brokerErrorReport twice, once per role, because the same error leads to
// different outcomes. In the table every joiner row ends the watched attempt, while among the host
// rows only Aborted does; a host who hits NetworkError, for instance, keeps both the page and the
// attempt.
TEST (BrokerErrorReport, EveryErrorForAJoinerAndForAHost)
{
    // Stands for an empty optional on both sides of the comparison: the loop reads the report with
    // value_or (none), so -1 must not become a real panel mode or code status, or the two cases
    // would look alike.
    constexpr int none = -1;
    const char* const couldNot = "Couldn't pair";
    const char* const unreachable = "Can't reach the pairing service";
    const struct
    {
        E error;
        bool joining;
        int mode;        // none: the panel keeps its page
        bool ends;       // the watched attempt ends
        // An empty title means the report must carry no toast at all. The two Aborted rows use
        // this, and their action and kind columns are then never compared.
        const char* title;
        const char* action;
        int kind;
        // Two separate optionals, and no row expects both. The first is set only for a host whose
        // code expired; the second only for a host, for the service errors, PayloadTooLarge and
        // the cast value 99.
        int codeStatus, codeStatusWhenNoCode;
        // True in one row only, the host's CodeExpired, which is also the one row that sets
        // codeLapsed.
        bool clearsCode;
    } cases[] = {
        { E::Aborted, true, none, true, "", "", 0, none, none, false },
        { E::Aborted, false, none, true, "", "", 0, none, none, false },
        { E::CodeInvalid, true, pair::joiningInvalid, true, couldNot, "Try again", 3, none, none, false },
        { E::CodeInvalid, false, none, false, couldNot, "", 3, none, none, false },
        { E::CodeNotFound, true, pair::joiningInvalid, true, couldNot, "Try again", 3, none, none, false },
        { E::CodeNotFound, false, none, false, couldNot, "", 3, none, none, false },
        { E::CodeAlreadyUsed, true, pair::joiningInvalid, true, couldNot, "Try again", 3, none, none, false },
        { E::CodeAlreadyUsed, false, none, false, couldNot, "", 3, none, none, false },
        { E::CodeExpired, true, pair::joiningInvalid, true, couldNot, "Try again", 3, none, none, false },
        { E::CodeExpired, false, none, false, "Invite expired", "Send a new code", 0, pair::codeLapsed, none, true },
        { E::NotConfigured, true, pair::paste, true, unreachable, "Open paste-link", 3, none, none, false },
        { E::NotConfigured, false, none, false, unreachable, "", 3, none, pair::codeUnavailable, false },
        { E::NetworkError, true, pair::paste, true, unreachable, "Open paste-link", 3, none, none, false },
        { E::NetworkError, false, none, false, unreachable, "", 3, none, pair::codeUnavailable, false },
        { E::ServerError, true, pair::paste, true, unreachable, "Open paste-link", 3, none, none, false },
        { E::ServerError, false, none, false, unreachable, "", 3, none, pair::codeUnavailable, false },
        { E::RateLimited, true, pair::paste, true, unreachable, "Open paste-link", 3, none, none, false },
        { E::RateLimited, false, none, false, unreachable, "", 3, none, pair::codeUnavailable, false },
        { E::MalformedResponse, true, pair::paste, true, unreachable, "Open paste-link", 3, none, none, false },
        { E::MalformedResponse, false, none, false, unreachable, "", 3, none, pair::codeUnavailable, false },
        { E::ProtocolMismatch, true, pair::paste, true, unreachable, "Open paste-link", 3, none, none, false },
        { E::ProtocolMismatch, false, none, false, unreachable, "", 3, none, pair::codeUnavailable, false },
        { E::PayloadTooLarge, true, pair::joiningInvalid, true, couldNot, "Try again", 3, none, none, false },
        { E::PayloadTooLarge, false, none, false, couldNot, "", 3, none, pair::codeUnavailable, false },
        { (E) 99, true, pair::joiningInvalid, true, couldNot, "Try again", 3, none, none, false },
        { (E) 99, false, none, false, couldNot, "", 3, none, pair::codeUnavailable, false },
    };

    // The last two rows cast 99 to the error type to pin the fallback. It must give the same
    // report as PayloadTooLarge in each role, so a joiner lands on joiningInvalid with "Try again"
    // and a host keeps the page.
    for (const auto& c : cases)
    {
        // Names the row by its numeric error and role, so a failure inside the loop can be traced
        // back to one table entry.
        const auto what = juce::String ("error ") + juce::String ((int) c.error) + (c.joining ? " joining" : " hosting");
        const auto report = brokerErrorReport (c.error, c.joining);
        EXPECT_FALSE (report.changesNothing) << what;
        EXPECT_EQ (report.panelMode.value_or (none), c.mode) << what;
        EXPECT_EQ (report.endsWatchedAttempt, c.ends) << what;
        EXPECT_EQ (report.codeStatus.value_or (none), c.codeStatus) << what;
        EXPECT_EQ (report.codeStatusWhenNoCode.value_or (none), c.codeStatusWhenNoCode) << what;
        EXPECT_EQ (report.clearsShareCode, c.clearsCode) << what;
        // Must be an ASSERT that compares presence in both directions: a toast that is missing
        // where a title is expected would otherwise be dereferenced below, and an unexpected one
        // on an Aborted row would slip past the continue.
        ASSERT_EQ (report.toast.has_value(), juce::String (c.title).isNotEmpty()) << what;
        if (! report.toast)
            continue;
        EXPECT_EQ (report.toast->title, c.title) << what;
        EXPECT_EQ (report.toast->actionLabel, c.action) << what;
        EXPECT_EQ (report.toast->kind, c.kind) << what;
        // These two values hold for every toast in the table, so they are checked here as
        // constants instead of taking up columns.
        EXPECT_FALSE (report.toast->sticky) << what;
        EXPECT_EQ (report.toast->avatarColour, -1) << what;
    }

    // None differs from Aborted, which also shows no toast but still ends the attempt and reports
    // changesNothing as false. Here nothing may change in either role.
    for (const bool joining : { true, false })
    {
        const auto nothing = brokerErrorReport (E::None, joining);
        EXPECT_TRUE (nothing.changesNothing);
        EXPECT_FALSE (nothing.endsWatchedAttempt);
        EXPECT_FALSE (nothing.toast.has_value());
    }

    // The bodies that say what to do next, and the actions behind the labels.
    EXPECT_EQ (brokerErrorReport (E::CodeInvalid, true).toast->body,
               "That code doesn't look right. Codes are three words, like quiet-azure-otter.");
    EXPECT_EQ (brokerErrorReport (E::CodeNotFound, false).toast->body,
               "No session is waiting on that code. Check it, or ask for a fresh one.");
    EXPECT_EQ (brokerErrorReport (E::CodeAlreadyUsed, true).toast->body,
               "Someone already joined with that code. Ask the host for a fresh one.");
    EXPECT_EQ (brokerErrorReport (E::CodeExpired, true).toast->body, "That code is no longer active. Ask the host for a new one.");
    EXPECT_EQ (brokerErrorReport (E::CodeExpired, false).toast->body, "If someone else needs to join, send them a new code.");
    // RateLimited stands here for the errors whose joiner rows move to the paste page; the body
    // explains that move, which the table's title alone does not.
    EXPECT_EQ (brokerErrorReport (E::RateLimited, true).toast->body,
               "Connecting you with paste-link instead. The manual, always-works path.");
    EXPECT_EQ (brokerErrorReport (E::PayloadTooLarge, true).toast->body,
               "Something went wrong talking to the pairing service. Try again, or use the paste-link path.");
    // The label and the action behind it are separate fields. The table checks only the label, so
    // these lines check that a button does what its text says, and that a host's toast with an
    // empty label carries noAction.
    EXPECT_EQ (brokerErrorReport (E::RateLimited, true).action, R::openPasteLink);
    EXPECT_EQ (brokerErrorReport (E::CodeExpired, true).action, R::tryAgain);
    EXPECT_EQ (brokerErrorReport (E::CodeExpired, false).action, R::sendNewCode);
    EXPECT_EQ (brokerErrorReport (E::ServerError, false).action, R::noAction);
    // The stand-alone toast has to open with the same title as the one the service errors give in
    // the table, so the user sees one wording for one problem.
    EXPECT_EQ (pairingServiceUnreachableToast().title, "Can't reach the pairing service");
}

// Follows the tracker's protocol: add a request, show its toast, then hand the toast's id back
// through setNewestToast. Only that last call lets a later add, take or end return the id of the
// toast to remove.
TEST (LanRequestTracker, RequestsTheirToastsAndEndReports)
{
    LanRequestTracker tracker;

    // Id 0 means "no request". It must ask nothing and leave no entry, and newest() returns the
    // same 0 when no request is live.
    const auto nothing = tracker.add (0);
    EXPECT_FALSE (nothing.showRequest);
    EXPECT_EQ (tracker.liveCount(), 0u);

    // The same request reported twice: its first question goes quietly, one entry stays.
    auto first = tracker.add (7);
    EXPECT_TRUE (first.showRequest);
    // A first report has no earlier toast, and -1 says so. Toast ids and request ids thus use
    // different "none" values: -1 for toasts, 0 for requests.
    EXPECT_EQ (first.previousToast, -1);
    tracker.setNewestToast (41);
    const auto again = tracker.add (7);
    // The repeat hands back 41 so the caller can take the old question down before showing the new
    // one; without it two toasts would ask about one request.
    EXPECT_EQ (again.previousToast, 41);
    EXPECT_TRUE (again.showRequest);
    EXPECT_EQ (tracker.liveCount(), 1u);
    // 42 replaces 41 on the same entry, which is why the end report below must return 42.
    tracker.setNewestToast (42);
    EXPECT_EQ (tracker.newest(), 7u);

    // Ended: its toast goes and the user hears it once; a late duplicate report is quiet.
    const auto ended = tracker.end (7);
    EXPECT_TRUE (ended.showEnded);
    EXPECT_EQ (ended.previousToast, 42);
    EXPECT_FALSE (tracker.isLive (7));
    const auto duplicate = tracker.end (7);
    // The tracker remembers ended ids, so a second report for 7 neither shows a notice nor names a
    // toast, although 42 was handed out just before.
    EXPECT_FALSE (duplicate.showEnded);
    EXPECT_EQ (duplicate.previousToast, -1);
    EXPECT_FALSE (tracker.end (0).showEnded);

    // A request the user already answered: the end report has no toast to take away.
    tracker.add (8);
    tracker.setNewestToast (50);
    // Taking a request hands over its toast id once. The second call finds nothing left and
    // returns -1, so an answer cannot be acted on twice.
    EXPECT_EQ (tracker.take (8), 50);
    EXPECT_EQ (tracker.take (8), -1);
    const auto answeredThenEnded = tracker.end (8);
    // An answered request was taken but not ended, so its end is still news to the user; only the
    // toast id is gone.
    EXPECT_TRUE (answeredThenEnded.showEnded);
    EXPECT_EQ (answeredThenEnded.previousToast, -1);
    // Request 7 has ended and 8 was taken, so no live request is left to be the newest.
    EXPECT_EQ (tracker.newest(), 0u);
}

// The tracker holds eight live requests. A ninth pushes out the oldest and reports both its
// request id and its toast id, since the caller needs the first to decline it and the second to
// remove the question.
TEST (LanRequestTracker, TheNinthRequestDeclinesTheOldestAndTakesItsToastAway)
{
    LanRequestTracker tracker;
    for (std::uint64_t id = 1; id <= 8; ++id)
    {
        // The first eight must evict nothing, which shows that the limit is eight and not seven.
        const auto state = tracker.add (id);
        EXPECT_EQ (state.evictedRequest, 0u);
        // Each toast id is its request id plus 100, so the eviction below can be checked exactly:
        // request 1 must come back with toast 101 and not with its own id or a neighbour's toast.
        tracker.setNewestToast ((int) id + 100);
    }

    const auto ninth = tracker.add (9);
    EXPECT_TRUE (ninth.showRequest);
    EXPECT_EQ (ninth.evictedRequest, 1u);
    EXPECT_EQ (ninth.evictedToast, 101);
    // One in and one out keeps the count at eight; the next two lines check that 1 left and 2
    // stayed.
    EXPECT_EQ (tracker.liveCount(), 8u);
    EXPECT_FALSE (tracker.isLive (1));
    EXPECT_TRUE (tracker.isLive (2));

    // The service's end report for the request the editor declined tells the user nothing new.
    EXPECT_FALSE (tracker.end (1).showEnded);
}

// None of these ids was ever added, so this also shows that an end report for an unknown request
// is told to the user once. The memory of ended ids is bounded, and the oldest goes first.
TEST (LanRequestTracker, TheEndedListKeepsTheLastSixteen)
{
    LanRequestTracker tracker;
    // Seventeen ends overflow the list by one: 1 drops out, and 2 to 17 are the sixteen that
    // remain.
    for (std::uint64_t id = 1; id <= 17; ++id)
        EXPECT_TRUE (tracker.end (id).showEnded);
    // These checks come before the last end (1), because a further end report can change the list
    // they look at.
    EXPECT_FALSE (tracker.hasEnded (1));
    EXPECT_TRUE (tracker.hasEnded (2));
    EXPECT_TRUE (tracker.hasEnded (17));
    EXPECT_TRUE (tracker.end (1).showEnded) << "forgotten after sixteen newer ends";
}

using Lanes = std::vector<ConnectivityService::PeerLane>;

// Covers two questions on the same lanes. uniqueSlotForPeerName looks for the kept lane of a peer
// whose name is known; samePeerPromptForLanes has no name to go by and asks about the kept lane
// itself. In the lane triples the last value is true for a kept, offline lane and false for a live
// one.
TEST (SamePeerPrompt, TheKeptLaneANewPeerMayBelongTo)
{
    const struct
    {
        const char* what;
        Lanes lanes;
        const char* name;
        // 0 means that no single lane fits: the name is blank, nothing matches, only a live lane
        // matches, or more than one kept lane does.
        std::uint32_t slot;
    } unique[] = {
        { "one offline match, any case", { { 2, "Sam", true } }, " sAM ", 2 },
        { "blank name", { { 2, "Sam", true } }, "  ", 0 },
        { "live lanes never count", { { 2, "Sam", false } }, "Sam", 0 },
        { "names that differ only in case are ambiguous", { { 1, "sam", true }, { 3, "SAM", true } }, "Sam", 0 },
        { "a live namesake leaves the kept one", { { 1, "Sam", false }, { 4, "Sam", true } }, "Sam", 4 },
        { "no match", { { 1, "Ann", true } }, "Sam", 0 },
    };
    // Names are compared trimmed and without case, so " sAM " finds "Sam" in slot 2. The same rule
    // makes "sam" and "SAM" two matches for "Sam", and the function then returns 0 instead of
    // picking one.
    for (const auto& c : unique)
        EXPECT_EQ (uniqueSlotForPeerName (c.lanes, c.name), c.slot) << c.what;

    // The lane must be the only kept one and must have a name. Live peers do not count: Ann live
    // and Bo kept still asks about Bo in slot 2, while two kept lanes give no question.
    const struct
    {
        const char* what;
        Lanes lanes;
        int slot;  // 0: no question
        const char* title;
    } forCode[] = {
        { "nothing kept", {}, 0, "" },
        { "one kept lane, trimmed", { { 3, "  Sam ", true } }, 3, "Is this code from Sam?" },
        { "two kept lanes differing in case", { { 1, "sam", true }, { 2, "Sam", true } }, 0, "" },
        { "one live peer only", { { 1, "Ann", false } }, 0, "" },
        { "a live peer and a kept lane", { { 1, "Ann", false }, { 2, "Bo", true } }, 2, "Is this code from Bo?" },
        { "an unnamed kept lane", { { 1, "  ", true } }, 0, "" },
    };
    for (const auto& c : forCode)
    {
        const auto prompt = shell::samePeerPromptForLanes (c.lanes);
        EXPECT_EQ (prompt.slot, c.slot) << c.what;
        // active is an int flag, not a bool, and must agree with the slot: 1 exactly when there is
        // a lane to ask about.
        EXPECT_EQ (prompt.active, c.slot != 0 ? 1 : 0) << c.what;
        EXPECT_EQ (prompt.title, c.title) << c.what;
    }

    // Called directly with false as the last argument, the prompt speaks of the person ("the same
    // Sam as before"), where the lanes above led to a question about a code. The padded name must
    // be trimmed in the title, the body and the button.
    const auto lan = shell::makeSamePeerPrompt (4, " Sam ", false);
    EXPECT_EQ (lan.active, 1);
    EXPECT_EQ (lan.title, "Is this the same Sam as before?");
    EXPECT_EQ (lan.body, "A lane named Sam is already here with the audio you received from them. Put them back in it, or add "
                         "this person as a new collaborator.");
    EXPECT_EQ (lan.joinLabel, "Join as Sam");
    EXPECT_EQ (lan.addNewLabel, "Add as new");

    // Slot 0 and a blank name each suffice to cancel the prompt, whatever the other arguments are.
    // All texts must then be empty too, so no stale wording stays behind an inactive prompt.
    for (const auto& empty : { shell::makeSamePeerPrompt (0, "Sam", true), shell::makeSamePeerPrompt (2, " ", false) })
    {
        EXPECT_EQ (empty.active, 0);
        EXPECT_EQ (empty.slot, 0);
        EXPECT_TRUE (empty.title.isEmpty() && empty.body.isEmpty() && empty.joinLabel.isEmpty() && empty.addNewLabel.isEmpty());
    }
}

// The device count in the title comes from the labels when there are some, and from the limit
// otherwise. One label with a limit of 5 gives "another of your devices", two labels with a limit
// of 1 give "2 of your devices", and no labels with a limit of 3 give "3 of your devices". A limit
// of 1 or the negative one falls back to "another".
TEST (RelayRefusal, TitlesCountTheDevicesAndBodiesNameThem)
{
    // The two fixed parts of each body. The cases add the device names between them and the
    // closing words after them, which are "one of them" with labels and "one of your other
    // devices" without.
    const juce::String lead = "Vantrope can help a connection along when a network will not let two computers reach each other, and "
                              "it can only do that on a limited number of your devices at once. Right now that help is in use by ";
    const juce::String tail = "Most networks connect fine without it. If this session will not connect, quit Vantrope on ";
    const struct
    {
        const char* what;
        int max;
        juce::StringArray labels;
        const char* title;
        juce::String body;
    } cases[] = {
        { "no labels, one allowed", 1, {}, "Vantrope is already running on another of your devices",
          lead + "your other devices. " + tail + "one of your other devices and try again." },
        { "no labels, three allowed", 3, {}, "Vantrope is already running on 3 of your devices",
          lead + "your other devices. " + tail + "one of your other devices and try again." },
        { "a negative limit", -4, {}, "Vantrope is already running on another of your devices",
          lead + "your other devices. " + tail + "one of your other devices and try again." },
        { "one label", 5, { "Studio" }, "Vantrope is already running on another of your devices",
          lead + "Studio. " + tail + "one of them and try again." },
        { "two labels", 1, { "Studio", "Laptop" }, "Vantrope is already running on 2 of your devices",
          lead + "Studio and Laptop. " + tail + "one of them and try again." },
        { "three labels", 1, { "Studio", "Laptop", "Den" }, "Vantrope is already running on 3 of your devices",
          lead + "Studio, Laptop and Den. " + tail + "one of them and try again." },
    };
    for (const auto& c : cases)
    {
        // Built afresh for each row, so labels from one case cannot leak into the next.
        engine::RelayBlock block;
        block.kind = engine::RelayBlock::TooManyRelays;
        block.maxConcurrentRelays = c.max;
        block.relayHolders = c.labels;
        const auto text = shell::describeRelayBlock (block);
        EXPECT_EQ (text.title, c.title) << c.what;
        EXPECT_EQ (text.body, c.body) << c.what;

        // The same block must also give a toast. It stays until dismissed and has no button, since
        // the remedy in the text is to quit the program on another device.
        const auto toast = pairingNotices::relayRefusal (block);
        ASSERT_TRUE (toast.has_value()) << c.what;
        EXPECT_TRUE (toast->sticky);
        EXPECT_EQ (toast->kind, widgets::GKToast::warning);
        EXPECT_TRUE (toast->actionLabel.isEmpty());
    }

    // The labels are filled in on purpose: the toast must depend on the kind alone, so a block of
    // another kind stays silent even when it lists devices.
    for (const auto kind : { engine::RelayBlock::NoRelay, engine::RelayBlock::Unauthorised, engine::RelayBlock::QuotaExhausted })
    {
        engine::RelayBlock block;
        block.kind = kind;
        block.relayHolders = { "Studio", "Laptop" };
        EXPECT_FALSE (pairingNotices::relayRefusal (block).has_value()) << kind;
    }
}

// The watch remembers which slots were live when the attempt began, and refresh compares the
// current set with it. It returns the page the panel should show, and ends the attempt once a slot
// outside the remembered set is live.
TEST (PairAttemptWatch, AttemptsEndWhenANewSlotGoesLive)
{
    // One bit per peer slot, with slot n at bit n - 1.
    constexpr LiveSlotSet slot1 = 1u << 0, slot2 = 1u << 1;
    PairAttemptWatch watch;

    // No attempt: a connecting page falls back by the live count; other pages stay.
    EXPECT_EQ (watch.refresh (slot1, 1, pair::connecting), pair::paired);
    EXPECT_EQ (watch.refresh (0, 0, pair::connecting), pair::solo);
    EXPECT_EQ (watch.refresh (slot1, 1, pair::paste), pair::paste);

    // An attempt begun while peer 1 was live waits while only peer 1 is live.
    const auto first = watch.watch (PairAttemptWatch::codeJoin, slot1);
    // Tokens are never 0 for a running attempt, because current() returns 0 when there is none.
    EXPECT_NE (first, 0u);
    EXPECT_TRUE (watch.isCodeJoin());
    // Although one peer is live, it was already in the starting set, so the page stays on
    // connecting; without an attempt the same arguments gave paired above.
    EXPECT_EQ (watch.refresh (slot1, 1, pair::connecting), pair::connecting);
    EXPECT_TRUE (watch.isWatching());
    // The bit of slot 2 is not in the starting set, so this one call both moves the page to paired
    // and ends the attempt.
    EXPECT_EQ (watch.refresh (slot1 | slot2, 2, pair::connecting), pair::paired);
    EXPECT_FALSE (watch.isWatching());

    // A new attempt replaces the earlier one and takes a new token; a pasted reply is no code join.
    watch.watch (PairAttemptWatch::codeJoin, 0);
    const auto second = watch.watch (PairAttemptWatch::pastedReply, 0);
    // Two attempts have begun since first, and each takes a higher token. The second is therefore
    // at least first + 2, which shows that the replaced attempt used up a token of its own.
    EXPECT_GT (second, first + 1);
    EXPECT_FALSE (watch.isCodeJoin());
    watch.end();
    EXPECT_EQ (watch.current(), 0u);

    // Only the connecting page is replaced when an attempt ends: one live peer leads to paired and
    // none to solo. A page such as invited is left as it is.
    EXPECT_EQ (PairAttemptWatch::modeAfterEnd (pair::connecting, 1), pair::paired);
    EXPECT_EQ (PairAttemptWatch::modeAfterEnd (pair::connecting, 0), pair::solo);
    EXPECT_EQ (PairAttemptWatch::modeAfterEnd (pair::invited, 0), pair::invited);
}

// Each row gives the panel's page before and after the refresh made in the same call. Both are
// needed: connecting to paired means the wait has just ended and the panel closes, while paired to
// paired means the user is already looking at the roster.
TEST (PairAttemptWatch, APeerConnectingClosesThePanelOnlyWhenItWasWaiting)
{
    const struct
    {
        int before, after;
        int mode;  // -1: unchanged
        bool closes;
    } cases[] = {
        { pair::connecting, pair::paired, -1, true },       // the tick saw the peer within the call
        { pair::connecting, pair::connecting, -1, false },  // another attempt still runs
        { pair::paired, pair::paired, -1, false },          // a tick saw the peer first: the roster stays
        { pair::invited, pair::invited, pair::paired, true },
        { pair::solo, pair::solo, pair::paired, true },
        { pair::paste, pair::paste, pair::paired, true },
        { pair::lanBrowse, pair::lanBrowse, pair::paired, true },
        { pair::joiningInvalid, pair::joiningInvalid, pair::paired, true },
        { pair::joining, pair::joining, pair::paired, true },
        { pair::relayRequired, pair::relayRequired, -1, false },
    };
    // An empty mode leaves the page alone, which matters in the first row: refresh has already set
    // paired, so the panel closes with no further page change.
    for (const auto& c : cases)
    {
        const auto outcome = afterPeerConnected (c.before, c.after);
        EXPECT_EQ (outcome.mode.value_or (-1), c.mode) << c.before << " -> " << c.after;
        EXPECT_EQ (outcome.closePanel, c.closes) << c.before << " -> " << c.after;
    }
}

// The texts must read well with and without a name, as both the name and the address may be empty.
TEST (PairingNotices, LanRequestsAndDialOutcomes)
{
    const auto asked = pairingNotices::lanPairRequest ("Bea", "10.77.0.2");
    EXPECT_EQ (asked.title, "Bea wants to pair");
    EXPECT_EQ (asked.body, "They are on your Wi-Fi at 10.77.0.2. Pair to mix together.");
    EXPECT_EQ (asked.actionLabel, "Pair");
    EXPECT_EQ (asked.avatarName, "Bea");
    EXPECT_TRUE (asked.sticky);
    EXPECT_EQ (asked.kind, widgets::GKToast::accent);
    // With both arguments empty the title uses a generic person, and the body drops " at " along
    // with the address, so no gap is left in the sentence.
    const auto anonymous = pairingNotices::lanPairRequest ({}, {});
    EXPECT_EQ (anonymous.title, "A nearby collaborator wants to pair");
    EXPECT_EQ (anonymous.body, "They are on your Wi-Fi. Pair to mix together.");

    EXPECT_EQ (pairingNotices::lanPairRequestEnded ("Bea").title, "Bea's pairing request is no longer open");
    EXPECT_EQ (pairingNotices::lanPairRequestEnded ({}).title, "That pairing request is no longer open");
    EXPECT_FALSE (pairingNotices::lanPairRequestEnded ("Bea").sticky);

    using O = pairingNotices::LanDialOutcome;
    const struct
    {
        O outcome;
        const char* named;
        const char* unnamed;
        int kind;
        // False for alreadyConnecting only: that dial is still under way, so its mark has to stay,
        // while every other outcome here settles the dial.
        bool clears;
    } dials[] = {
        { O::timedOut, "Couldn't reach Bea", "Couldn't reach that peer", 3, true },
        { O::stopped, "Stopped connecting to Bea", "Stopped connecting to that peer", 0, true },
        { O::refused, "Couldn't start a connection with Bea", "Couldn't start a connection with that peer", 3, true },
        { O::alreadyInSession, "Bea is already in your session", "That peer is already in your session", 0, true },
        { O::alreadyConnecting, "Already connecting to Bea", "Already connecting to that peer", 0, false },
        { O::declined, "Bea declined", "That peer declined", 0, true },
    };
    for (const auto& d : dials)
    {
        const auto named = pairingNotices::lanDialNotice (d.outcome, "Bea");
        EXPECT_EQ (named.toast.title, d.named);
        EXPECT_EQ (named.toast.kind, d.kind) << d.named;
        EXPECT_EQ (named.clearsDialMark, d.clears) << d.named;
        EXPECT_TRUE (named.toast.actionLabel.isEmpty()) << d.named;
        // The same outcome without a name; only the title is compared, since kind and mark were
        // checked on the named notice.
        EXPECT_EQ (pairingNotices::lanDialNotice (d.outcome, {}).toast.title, d.unnamed);
    }
}

TEST (PairingNotices, LimitsReconnectsAndPasteHints)
{
    EXPECT_EQ (pairingNotices::sessionFull().body, "This session already has 5 collaborators. Ask someone to leave before joining.");
    EXPECT_EQ (pairingNotices::peerUnreachable().kind, widgets::GKToast::error);

    // Three failures within ten seconds give one notice; the window then opens again.
    pairingNotices::UnreachableThrottle throttle;
    // Times are in milliseconds. The window runs from the last admitted notice, at 1000, so 10999
    // is still inside it and 11000 is exactly ten seconds later. Refused calls must not extend it:
    // counted from the refusal at 10999, the call at 11000 would be refused as well.
    EXPECT_TRUE (throttle.admit (1000));
    EXPECT_FALSE (throttle.admit (4000));
    EXPECT_FALSE (throttle.admit (10999));
    EXPECT_TRUE (throttle.admit (11000));

    const auto admit = pairingNotices::admitJoiner();
    EXPECT_TRUE (admit.sticky);
    EXPECT_EQ (admit.actionLabel, "Admit");
    EXPECT_EQ (admit.title, "Someone is joining your session");

    // Asked again only for a joiner still held, after a push-out, and only where it fits.
    const struct
    {
        bool held, shown, pushedOut;
        int live;
        bool again;
    } asks[] = {
        { true, false, true, 4, true },  { true, false, true, 5, false }, { true, true, true, 0, false },
        { true, false, false, 0, false }, { false, false, true, 0, false },
    };
    // All conditions must hold together. With a joiner held, no question showing and a push-out
    // behind it, 4 live peers give a new question and 5 do not, which matches the limit in the
    // sessionFull text. Each of the last three rows breaks one of the other conditions.
    for (const auto& a : asks)
        EXPECT_EQ (pairingNotices::shouldAskAdmitAgain (a.held, a.shown, a.pushedOut, a.live), a.again);

    EXPECT_EQ (pairingNotices::reconnecting ("").title, juce::String::fromUTF8 ("Reconnecting to your collaborator\xe2\x80\xa6"));
    EXPECT_EQ (pairingNotices::reconnecting ("Bea").title, juce::String::fromUTF8 ("Reconnecting to Bea\xe2\x80\xa6"));
    // The flag picks the wording: true tells the user to create a link now, false says the old
    // lane is still finishing.
    EXPECT_TRUE (pairingNotices::reinviteHint ("", true).startsWith ("Re-inviting  - create a link for them"));
    EXPECT_TRUE (pairingNotices::reinviteHint ("Bea", false).startsWith ("Re-inviting Bea - but their lane is still finishing"));
    // The argument order matters: the lane's earlier name comes first and the new peer second, and
    // the title puts them the other way round.
    EXPECT_EQ (pairingNotices::reinvitedLaneRenamed ("Bea", "Cy").title, "Cy is on Bea's lane");

    using F = engine::PasteAnswerFailure;
    EXPECT_TRUE (pairingNotices::pasteAnswerFailureHint (F::noOfferWaiting)->startsWith ("No connection link is waiting"));
    EXPECT_TRUE (pairingNotices::pasteAnswerFailureHint (F::linkGone)->startsWith ("That connection link is no longer active"));
    EXPECT_TRUE (pairingNotices::pasteAnswerFailureHint (F::refusedByTransport)->startsWith ("That reply could not be used"));
    EXPECT_EQ (*pairingNotices::pasteAnswerFailureHint (F::alreadyConnected), "You're already connected. You can close this window.");
    // A value outside the cases above gives no hint, so callers must check the optional before
    // using it; the lines above dereference it only because those failures each have a text.
    EXPECT_FALSE (pairingNotices::pasteAnswerFailureHint ((F) 7).has_value());
}

// The disclosure is tied to the settings file, not to an editor object or a store. The test goes
// from one editor, to two on one store, to a new store on the same file, and last to another file.
TEST (IpExposureNotice, ShownOncePerSettingsFile)
{
    // Declared first so that it is destroyed last, after the stores that use files inside it.
    ScratchFolder folder;
    const auto file = folder / "Vantrope.settings";

    {
        SettingsStore store (file);
        // Both editors share one store, so the flag set by the first must already be visible to
        // the second.
        IpExposureNotice firstEditor (store), secondEditor (store);
        const auto notice = firstEditor.discloseOnce();
        ASSERT_TRUE (notice.has_value());
        EXPECT_EQ (notice->title, "People you collaborate with can see your IP address");
        EXPECT_EQ (notice->kind, widgets::GKToast::warning);
        EXPECT_FALSE (notice->sticky);
        EXPECT_FALSE (firstEditor.discloseOnce().has_value()) << "two connection starts in a row";
        EXPECT_FALSE (secondEditor.discloseOnce().has_value()) << "another editor on the same settings";
        // Read while the store is still alive, which shows that the flag reaches the disk when the
        // notice is given and does not wait for the store's destruction. Another process could
        // otherwise show the notice again.
        EXPECT_TRUE (file.loadFileAsString().contains ("ipExposureDisclosed"));
    }

    // Another process on the same file: already told, and nothing is written.
    SettingsStore later (file);
    // The count is taken after the store has opened, so only writes made by discloseOnce itself
    // would make the comparison below fail.
    const auto writesBefore = later.fileWrites();
    EXPECT_FALSE (IpExposureNotice (later).discloseOnce().has_value());
    EXPECT_EQ (later.fileWrites(), writesBefore);

    // A settings file of its own has not been told.
    SettingsStore elsewhere (folder / "other.settings");
    EXPECT_TRUE (IpExposureNotice (elsewhere).discloseOnce().has_value());
}
} // namespace
