/*
 * Runs one peer connection by stacking ICE, DTLS and SCTP on an event loop thread and reporting to
 * the owner on a delivery thread. Connection is a thin handle over a shared Core. Negotiation
 * calls are checked under a lock and their work is posted to the loop in order. A local offer or a
 * remote description creates ICE; once ICE connects, DTLS starts, and once that connects, SCTP
 * does. Closing ends SCTP first, then DTLS and ICE, and the teardown after the loop's end releases
 * all layers and the observer.
 */
#include "Connection.h"

#include "Certificate.h"
#include "DeliveryThread.h"
#include "DtlsTransport.h"
#include "EventLoop.h"
#include "ThreadReaper.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>

namespace rtc::impl
{
namespace
{
using namespace std::chrono_literals;

// Bounds the memory used before DTLS exists. Datagrams past this are dropped, and the peer's
// handshake repeats what goes unanswered.
constexpr size_t maxEarlyDatagrams = 64;
constexpr auto handshakeDeadline = 30s;
constexpr auto shutdownWait = 2s;
constexpr auto relayReleaseWait = 2s;
// Messages read from SCTP but not yet taken by the owner. Past this, SCTP is left unread, its
// receive window closes and the peer's sending slows down to what the owner takes; the loop
// meanwhile goes on answering connectivity checks.
constexpr uint64_t maxUndeliveredBytes = 2 * 1024 * 1024;
// What a message costs beyond its bytes, so that a flood of empty messages is bounded too.
constexpr uint64_t perMessageCost = 64;

// RFC 7983: the first byte of a DTLS record lies in [20, 63].
bool isDtlsRecord (const uint8_t* bytes, size_t size) noexcept
{
    return size > 0 && bytes[0] >= 20 && bytes[0] <= 63;
}

// Clearing the top bit keeps the number within 63 bits, so it also fits a signed 64-bit integer.
std::string randomSessionId()
{
    std::random_device random;
    const auto value = ((uint64_t (random()) << 32) | random()) & 0x7FFFFFFFFFFFFFFFull;
    return std::to_string (value);
}

// One report on its way to the observer. Only the fields of its kind are filled, and dispatch()
// reads the optional ones without a test, so whoever raises an event must set them.
struct Event
{
    enum class Kind
    {
        LocalDescription,
        LocalCandidate,
        State,
        Gathering,
        ChannelIncoming,
        ChannelOpen,
        ChannelClosed,
        ChannelMessage,
        BufferedAmountLow,
    };

    explicit Event (Kind eventKind) : kind (eventKind) {}

    Kind kind;
    ChannelId channel = 0;
    ConnectionState state = ConnectionState::New;
    GatheringState gathering = GatheringState::New;
    std::optional<SessionDescription> description;
    std::optional<CandidateLine> candidate;
    std::optional<Dcep::Open> open;
    std::string mid;
    ChannelMessage message;
};
} // namespace

// The connection's whole state. It is shared because it may outlive its Connection: when the owner
// destroys that from inside a callback, the loop still needs the core to wind down.
class Connection::Core final : public SctpTransport::Listener, public std::enable_shared_from_this<Core>
{
public:
    // A certificate that could not be made stays null here and is reported as a failure when ICE
    // is first needed.
    Core (ConnectionConfig configuration, std::shared_ptr<ConnectionObserver> connectionObserver)
        : config (std::move (configuration)), observer (std::move (connectionObserver)), certificate (Certificate::generate())
    {
    }

    // Separate from construction: the loop's exit task holds the core.
    void start()
    {
        // The delivery thread comes first because the teardown uses it, and the loop comes before
        // the timers because they are built on its context.
        delivery = std::make_unique<DeliveryThread>();
        // The exit task's strong reference keeps the core alive until tearDown() has run.
        loop = std::make_unique<EventLoop> ([self = shared_from_this()] { self->tearDown(); });
        dtlsTimer = std::make_unique<LoopTimer> (loop->context());
        deadlineTimer = std::make_unique<LoopTimer> (loop->context());
        closeTimer = std::make_unique<LoopTimer> (loop->context());
        // SCTP may send from threads other than the loop, so its output reads the DTLS pointer
        // atomically and gives false when DTLS is not there. Its notice of waiting data only posts
        // a drain, which keeps reading on the loop thread.
        sctp = std::make_unique<SctpTransport> (
            *this,
            [this] (const uint8_t* bytes, size_t size) {
                auto* transport = dtlsForSctp.load();
                return transport != nullptr && transport->send (bytes, size);
            },
            [this] { loop->post ([this] { drainSctp(); }); });
    }

