#pragma once

#include "Candidate.h"
#include "Configuration.h"
#include "DataChannel.h"
#include "Description.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rtc
{
/** A WebRTC peer connection carrying data channels.

    Callbacks run on the layer's threads, never two at once for one peer
    connection. Replacing or clearing a callback (with an empty function) waits
    until a running call of it has returned, unless it is done from inside that
    call; the same holds for the callbacks of its data channels. */
class PeerConnection
{
public:
    enum class State
    {
        New,
        Connecting,
        Connected,
        Disconnected,
        Failed,
        Closed,
    };

    enum class GatheringState
    {
        New,
        InProgress,
        Complete,
    };

    explicit PeerConnection (Configuration = {});
    /** Closes; once it returns no callback of this connection or its channels runs or will run,
        unless it runs inside one of those callbacks, in which case none follows that call. */
    ~PeerConnection();

    PeerConnection (const PeerConnection&) = delete;
    PeerConnection& operator= (const PeerConnection&) = delete;

    void onLocalDescription (std::function<void (Description)>);
    void onLocalCandidate (std::function<void (Candidate)>);
    void onStateChange (std::function<void (State)>);
    void onGatheringStateChange (std::function<void (GatheringState)>);
    void onDataChannel (std::function<void (std::shared_ptr<DataChannel>)>);

    /** The first channel on a connection without a remote offer makes the local offer and
        starts gathering. Throws std::runtime_error when the connection is closed. */
    std::shared_ptr<DataChannel> createDataChannel (std::string label, DataChannelInit = {});
    /** An offer makes the local answer by itself. Throws std::invalid_argument or
        std::logic_error when it cannot be applied. */
    void setRemoteDescription (Description);
    /** Throws std::invalid_argument or std::logic_error when it cannot be applied. */
    void addRemoteCandidate (Candidate);

    /** Absent before negotiation starts; after gathering it carries every local candidate. */
    std::optional<Description> localDescription() const;
    std::optional<Description> remoteDescription() const;
    /** False, leaving both untouched, when ICE has selected no pair. */
    bool getSelectedCandidatePair (Candidate* local, Candidate* remote);

    State state() const;
    GatheringState gatheringState() const;
    void close();

private:
    std::shared_ptr<impl::PeerConnectionCore> core;
};
} // namespace rtc
