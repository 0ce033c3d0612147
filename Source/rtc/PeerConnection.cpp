/*
 * Forwards the public peer connection calls to a shared PeerConnectionCore, which holds the
 * connection, the callbacks and the channel table. The setters store a function in one of the
 * core's callback slots, and the core calls it when the connection reports an event. Errors thrown
 * by the core pass through here unchanged.
 */
#include "PeerConnection.h"

#include "PeerConnectionCore.h"

namespace rtc
{
PeerConnection::PeerConnection (Configuration configuration) : core (impl::PeerConnectionCore::create (configuration))
{
}

PeerConnection::~PeerConnection()
{
    // Channels are given a shared pointer to the core as well, so dropping this one may not
    // destroy it. The explicit release ends the callbacks and the connection no matter who still
    // holds the core.
    core->release();
}

void PeerConnection::onLocalDescription (std::function<void (Description)> callback)
{
    core->localDescriptionCallback.set (std::move (callback));
}

void PeerConnection::onLocalCandidate (std::function<void (Candidate)> callback)
{
    core->localCandidateCallback.set (std::move (callback));
}

void PeerConnection::onStateChange (std::function<void (State)> callback)
{
    core->stateCallback.set (std::move (callback));
}

void PeerConnection::onGatheringStateChange (std::function<void (GatheringState)> callback)
{
    core->gatheringCallback.set (std::move (callback));
}

void PeerConnection::onDataChannel (std::function<void (std::shared_ptr<DataChannel>)> callback)
{
    core->dataChannelCallback.set (std::move (callback));
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel (std::string label, DataChannelInit)
{
    return core->createDataChannel (std::move (label));
}

void PeerConnection::setRemoteDescription (Description description) { core->setRemoteDescription (description); }
void PeerConnection::addRemoteCandidate (Candidate candidate) { core->addRemoteCandidate (candidate); }
std::optional<Description> PeerConnection::localDescription() const { return core->localDescription(); }
std::optional<Description> PeerConnection::remoteDescription() const { return core->remoteDescription(); }

bool PeerConnection::getSelectedCandidatePair (Candidate* local, Candidate* remote)
{
    auto pair = core->selectedPair();
    if (! pair)
        return false;
    // Either pointer may be null when the caller wants only one side.
    if (local != nullptr)
        *local = std::move (pair->first);
    if (remote != nullptr)
        *remote = std::move (pair->second);
    return true;
}

PeerConnection::State PeerConnection::state() const { return core->state(); }
PeerConnection::GatheringState PeerConnection::gatheringState() const { return core->gatheringState(); }
void PeerConnection::close() { core->close(); }
} // namespace rtc