    // Any thread -------------------------------------------------------------------------

    // Checked and decided here, under the negotiation lock, so that errors are known
    // at once; the work itself is posted, in order, to the loop. Nothing waits for the
    // loop, so connections may drive each other from their observers.
    std::optional<ChannelId> createChannel (Dcep::Open parameters, std::string& error)
    {
        std::lock_guard lock (negotiationMutex);
        std::shared_lock guard (sctpGuard);
        // closeRequested catches a close asked for by the owner; a null sctp catches a connection
        // that ended by itself and was torn down.
        if (closeRequested || sctp == nullptr)
        {
            error = "connection is closed";
            return std::nullopt;
        }

        const auto id = sctp->addChannel (parameters);
        // The first channel on a fresh connection triggers the offer. The role changes under the
        // lock, so two simultaneous calls cannot both offer, and a side that already took a remote
        // offer makes none.
        const bool makeOffer = role == Role::None;
        if (makeOffer)
            role = Role::Offerer;
        // liveChannels belongs to the loop thread, so the id is entered there, before the offer;
        // if the offer fails, this channel is reported closed too.
        loop->post ([this, id, makeOffer] {
            liveChannels.insert (id);
            if (makeOffer)
                makeLocalOffer();
        });
        return id;
    }

    // Accepts one remote description per connection: an offer while this side has not offered, or
    // an answer once it has. The error text must be empty on entry, because its content decides
    // whether the call is refused.
    bool setRemoteDescription (SessionDescription description, std::string& error)
    {
        std::lock_guard lock (negotiationMutex);
        if (closeRequested)
            error = "connection is closed";
        else if (remoteApplied)
            error = "a remote description is already set";
        else if (description.type == DescriptionType::Offer && role == Role::Offerer)
            error = "a local offer is pending; a remote offer cannot be applied now";
        else if (description.type == DescriptionType::Answer && role != Role::Offerer)
            error = "there is no local offer to answer";
        if (! error.empty())
            return false;

        if (description.type == DescriptionType::Offer)
        {
            role = Role::Answerer;
            // The offer's mid is adopted here, so that later candidates are checked against it.
            mid = description.mid;
        }
        // Set before the work has run, so a candidate added right after this call is accepted; its
        // task is queued behind this one.
        remoteApplied = true;
        loop->post ([this, description] { applyRemoteDescription (description); });
        return true;
    }

    // No candidate means that the peer has no more to send. An empty mid is accepted, any other
    // must match. As above, the error text must come in empty.
    bool addRemoteCandidate (std::optional<CandidateLine> candidate, std::string candidateMid, std::string& error)
    {
        std::lock_guard lock (negotiationMutex);
        if (closeRequested)
            error = "connection is closed";
        else if (! remoteApplied)
            error = "a remote candidate needs the remote description first";
        else if (! candidateMid.empty() && candidateMid != mid)
            error = "remote candidate names an unknown mid " + candidateMid;
        if (! error.empty())
            return false;

        loop->post ([this, candidate] { applyRemoteCandidate (candidate); });
        return true;
    }

    std::optional<SessionDescription> localDescription() const
    {
        std::lock_guard lock (descriptionMutex);
        return local;
    }

    std::optional<SessionDescription> remoteDescription() const
    {
        std::lock_guard lock (descriptionMutex);
        return remote;
    }

    std::optional<std::pair<CandidateLine, CandidateLine>> selectedPair() const
    {
        std::lock_guard lock (descriptionMutex);
        return selected;
    }

    ConnectionState state() const { return currentState.load(); }

    std::string failureReason() const
    {
        std::lock_guard lock (descriptionMutex);
        return lastFailure;
    }
    GatheringState gatheringState() const { return currentGathering.load(); }

    // Keeps the shared lock for the whole call, so the teardown cannot take SCTP away in the
    // middle of it. Afterwards callers get the whenGone value.
    template <typename Result, typename Call>
    Result withSctp (Result whenGone, Call&& call) const
    {
        std::shared_lock lock (sctpGuard);
        return sctp != nullptr ? call (*sctp) : whenGone;
    }

