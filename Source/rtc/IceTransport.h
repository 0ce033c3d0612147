#pragma once

#include "CandidateLine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _NiceAgent NiceAgent;

namespace rtc::impl
{
struct IceServer
{
    enum class Kind
    {
        Stun,
        Turn, // TURN over UDP
    };

    Kind kind = Kind::Stun;
    std::string host; // a name or an address
    uint16_t port = 3478;
    std::string username;
    std::string password;
};

struct IceSettings
{
    std::vector<IceServer> servers;
    /** Only relayed candidates are gathered and used. */
    bool relayOnly = false;
    /** When not empty, candidates are gathered on these local addresses only. */
    std::vector<std::string> localAddresses;
    uint16_t portRangeBegin = 1024;
    uint16_t portRangeEnd = 65535;
};

/** ICE for one data stream of one component on libnice: trickled candidates,
    STUN and TURN (UDP) servers, a relay-only mode, and the pair it selects.

    Everything but `send` runs on the thread of the given main context.
    Callbacks but `received` may come from any thread (libnice emits its signals
    on the thread that releases its lock); `received` comes on the context's thread. */
class IceTransport
{
public:
    enum class State
    {
        Checking,
        Connected,
        Failed,
    };

    struct Callbacks
    {
        std::function<void (CandidateLine)> candidate;
        std::function<void()> gatheringDone;
        std::function<void (State)> stateChanged;
        std::function<void (std::pair<CandidateLine, CandidateLine>)> selectedPair;
        std::function<void (const uint8_t*, size_t)> received;
    };

    /** Null (with `error`) when the agent cannot be set up. Server names are resolved here, all at once
        and for at most two seconds. */
    static std::unique_ptr<IceTransport> create (GMainContext*, const IceSettings&, bool controlling,
                                                 Callbacks, std::string& error);
    ~IceTransport();

    IceTransport (const IceTransport&) = delete;
    IceTransport& operator= (const IceTransport&) = delete;

    const std::string& localUfrag() const noexcept { return ufrag; }
    const std::string& localPassword() const noexcept { return password; }

    bool gather (std::string& error);
    bool setRemoteCredentials (const std::string& remoteUfrag, const std::string& remotePassword);
    /** False for a candidate libnice cannot use (another component or transport, a host name). */
    bool addRemoteCandidate (const CandidateLine&);
    void remoteGatheringDone();

    /** Any thread. */
    bool send (const uint8_t* bytes, size_t size);

    /** Frees what the agent holds on relay servers; `done` runs on the context's
        thread, when finished or not at all when the agent is destroyed first. */
    void closeAsync (std::function<void()> done);

private:
    IceTransport (GMainContext*, Callbacks);

    struct Signals;
    struct CloseWaiter;

    GMainContext* context;
    Callbacks callbacks;
    bool relayOnly = false;
    // The controlling side has sent its first check (always true on the controlling side).
    std::atomic<bool> offererChecks { false };
    std::vector<std::pair<std::string, IceServer>> relays; // resolved address and server
    NiceAgent* agent = nullptr;
    unsigned stream = 0;
    std::string ufrag;
    std::string password;
    std::shared_ptr<CloseWaiter> closeWaiter;
};
} // namespace rtc::impl
