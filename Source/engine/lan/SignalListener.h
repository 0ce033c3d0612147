#pragma once

#include "LanBeacon.h"
#include "SignalSession.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace gantrook::rewrite::engine
{
/** The thread "LanSignalListener": accepts LAN signalling connections on an ephemeral TCP port
    and hands each to the session callback, refusing more than 8 within 5000 ms. */
class SignalListener : public juce::Thread
{
public:
    static constexpr int acceptWindowMs = 5000;
    static constexpr int acceptsPerWindow = 8;
    static constexpr int acceptPollMs = 100;
    static constexpr int stopTimeoutMs = 2000;

    using SessionCallback = std::function<void (std::shared_ptr<SignalSession>)>;
    using LogSink = std::function<void (const juce::String&)>;

    explicit SignalListener (LogSink log = {});
    ~SignalListener() override;

    /** Only while stopped. */
    void setSessionCallback (SessionCallback callback) { onSession = std::move (callback); }

    /** Listens on an ephemeral port on every interface and starts the thread; false (port 0)
        when no socket could be made. Makes the instance id on first use; it never changes. */
    bool start();

    /** Ends the accept loop, then closes the socket; never kills the thread. */
    void stop();

    int boundPort() const noexcept { return port.load(); }
    LanInstanceId instanceId() const noexcept { return id; }
    uint64_t refusedConnections() const noexcept { return refused.load(); }

private:
    void run() override;
    bool admit (int64_t now);

    const LogSink log;
    SessionCallback onSession;
    std::unique_ptr<juce::StreamingSocket> listening;
    std::atomic<int> port { 0 };
    LanInstanceId id {};
    std::atomic<uint64_t> refused { 0 };

    // The accept window; listener thread only.
    int64_t windowStart = 0;
    int acceptedInWindow = 0;
    bool refusalLogged = false;
};

/** Dialling another instance on this machine goes through loopback: one of the machine's own
    IPv4 addresses becomes "127.0.0.1"; loopback names and every other host stay as they are. */
juce::String normaliseLanDialHost (const juce::String& host, const juce::Array<juce::IPAddress>& ownAddresses);
juce::String normaliseLanDialHost (const juce::String& host);
} // namespace gantrook::rewrite::engine