    void closeChannel (ChannelId id)
    {
        loop->post ([this, id] {
            if (sctp != nullptr)
                sctp->closeChannel (id);
        });
    }

    void close()
    {
        {
            std::lock_guard lock (negotiationMutex);
            // Raised before the loop acts, so negotiation calls made after this one are refused at
            // once.
            closeRequested = true;
        }
        loop->post ([this] { beginClose(); });
    }

    /** From the destructor of the owning connection. */
    void release()
    {
        // Joining either thread from itself would never return, so the destructor must not wait
        // here.
        if (delivery->isCurrentThread() || loop->isLoopThread())
        {
            // From one of the owner's own calls: the loop winds the connection down by itself
            // and its thread is adopted once it ends; announced now so that a clean-up that
            // follows waits for it.
            ThreadReaper::expectAdoption();
            // Events still queued are then discarded instead of reaching an observer whose owner
            // is going away.
            observerDetached = true;
            close();
            return;
        }
        // From another thread the destructor waits: the loop's exit task runs the teardown, so the
        // layers are gone when it returns.
        close();
        loop->join();
        delivery->join();
    }

    // SctpTransport::Listener, on the loop thread -------------------------------------------

    void sctpConnected() override { setState (ConnectionState::Connected); }

    void sctpDisconnected (bool failed, const std::string& reason) override
    {
        // The end of the association completes a close already begun. Otherwise an error counts as
        // a failure, and an orderly end by the peer starts a close on this side too.
        if (closeStarted)
            finishClose();
        else if (failed)
            fail (reason);
        else
            beginClose();
    }

    void channelIncoming (ChannelId id, const Dcep::Open& parameters) override
    {
        liveChannels.insert (id);
        Event event (Event::Kind::ChannelIncoming);
        event.channel = id;
        event.open = parameters;
        emit (std::move (event));
    }

    void channelOpen (ChannelId id) override { emitChannelEvent (Event::Kind::ChannelOpen, id); }

    void channelClosed (ChannelId id) override
    {
        // Only an id still in the set is reported, so a channel is announced closed once even if
        // closeLiveChannels() got there first.
        if (liveChannels.erase (id) > 0)
            emitChannelEvent (Event::Kind::ChannelClosed, id);
    }

    void channelMessage (ChannelId id, ChannelMessage&& message) override
    {
        // Counted before posting, so the delivery thread cannot subtract the cost before it was
        // added. An empty message costs 64, so 32768 of them fill the 2 MiB limit.
        const auto cost = message.data.size() + perMessageCost;
        undeliveredBytes += cost;
        Event event (Event::Kind::ChannelMessage);
        event.channel = id;
        event.message = std::move (message);
        emit (std::move (event), cost);
    }

    // Closing reads everything, so that the end of the association is seen.
    bool readyForMessages() override { return closeStarted || undeliveredBytes.load() < maxUndeliveredBytes; }

    void channelBufferedAmountLow (ChannelId id) override { emitChannelEvent (Event::Kind::BufferedAmountLow, id); }

private:
    enum class Role
    {
        None,
        Offerer,
        Answerer,
    };

    // On the delivery thread, in the order raised; a message's cost is given back once the
    // owner has taken it, and SCTP is read again when that reopens room.
    void emit (Event event, uint64_t cost = 0)
    {
        delivery->post ([this, event = std::move (event), cost]() mutable {
            if (! observerDetached && observer != nullptr)
                dispatch (event);
            if (cost == 0)
                return;
            // Only the message that takes the total below the limit asks for a drain. With 2097200
            // waiting and a cost of 1064, 2096136 remain, which is under 2097152, so one drain is
            // posted; the next message posts none.
            if (const auto before = undeliveredBytes.fetch_sub (cost); before >= maxUndeliveredBytes && before - cost < maxUndeliveredBytes)
                loop->post ([this] { drainSctp(); });
        });
    }

    void emitChannelEvent (Event::Kind kind, ChannelId id)
    {
        Event event (kind);
        event.channel = id;
        emit (std::move (event));
    }

