/*
 * Translates between the public API types and the connection stack below. Calls from the owner and
 * its channels go down through withConnection, which holds a shared lock and yields a fallback
 * value once release has taken the connection away. Reports come back up through the observer
 * methods, which check the released flag, look up the channel where one is concerned, and invoke a
 * callback slot or a channel handler. The channel table holds weak pointers under its own mutex,
 * so it never keeps a channel alive.
 */
#include "PeerConnectionCore.h"

#include <stdexcept>

namespace rtc::impl
{
namespace
{
// No internal state maps to Disconnected, so that public value is never produced here. Closed
// leaves the switch for the final return.
rtc::PeerConnection::State publicState (ConnectionState state) noexcept
{
    switch (state)
    {
        case ConnectionState::New: return rtc::PeerConnection::State::New;
        case ConnectionState::Connecting: return rtc::PeerConnection::State::Connecting;
        case ConnectionState::Connected: return rtc::PeerConnection::State::Connected;
        case ConnectionState::Failed: return rtc::PeerConnection::State::Failed;
        case ConnectionState::Closed: break;
    }
    return rtc::PeerConnection::State::Closed;
}

rtc::PeerConnection::GatheringState publicGatheringState (GatheringState state) noexcept
{
    switch (state)
    {
        case GatheringState::New: return rtc::PeerConnection::GatheringState::New;
        case GatheringState::InProgress: return rtc::PeerConnection::GatheringState::InProgress;
        case GatheringState::Complete: break;
    }
    return rtc::PeerConnection::GatheringState::Complete;
}

// The text is generated from the parsed description, and whatever is not an offer is labelled an
// answer.
rtc::Description publicDescription (const SessionDescription& description)
{
    return rtc::Description (description.toSdp(), description.type == DescriptionType::Offer ? rtc::Description::Type::Offer
                                                                                              : rtc::Description::Type::Answer);
}
} // namespace

ConnectionConfig makeConnectionConfig (const rtc::Configuration& configuration)
{
    ConnectionConfig config;
    for (const auto& server : configuration.iceServers)
    {
        // The ICE agent relays over UDP only; a server reached over TCP or TLS is left out.
        if (server.type == rtc::IceServer::Type::Turn && server.relayType != rtc::IceServer::RelayType::TurnUdp)
            continue;

        // In this namespace the plain name means impl::IceServer, the ICE agent's own type, not
        // the public rtc::IceServer being read.
        IceServer entry;
        entry.kind = server.type == rtc::IceServer::Type::Turn ? IceServer::Kind::Turn : IceServer::Kind::Stun;
        entry.host = server.hostname;
        entry.port = server.port;
        entry.username = server.username;
        entry.password = server.password;
        config.ice.servers.push_back (std::move (entry));
    }
    config.ice.relayOnly = configuration.iceTransportPolicy == rtc::TransportPolicy::Relay;
    if (configuration.bindAddress)
        config.ice.localAddresses = { *configuration.bindAddress };
    if (configuration.maxMessageSize)
        config.maxMessageSize = *configuration.maxMessageSize;
    return config;
}

std::shared_ptr<PeerConnectionCore> PeerConnectionCore::create (const rtc::Configuration& configuration)
{
    // make_shared cannot reach the private constructor. The connection comes second because it is
    // handed the core, which a shared pointer must own by then.
    std::shared_ptr<PeerConnectionCore> core (new PeerConnectionCore());
    core->connection = std::make_unique<Connection> (makeConnectionConfig (configuration), core);
    return core;
}

std::shared_ptr<rtc::DataChannel> PeerConnectionCore::createDataChannel (std::string label)
{
    Dcep::Open parameters;
    parameters.label = label;

    // Registered before the connection can report anything about the channel.
    std::lock_guard lock (channelsMutex);
    std::string error;
    // The result is empty when the connection refuses, and also when release has already taken it.
    // In the second case error stays empty and the message about a closed connection is thrown.
    const auto id = withConnection (std::optional<ChannelId>(), [&] (Connection& c) { return c.createChannel (parameters, error); });
    if (! id)
        throw std::runtime_error (error.empty() ? "peer connection is closed" : error);

    // The table gets only a weak reference, so the caller's pointer decides how long the channel
    // lives.
    auto channel = std::make_shared<rtc::DataChannel> (shared_from_this(), *id, std::move (label));
    channels[*id] = channel;
    return channel;
}

void PeerConnectionCore::setRemoteDescription (const rtc::Description& description)
{
    auto type = description.type();
    if (type == rtc::Description::Type::Unspec)
    {
        // An untyped description takes its role from the negotiation so far: after a local offer
        // it is the answer; with no local description, or with a local answer, it is treated as an
        // offer.
        const auto local = withConnection (std::optional<SessionDescription>(), [] (Connection& c) { return c.localDescription(); });
        type = local && local->type == DescriptionType::Offer ? rtc::Description::Type::Answer : rtc::Description::Type::Offer;
    }
    if (type != rtc::Description::Type::Offer && type != rtc::Description::Type::Answer)
        throw std::logic_error ("a remote description of type " + description.typeString() + " is not supported");

    std::string error;
    const auto applied = withConnection (false, [&] (Connection& c) {
        return c.setRemoteDescription (std::string (description), type == rtc::Description::Type::Offer ? DescriptionType::Offer : DescriptionType::Answer, error);
    });
    if (! applied)
        throw std::logic_error (error.empty() ? "peer connection is closed" : error);
}

void PeerConnectionCore::addRemoteCandidate (const rtc::Candidate& candidate)
{
    std::string error;
    const auto applied = withConnection (false, [&] (Connection& c) { return c.addRemoteCandidate (candidate.candidate(), candidate.mid(), error); });
    if (! applied)
        throw std::logic_error (error.empty() ? "peer connection is closed" : error);
}

std::optional<rtc::Description> PeerConnectionCore::localDescription() const
{
    const auto local = withConnection (std::optional<SessionDescription>(), [] (Connection& c) { return c.localDescription(); });
    return local ? std::optional<rtc::Description> (publicDescription (*local)) : std::nullopt;
}

std::optional<rtc::Description> PeerConnectionCore::remoteDescription() const
{
    const auto remote = withConnection (std::optional<SessionDescription>(), [] (Connection& c) { return c.remoteDescription(); });
    return remote ? std::optional<rtc::Description> (publicDescription (*remote)) : std::nullopt;
}

std::optional<std::pair<rtc::Candidate, rtc::Candidate>> PeerConnectionCore::selectedPair() const
{
    using Pair = std::optional<std::pair<CandidateLine, CandidateLine>>;
    const auto pair = withConnection (Pair(), [] (Connection& c) { return c.selectedPair(); });
    if (! pair)
        return std::nullopt;

    const auto local = withConnection (std::optional<SessionDescription>(), [] (Connection& c) { return c.localDescription(); });
    // Both candidates get the mid of the local description, or "0" when there is none.
    const auto mid = local ? local->mid : std::string ("0");
    return std::make_pair (rtc::Candidate (pair->first.toAttributeValue(), mid), rtc::Candidate (pair->second.toAttributeValue(), mid));
}

rtc::PeerConnection::State PeerConnectionCore::state() const
{
    // After release there is no connection to ask, so the state reads Closed and, below, gathering
    // reads Complete.
    return publicState (withConnection (ConnectionState::Closed, [] (Connection& c) { return c.state(); }));
}

rtc::PeerConnection::GatheringState PeerConnectionCore::gatheringState() const
{
    return publicGatheringState (withConnection (GatheringState::Complete, [] (Connection& c) { return c.gatheringState(); }));
}

void PeerConnectionCore::close()
{
    // The Connection object stays in place after closing, so later queries still reach it; release
    // is what destroys it. The lambda returns true only because withConnection needs a result
    // value.
    withConnection (false, [] (Connection& c) {
        c.close();
        return true;
    });
}

void PeerConnectionCore::release()
{
    // Set before the slots are cleared, so that reports arriving from now on are dropped. Clearing
    // a slot then waits for a call already running in it, unless this is inside that call.
    released = true;
    localDescriptionCallback.set (nullptr);
    localCandidateCallback.set (nullptr);
    stateCallback.set (nullptr);
    gatheringCallback.set (nullptr);
    dataChannelCallback.set (nullptr);

    std::unique_ptr<Connection> old;
    {
        // The exclusive lock waits for withConnection calls in progress and makes later ones find
        // null. The connection is destroyed only after the lock is dropped: its thread may still
        // ask for the shared lock, and joining it while holding this one would deadlock.
        std::unique_lock lock (connectionGuard);
        old = std::move (connection);
    }
    old.reset(); // closes, and joins the connection's thread unless this is it
}

SctpTransport::SendResult PeerConnectionCore::send (ChannelId id, const uint8_t* bytes, size_t size, bool isText)
{
    // A channel that outlives its owner's connection gets NotOpen here, as the fallback value.
    return withConnection (SctpTransport::SendResult::NotOpen, [&] (Connection& c) { return c.send (id, bytes, size, isText); });
}

uint64_t PeerConnectionCore::bufferedAmount (ChannelId id) const
{
    return withConnection (uint64_t (0), [id] (Connection& c) { return c.bufferedAmount (id); });
}

void PeerConnectionCore::setBufferedAmountLowThreshold (ChannelId id, uint64_t threshold)
{
    withConnection (false, [=] (Connection& c) {
        c.setBufferedAmountLowThreshold (id, threshold);
        return true;
    });
}

uint64_t PeerConnectionCore::remoteMaxMessageSize() const
{
    return withConnection (uint64_t (0), [] (Connection& c) { return c.remoteMaxMessageSize(); });
}

void PeerConnectionCore::closeChannel (ChannelId id)
{
    withConnection (false, [id] (Connection& c) {
        c.closeChannel (id);
        return true;
    });
}

void PeerConnectionCore::forgetChannel (ChannelId id)
{
    std::lock_guard lock (channelsMutex);
    // Only an expired entry goes. If a live channel has since been registered under the same id,
    // the entry belongs to that one and must stay.
    if (const auto found = channels.find (id); found != channels.end() && found->second.expired())
        channels.erase (found);
}

std::shared_ptr<rtc::DataChannel> PeerConnectionCore::findChannel (ChannelId id) const
{
    std::lock_guard lock (channelsMutex);
    const auto found = channels.find (id);
    // Null for an unknown id and also for a channel nobody holds any more. The returned pointer
    // keeps the channel alive while the caller runs its handler.
    return found != channels.end() ? found->second.lock() : nullptr;
}

void PeerConnectionCore::localDescription (const SessionDescription& description)
{
    if (! released)
        localDescriptionCallback (publicDescription (description));
}

void PeerConnectionCore::localCandidate (const CandidateLine& candidate, const std::string& mid)
{
    if (! released)
        localCandidateCallback (rtc::Candidate (candidate.toAttributeValue(), mid));
}

void PeerConnectionCore::stateChanged (ConnectionState state)
{
    if (! released)
        stateCallback (publicState (state));
}

void PeerConnectionCore::gatheringStateChanged (GatheringState state)
{
    if (! released)
        gatheringCallback (publicGatheringState (state));
}

void PeerConnectionCore::channelIncoming (ChannelId id, const Dcep::Open& parameters)
{
    if (released)
        return;

    auto channel = std::make_shared<rtc::DataChannel> (shared_from_this(), id, parameters.label);
    {
        // Held for the insertion only: the owner may call createDataChannel from inside the
        // callback below, and that locks the same non-recursive mutex.
        std::lock_guard lock (channelsMutex);
        channels[id] = channel;
    }
    // A channel nobody takes is closed again as it goes.
    dataChannelCallback (std::move (channel));
}

void PeerConnectionCore::channelOpen (ChannelId id)
{
    if (auto channel = findChannel (id); channel != nullptr && ! released)
        channel->handleOpen();
}

void PeerConnectionCore::channelClosed (ChannelId id)
{
    // Looked up before locking, because findChannel takes the same mutex. This pointer keeps the
    // channel alive past the erase, and its handler runs without the lock.
    auto channel = findChannel (id);
    {
        std::lock_guard lock (channelsMutex);
        channels.erase (id);
    }
    if (channel != nullptr && ! released)
        channel->handleClosed();
}

void PeerConnectionCore::channelMessage (ChannelId id, ChannelMessage&& message)
{
    auto channel = findChannel (id);
    if (channel == nullptr || released)
        return;

    // The dropped size is tested first, so such a message reaches the channel only as a size,
    // whatever its text flag says: a droppedSize of 300000 leads to handleOversizedMessage with
    // 300000 and nothing else.
    if (message.droppedSize > 0)
        channel->handleOversizedMessage (static_cast<size_t> (message.droppedSize));
    else if (message.isText)
        channel->handleMessage (std::string (message.data.begin(), message.data.end()));
    else
    {
        // The payload is viewed as std::byte and copied as a range; an empty payload gives an
        // empty binary message.
        const auto* bytes = reinterpret_cast<const std::byte*> (message.data.data());
        channel->handleMessage (rtc::binary (bytes, bytes + message.data.size()));
    }
}

void PeerConnectionCore::channelBufferedAmountLow (ChannelId id)
{
    if (auto channel = findChannel (id); channel != nullptr && ! released)
        channel->handleBufferedAmountLow();
}
} // namespace rtc::impl
