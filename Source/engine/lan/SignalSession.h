#pragma once

#include "SignalFramer.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>

namespace gantrook::rewrite::engine
{
/** One LAN signalling connection, always held by std::shared_ptr. Any thread may send or
    close; one reader thread pumps it. */
class SignalSession
{
public:
    static constexpr int readSize = 4096;
    static constexpr int pumpWaitMs = 50;
    /** One largest frame still incomplete plus one read: the most a well-behaved peer can
        make a session hold. */
    static constexpr size_t largestReceiveBuffer = signalFrame::largest + readSize;
    /** A frame a live peer does not take within this time ends the session. */
    static constexpr int sendTimeoutMs = 5000;

    using MessageHandler = std::function<void (const SignalMessage&)>;

    explicit SignalSession (std::unique_ptr<juce::StreamingSocket> connectedSocket);
    ~SignalSession();

    SignalSession (const SignalSession&) = delete;
    SignalSession& operator= (const SignalSession&) = delete;

    /** Set by the owner right after creation, before the reader starts. */
    void setMessageHandler (MessageHandler handler) { onMessage = std::move (handler); }

    /** True when the whole frame was written. */
    bool send (const SignalMessage& message);

    /** Waits up to pumpWaitMs for data, then parses and hands every complete message to the
        handler on this thread. False once the session is finished: closed, failed or broken. */
    bool pumpOnce();

    void close();
    juce::String remoteAddress() const;

private:
    std::shared_ptr<juce::StreamingSocket> currentSocket() const;

    MessageHandler onMessage;
    const juce::String remote; // read once: closing the socket clears its own copy
    mutable std::mutex mutex; // guards socket and serialises writes
    std::shared_ptr<juce::StreamingSocket> socket;
    SignalFramer framer; // reader thread only
};
} // namespace gantrook::rewrite::engine