    // Runs on the delivery thread. The message is moved out to the observer, so an event can be
    // dispatched only once.
    void dispatch (Event& event)
    {
        auto& target = *observer;
        switch (event.kind)
        {
            case Event::Kind::LocalDescription: target.localDescription (*event.description); break;
            case Event::Kind::LocalCandidate: target.localCandidate (*event.candidate, event.mid); break;
            case Event::Kind::State: target.stateChanged (event.state); break;
            case Event::Kind::Gathering: target.gatheringStateChanged (event.gathering); break;
            case Event::Kind::ChannelIncoming: target.channelIncoming (event.channel, *event.open); break;
            case Event::Kind::ChannelOpen: target.channelOpen (event.channel); break;
            case Event::Kind::ChannelClosed: target.channelClosed (event.channel); break;
            case Event::Kind::ChannelMessage: target.channelMessage (event.channel, std::move (event.message)); break;
            case Event::Kind::BufferedAmountLow: target.channelBufferedAmountLow (event.channel); break;
        }
    }

    void setState (ConnectionState newState)
    {
        // The exchange drops a repeated state, so the observer hears of changes only.
        if (currentState.exchange (newState) == newState)
            return;
        Event event (Event::Kind::State);
        event.state = newState;
        emit (std::move (event));
    }

    void setGathering (GatheringState newState)
    {
        if (currentGathering.exchange (newState) == newState)
            return;
        Event event (Event::Kind::Gathering);
        event.gathering = newState;
        emit (std::move (event));
    }

    // Negotiation -----------------------------------------------------------------------

    void makeLocalOffer()
    {
        std::string error;
        // The offering side takes the controlling ICE role, and ActPass leaves the choice of DTLS
        // role to the answer.
        if (! ensureIce (true, error))
        {
            fail (error);
            return;
        }
        publishLocalDescription (makeLocalDescription (DescriptionType::Offer, SetupRole::ActPass));
    }

    void applyRemoteDescription (const SessionDescription& description)
    {
        if (closeStarted)
            return;

        std::string error;
        bool dtlsClient = false;
        if (description.type == DescriptionType::Offer)
        {
            // An ICE-lite peer never controls.
            if (! ensureIce (description.iceLite, error))
            {
                fail (error);
                return;
            }

            // The answer takes the role the offer leaves open: an active offer makes this side the
            // DTLS server, a passive or actpass one makes it the client.
            dtlsClient = description.setup != SetupRole::Active;
            auto answer = makeLocalDescription (DescriptionType::Answer, dtlsClient ? SetupRole::Active : SetupRole::Passive);
            answer.legacySctpSyntax = description.legacySctpSyntax;
            answer.mid = description.mid;
            // Stored before the answer is published, so an observer handling the answer already
            // finds the remote description.
            storeRemote (description);
            applyRemoteIce (description);
            publishLocalDescription (std::move (answer));
        }
        else
        {
            if (ice == nullptr)
                return; // the offer could not be made; the connection has failed already
            // Only a passive answer makes this side the DTLS client; with any other setup value it
            // waits as server.
            dtlsClient = description.setup == SetupRole::Passive;
            storeRemote (description);
            applyRemoteIce (description);
        }

        setState (ConnectionState::Connecting);
        // Comes after the remote credentials are set, since datagrams kept from before are
        // replayed at once and DTLS may want to reply through ICE.
        if (! setUpDtls (dtlsClient, description.fingerprints, error))
            fail (error);
    }

    void applyRemoteCandidate (const std::optional<CandidateLine>& candidate)
    {
        if (closeStarted || ice == nullptr)
            return;

        std::lock_guard lock (descriptionMutex);
        if (! remote)
            return;
        if (! candidate)
        {
            remote->endOfCandidates = true;
            ice->remoteGatheringDone();
            return;
        }
        // Candidates past the description's limit are ignored without an error.
        if (remote->candidates.size() >= SessionDescription::maxCandidates)
            return;

        remote->candidates.push_back (*candidate);
        // A candidate ICE cannot use (a host name, TCP) is kept in the description but not tried.
        ice->addRemoteCandidate (*candidate);
    }

    void storeRemote (const SessionDescription& description)
    {
        std::lock_guard lock (descriptionMutex);
        remote = description;
    }

    void applyRemoteIce (const SessionDescription& description)
    {
        ice->setRemoteCredentials (description.iceUfrag, description.icePwd);
        for (const auto& candidate : description.candidates)
            ice->addRemoteCandidate (candidate);
        if (description.endOfCandidates)
            ice->remoteGatheringDone();
    }

