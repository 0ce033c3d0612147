#pragma once

// The one connect attempt the Pair panel watches, and the panel's page as peers go live, as a
// small state machine of plain values.

#include <cstdint>
#include <optional>

namespace gantrook::rewrite
{
/** Live peer slots as bits: bit s - 1 for slot s (1..5). */
using LiveSlotSet = std::uint32_t;

class PairAttemptWatch
{
public:
    enum Kind
    {
        codeJoin = 0,
        pastedReply = 1,
    };

    /** Watches a new attempt, replacing any earlier one; returns its token (never 0). */
    std::uint64_t watch (int kind, LiveSlotSet liveNow);
    void end();

    bool isWatching() const noexcept { return token != 0; }
    std::uint64_t current() const noexcept { return token; }
    int kind() const noexcept { return attemptKind; }
    /** The attempt is a code join: pairing-service errors then speak to a joiner. */
    bool isCodeJoin() const noexcept { return token != 0 && attemptKind == codeJoin; }

    /** One status tick: the attempt succeeds once a slot is live that was not when it began; the
        connecting page (mode 5) then turns to the session peers. With no attempt watched, a
        connecting page falls back by the live peer count. Returns the mode to show. */
    int refresh (LiveSlotSet liveNow, int livePeerCount, int mode);

    /** The page a connecting panel shows once its attempt ended. */
    static int modeAfterEnd (int mode, int livePeerCount);

private:
    std::uint64_t token = 0;
    int attemptKind = 0;
    LiveSlotSet liveAtStart = 0;
    std::uint64_t counter = 1;
};

/** What a newly connected peer does to the Pair panel, from its mode before and after the tick
    the connection triggered. */
struct PeerConnectedOutcome
{
    std::optional<int> mode; // a page to switch to
    bool closePanel = false;
};

PeerConnectedOutcome afterPeerConnected (int modeBefore, int modeAfter);
} // namespace gantrook::rewrite
