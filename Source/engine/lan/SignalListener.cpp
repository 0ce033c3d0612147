/*
 * Accepts signalling connections on its own thread and passes each admitted one to the session
 * callback, wrapped in a SignalSession. start prepares the id, the socket and the accept window
 * before the thread runs. The loop waits in short polls, so stop can end it first and close the
 * socket afterwards. The free functions at the end send dials to this machine's own addresses
 * through loopback.
 */
#include "SignalListener.h"

#include <base/DiagnosticsLog.h>
#include <base/WorkerStop.h>

#include <cstring>

namespace gantrook::rewrite::engine
{
namespace
{
LanInstanceId freshInstanceId()
{
    LanInstanceId id {};
    const juce::Uuid uuid;
    std::memcpy (id.data(), uuid.getRawData(), id.size());
    return id;
}
} // namespace

SignalListener::SignalListener (LogSink sink)
    : juce::Thread ("LanSignalListener"),
      log (sink ? std::move (sink) : LogSink ([] (const juce::String& line) { logDiagnostic (line); }))
{
}

SignalListener::~SignalListener() { stop(); }

bool SignalListener::start()
{
    if (isThreadRunning())
        return true;
    // Made before the socket, so even a failed start leaves a usable id, and a later start keeps
    // it.
    if (isAllZero (id))
        id = freshInstanceId();

    // The thread is not running here, so this only clears a socket and port left from an earlier
    // run.
    stop();
    auto socket = std::make_unique<juce::StreamingSocket>();
    // Port 0 lets the system pick a free port, which is read back below.
    if (! socket->createListener (0))
        return false;
    port = socket->getBoundPort();
    listening = std::move (socket);
    // The window is reset before startThread because afterwards the listener thread changes it
    // without a lock.
    windowStart = juce::Time::currentTimeMillis();
    acceptedInWindow = 0;
    refusalLogged = false;
    startThread();
    return true;
}

void SignalListener::stop()
{
    // The loop polls, so it ends by itself; the socket is closed only after no thread can be
    // inside accept, so no wake-up connection is ever mistaken for a peer.
    stopWorkerThread (*this, stopTimeoutMs, "SignalListener");
    if (listening != nullptr)
        listening->close();
    listening.reset();
    port = 0;
}

// With a window begun at 1000 ms, eight connections pass and the ninth is refused; from 6000 ms a
// new window opens. Each refusal is counted, but only the first in a window is logged.
bool SignalListener::admit (int64_t now)
{
    if (now - windowStart >= acceptWindowMs)
    {
        windowStart = now;
        acceptedInWindow = 0;
        refusalLogged = false;
    }
    if (acceptedInWindow < acceptsPerWindow)
    {
        ++acceptedInWindow;
        return true;
    }
    refused.fetch_add (1);
    if (! refusalLogged)
    {
        refusalLogged = true;
        log ("LAN-SIGNAL: accept rate limit hit (> " + juce::String (acceptsPerWindow) + " in "
             + juce::String (acceptWindowMs) + " ms) - dropping inbound connection");
    }
    return false;
}

void SignalListener::run()
{
    while (! threadShouldExit() && listening != nullptr)
    {
        // A timeout or an error goes back to the loop condition, so a stop request is noticed
        // after about 100 ms at most while waiting.
        if (listening->waitUntilReady (true, acceptPollMs) != 1)
            continue;
        std::unique_ptr<juce::StreamingSocket> connection (listening->waitForNextConnection());
        if (connection == nullptr)
            continue;
        // The limit is applied after accepting, which takes the connection off the system's queue;
        // leaving the scope then closes it.
        if (! admit (juce::Time::currentTimeMillis()))
            continue; // closed as it goes
        if (onSession)
            onSession (std::make_shared<SignalSession> (std::move (connection)));
    }
}

juce::String normaliseLanDialHost (const juce::String& host, const juce::Array<juce::IPAddress>& ownAddresses)
{
    if (host == "127.0.0.1" || host == "::1" || host == "localhost")
        return host;
    for (const auto& address : ownAddresses)
        if (host.isNotEmpty() && host == address.toString())
            return "127.0.0.1";
    return host;
}

juce::String normaliseLanDialHost (const juce::String& host)
{
    return normaliseLanDialHost (host, juce::IPAddress::getAllAddresses (false));
}
} // namespace gantrook::rewrite::engine