    // Needs ICE and the certificate, so ensureIce() must have succeeded first.
    SessionDescription makeLocalDescription (DescriptionType type, SetupRole setup) const
    {
        SessionDescription description;
        description.type = type;
        description.sessionId = sessionId;
        description.iceUfrag = ice->localUfrag();
        description.icePwd = ice->localPassword();
        description.iceOptions = { "trickle" };
        description.fingerprints = { certificate->fingerprint() };
        description.setup = setup;
        description.sctpPort = config.sctpPort;
        description.maxMessageSize = config.maxMessageSize;
        return description;
    }

    void publishLocalDescription (SessionDescription description)
    {
        {
            std::lock_guard lock (descriptionMutex);
            // Stored before gathering starts, because localCandidateGathered() drops candidates
            // while no local description exists. The description event is queued first as well, so
            // the observer sees it before its candidates.
            local = description;
        }
        Event event (Event::Kind::LocalDescription);
        event.description = std::move (description);
        emit (std::move (event));

        setGathering (GatheringState::InProgress);
        std::string error;
        if (! ice->gather (error))
            fail (error);
    }

    // Creates ICE once. A later call succeeds without changing anything, so the first caller fixes
    // the controlling role.
    bool ensureIce (bool controlling, std::string& error)
    {
        if (ice != nullptr)
            return true;
        if (certificate == nullptr)
        {
            error = "no DTLS certificate could be made";
            return false;
        }

        IceTransport::Callbacks callbacks;
        // Candidates and state changes are posted instead of handled on the spot, so ICE is not
        // entered again from within its own callback.
        callbacks.candidate = [this] (CandidateLine candidate) {
            loop->post ([this, candidate] { localCandidateGathered (candidate); });
        };
        callbacks.gatheringDone = [this] { loop->post ([this] { localGatheringDone(); }); };
        callbacks.stateChanged = [this] (IceTransport::State iceState) {
            loop->post ([this, iceState] { iceStateChanged (iceState); });
        };
        callbacks.selectedPair = [this] (std::pair<CandidateLine, CandidateLine> pair) {
            std::lock_guard lock (descriptionMutex);
            selected = std::move (pair);
        };
        // Handled directly, without a copy. This must arrive on the loop thread, because
        // icePacket() uses loop-only members without a lock.
        callbacks.received = [this] (const uint8_t* bytes, size_t size) { icePacket (bytes, size); };

        ice = IceTransport::create (loop->context(), config.ice, controlling, std::move (callbacks), error);
        // An atomic copy of the pointer for DTLS output, which SCTP can cause from another thread.
        iceForDtls = ice.get();
        return ice != nullptr;
    }

    // ICE --------------------------------------------------------------------------------

    void localCandidateGathered (const CandidateLine& candidate)
    {
        // The mid is copied out under the lock, since the event is raised after the lock is
        // released.
        std::string localMid;
        {
            std::lock_guard lock (descriptionMutex);
            if (! local)
                return;
            local->candidates.push_back (candidate);
            localMid = local->mid;
        }
        Event event (Event::Kind::LocalCandidate);
        event.candidate = candidate;
        event.mid = localMid;
        emit (std::move (event));
    }

    void localGatheringDone()
    {
        {
            std::lock_guard lock (descriptionMutex);
            if (local)
                local->endOfCandidates = true;
        }
        setGathering (GatheringState::Complete);
    }

    void iceStateChanged (IceTransport::State iceState)
    {
        if (closeStarted)
            return;

        if (iceState == IceTransport::State::Failed)
        {
            fail ("ICE failed: no candidate pair works");
        }
        else if (iceState == IceTransport::State::Connected)
        {
            iceConnected = true;
            startDtls();
        }
    }

    void icePacket (const uint8_t* bytes, size_t size)
    {
        // Anything outside the DTLS range is dropped, as this connection carries nothing else over
        // ICE.
        if (! isDtlsRecord (bytes, size))
            return;

        if (dtls == nullptr)
        {
            // The peer's handshake can overtake its description.
            if (earlyDatagrams.size() < maxEarlyDatagrams)
                earlyDatagrams.emplace_back (bytes, bytes + size);
            return;
        }
        // Each datagram can advance the handshake, so the retransmission timer is set again
        // afterwards.
        handleArrival (dtls->handleDatagram (bytes, size));
        scheduleDtlsTimer();
    }

    // DTLS -------------------------------------------------------------------------------

    bool setUpDtls (bool client, const std::vector<Fingerprint>& fingerprints, std::string& error)
    {
        dtls = DtlsTransport::create (certificate, fingerprints, client, [this] (const uint8_t* bytes, size_t size) {
            if (auto* transport = iceForDtls.load())
                transport->send (bytes, size);
        }, error);
        if (dtls == nullptr)
            return false;
        // Set before the replay below: a kept datagram may complete the handshake, and the SCTP it
        // starts sends through this pointer.
        dtlsForSctp = dtls.get();

        auto early = std::move (earlyDatagrams);
        earlyDatagrams.clear();
        for (const auto& datagram : early)
            handleArrival (dtls->handleDatagram (datagram.data(), datagram.size()));
        startDtls();
        return true;
    }

    void startDtls()
    {
        // Called both when ICE connects and when DTLS is set up, in either order. The later call
        // starts the handshake and the flag stops a second start.
        if (dtls == nullptr || ! iceConnected || dtlsStarted)
            return;

        dtlsStarted = true;
        // Covers the whole handshake, whereas dtlsTimer covers only the wait for the next
        // retransmission.
        deadlineTimer->start (std::chrono::duration_cast<std::chrono::milliseconds> (handshakeDeadline), [this] {
            if (dtls != nullptr && dtls->state() == DtlsTransport::State::Handshaking)
                fail ("DTLS handshake timed out");
        });
        handleArrival (dtls->start());
        scheduleDtlsTimer();
    }

    void scheduleDtlsTimer()
    {
        // With no timeout pending the timer is cancelled; otherwise each firing handles the
        // timeout and arms the next one.
        const auto timeout = dtls != nullptr ? dtls->nextTimeout() : std::nullopt;
        if (! timeout)
        {
            dtlsTimer->cancel();
            return;
        }
        dtlsTimer->start (*timeout, [this] {
            if (dtls == nullptr)
                return;
            handleArrival (dtls->handleTimeout());
            scheduleDtlsTimer();
        });
    }

    // The state change is handled before the plaintext, because the datagram that completes the
    // handshake may also bring the first SCTP packets: startSctp() runs, then the records are
    // passed on. After a failure or closure the records are dropped.
    void handleArrival (const DtlsTransport::Arrival& arrival)
    {
        if (arrival.stateChanged)
        {
            switch (arrival.state)
            {
                case DtlsTransport::State::Connected:
                    deadlineTimer->cancel();
                    startSctp();
                    break;
                case DtlsTransport::State::Failed:
                    fail (arrival.error);
                    return;
                case DtlsTransport::State::Closed:
                    if (! closeStarted)
                        beginClose();
                    return;
                case DtlsTransport::State::Handshaking:
                    break;
            }
        }

        if (! sctpStarted || sctp == nullptr)
            return;
        for (const auto& record : arrival.plaintext)
            sctp->handlePacket (record.data(), record.size());
    }

    // SCTP -------------------------------------------------------------------------------

    void startSctp()
    {
        if (sctpStarted || sctp == nullptr || closeStarted)
            return;

        SctpTransport::Settings settings;
        settings.localPort = config.sctpPort;
        settings.localMaxMessageSize = config.maxMessageSize;
        // WebRTC data channels use even or odd stream ids according to the DTLS role.
        settings.dtlsClient = dtls->isClient();
        {
            std::lock_guard lock (descriptionMutex);
            // Read without a test: DTLS is set up only after storeRemote(), so the description is
            // there by now.
            settings.remotePort = remote->sctpPort;
            settings.remoteMaxMessageSize = remote->receivableMessageSize();
        }

        std::string error;
        sctpStarted = sctp->start (settings, error);
        if (! sctpStarted)
            fail (error);
    }

    void drainSctp()
    {
        // A drain can be posted before SCTP has started or be left over from before its end, and
        // then does nothing.
        if (sctp != nullptr && sctpStarted)
            sctp->drain();
    }

    // Ending -----------------------------------------------------------------------------

    void closeLiveChannels()
    {
        const auto channels = std::move (liveChannels);
        liveChannels.clear();
        for (const auto id : channels)
            emitChannelEvent (Event::Kind::ChannelClosed, id);
    }

    // The first failure wins. The layers stay in place until the connection is closed.
    void fail (const std::string& reason)
    {
        const auto now = currentState.load();
        if (now == ConnectionState::Failed || now == ConnectionState::Closed)
            return;

        {
            std::lock_guard lock (descriptionMutex);
            // Written before the event is raised, so an observer told of Failed can read the
            // reason.
            lastFailure = reason;
        }
        // Closed channels are queued ahead of the Failed state, so the observer hears of them
        // first.
        closeLiveChannels();
        setState (ConnectionState::Failed);
    }

    // Reached from the owner's close and from the peer's orderly end; the flag makes the second
    // call harmless.
    void beginClose()
    {
        if (closeStarted)
            return;
        closeStarted = true;

        closeLiveChannels();
        dtlsTimer->cancel();
        deadlineTimer->cancel();
        // When SCTP has a shutdown under way, its end arrives through sctpDisconnected(). The
        // timer finishes the close after two seconds if that report does not come.
        if (sctp != nullptr && sctp->shutdown())
        {
            closeTimer->start (std::chrono::duration_cast<std::chrono::milliseconds> (shutdownWait), [this] { finishClose(); });
            return;
        }
        finishClose();
    }

    // The disconnect report and the close timer can both lead here, and only the first call acts.
    void finishClose()
    {
        if (closeFinishing)
            return;
        closeFinishing = true;
        closeTimer->cancel();

        // DTLS closes while ICE is still there to carry what it sends.
        if (dtls != nullptr)
            dtls->close();
        setState (ConnectionState::Closed);

        const auto stop = [this] { loop->quit(); };
        if (ice == nullptr)
        {
            stop();
            return;
        }
        // The loop stops when ICE reports that it has closed, or after two seconds, whichever
        // comes first.
        ice->closeAsync (stop);
        closeTimer->start (std::chrono::duration_cast<std::chrono::milliseconds> (relayReleaseWait), stop);
    }

    // On the loop thread after the loop has stopped: everything built on it goes here.
    void tearDown()
    {
        dtlsTimer->cancel();
        deadlineTimer->cancel();
        closeTimer->cancel();

        std::unique_ptr<SctpTransport> oldSctp;
        {
            // The exclusive lock waits for calls inside withSctp(), and later ones find null. SCTP
            // is destroyed only after the lock is released, so its abort does not run while the
            // lock is held.
            std::unique_lock lock (sctpGuard);
            oldSctp = std::move (sctp);
        }
        oldSctp.reset(); // aborts the association through DTLS and ICE, which are still there

        // Each pointer is cleared before its object is destroyed, so output that comes late finds
        // null instead of a dead transport.
        dtlsForSctp = nullptr;
        dtls.reset();
        iceForDtls = nullptr;
        ice.reset();

        // Every report raised so far reaches the owner; then none.
        delivery->finish();
        delivery->join();
        observer.reset();
    }

    const ConnectionConfig config;
    std::shared_ptr<ConnectionObserver> observer;
    const std::shared_ptr<const Certificate> certificate;
    const std::string sessionId = randomSessionId();
    std::unique_ptr<DeliveryThread> delivery;
    std::unique_ptr<EventLoop> loop;

    // Loop thread only.
    std::unique_ptr<LoopTimer> dtlsTimer, deadlineTimer, closeTimer;
    std::unique_ptr<IceTransport> ice;
    std::unique_ptr<DtlsTransport> dtls;
    bool iceConnected = false;
    bool dtlsStarted = false;
    bool sctpStarted = false;
    bool closeStarted = false;
    bool closeFinishing = false;
    std::vector<std::vector<uint8_t>> earlyDatagrams;
    std::set<ChannelId> liveChannels;

    // The delivery thread's.
    std::atomic<bool> observerDetached { false };
    std::atomic<uint64_t> undeliveredBytes { 0 };

    // Read from other threads: usrsctp's output and senders.
    std::atomic<IceTransport*> iceForDtls { nullptr };
    std::atomic<DtlsTransport*> dtlsForSctp { nullptr };
    // Shared by callers that use SCTP, exclusive for the teardown that removes it. When both locks
    // are needed, negotiationMutex is taken first.
    mutable std::shared_mutex sctpGuard;
    std::unique_ptr<SctpTransport> sctp;

    // Guards the role, the mid and the two flags below, which decide whether a call from the owner
    // is accepted.
    std::mutex negotiationMutex;
    Role role = Role::None;
    std::string mid = "0";
    bool remoteApplied = false;
    bool closeRequested = false;

    // Guards what the getters copy out while the loop changes it.
    mutable std::mutex descriptionMutex;
    std::optional<SessionDescription> local;
    std::optional<SessionDescription> remote;
    std::optional<std::pair<CandidateLine, CandidateLine>> selected;
    std::string lastFailure;

    std::atomic<ConnectionState> currentState { ConnectionState::New };
    std::atomic<GatheringState> currentGathering { GatheringState::New };
};

Connection::Connection (ConnectionConfig config, std::shared_ptr<ConnectionObserver> observer)
    : core (std::make_shared<Core> (std::move (config), std::move (observer)))
{
    core->start();
}

Connection::~Connection()
{
    core->release();
}

std::optional<ChannelId> Connection::createChannel (Dcep::Open parameters, std::string& error)
{
    return core->createChannel (std::move (parameters), error);
}

// Text that does not parse is refused before the core is asked, so it leaves the negotiation state
// untouched.
bool Connection::setRemoteDescription (std::string_view sdp, DescriptionType type, std::string& error)
{
    SessionDescription description;
    if (! SessionDescription::parse (sdp, type, description, error))
        return false;
    return core->setRemoteDescription (std::move (description), error);
}

bool Connection::addRemoteCandidate (std::string_view candidate, std::string_view mid, std::string& error)
{
    auto text = candidate;
    while (! text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix (1);

    // The end marker is no candidate line and would fail to parse, so it is passed on as a missing
    // candidate.
    if (text == "a=end-of-candidates" || text == "end-of-candidates")
        return core->addRemoteCandidate (std::nullopt, std::string (mid), error);

    CandidateLine line;
    if (! CandidateLine::parse (text, line, error))
        return false;
    return core->addRemoteCandidate (std::move (line), std::string (mid), error);
}

std::optional<SessionDescription> Connection::localDescription() const { return core->localDescription(); }
std::optional<SessionDescription> Connection::remoteDescription() const { return core->remoteDescription(); }
std::optional<std::pair<CandidateLine, CandidateLine>> Connection::selectedPair() const { return core->selectedPair(); }
ConnectionState Connection::state() const { return core->state(); }
GatheringState Connection::gatheringState() const { return core->gatheringState(); }
std::string Connection::failureReason() const { return core->failureReason(); }

// Runs on the caller's thread. NotOpen is also the result once SCTP has been torn down.
SctpTransport::SendResult Connection::send (ChannelId id, const uint8_t* bytes, size_t size, bool isText)
{
    return core->withSctp (SctpTransport::SendResult::NotOpen,
                           [&] (SctpTransport& sctp) { return sctp.send (id, bytes, size, isText); });
}

uint64_t Connection::bufferedAmount (ChannelId id) const
{
    return core->withSctp (uint64_t (0), [&] (SctpTransport& sctp) { return sctp.bufferedAmount (id); });
}

void Connection::setBufferedAmountLowThreshold (ChannelId id, uint64_t threshold)
{
    // withSctp() has to return something, so the bool is only a filler and is ignored.
    core->withSctp (false, [&] (SctpTransport& sctp) {
        sctp.setBufferedAmountLowThreshold (id, threshold);
        return true;
    });
}

std::optional<Dcep::Open> Connection::channelParameters (ChannelId id) const
{
    return core->withSctp (std::optional<Dcep::Open>(), [&] (SctpTransport& sctp) { return sctp.channelParameters (id); });
}

std::optional<uint16_t> Connection::channelStream (ChannelId id) const
{
    return core->withSctp (std::optional<uint16_t>(), [&] (SctpTransport& sctp) { return sctp.channelStream (id); });
}

uint64_t Connection::remoteMaxMessageSize() const
{
    return core->withSctp (uint64_t (0), [&] (SctpTransport& sctp) { return sctp.remoteMaxMessageSize(); });
}

void Connection::closeChannel (ChannelId id) { core->closeChannel (id); }
void Connection::close() { core->close(); }
} // namespace rtc::impl
