/*
 * Carries signalling messages over one connected socket. send writes a whole frame under the
 * mutex, while pumpOnce makes one bounded read, feeds the framer and passes complete messages to
 * onMessage. close takes the socket away, after which both return false.
 */
#include "SignalSession.h"

#include <platform/SocketWrites.h>

namespace gantrook::rewrite::engine
{
// remote has to be read before the socket is moved from; members initialise in declaration order,
// so remote must be declared first.
SignalSession::SignalSession (std::unique_ptr<juce::StreamingSocket> connectedSocket)
    : remote (connectedSocket != nullptr ? connectedSocket->getHostName() : juce::String()), socket (std::move (connectedSocket))
{
}

SignalSession::~SignalSession() { close(); }

std::shared_ptr<juce::StreamingSocket> SignalSession::currentSocket() const
{
    const std::lock_guard lock (mutex);
    return socket;
}

bool SignalSession::send (const SignalMessage& message)
{
    const auto frame = encodeSignalFrame (message);
    const std::lock_guard lock (mutex);
    if (socket == nullptr || ! socket->isConnected())
        return false;
    return platform::writeAllToSocket (socket->getRawSocketHandle(), frame.getData(), frame.getSize(), sendTimeoutMs);
}

bool SignalSession::pumpOnce()
{
    // This copy keeps the socket object alive if close runs meanwhile, and the wait below does not
    // hold the mutex, so send is not blocked.
    const auto connection = currentSocket();
    if (connection == nullptr || ! connection->isConnected())
        return false;

    const auto ready = connection->waitUntilReady (true, pumpWaitMs);
    if (ready < 0)
        return false;
    // Silence is not an end: true tells the caller to pump again.
    if (ready == 0)
        return true;

    uint8_t bytes[readSize];
    const auto received = connection->read (bytes, readSize, false);
    // Readable with nothing to read means the other side has closed.
    if (received <= 0 || framer.isBroken())
        return false;
    if (framer.bufferedBytes() + static_cast<size_t> (received) > largestReceiveBuffer)
    {
        framer.markBroken();
        return false;
    }

    framer.append (bytes, static_cast<size_t> (received));
    if (! framer.parse())
        return false;

    SignalMessage message;
    // The mutex is not held here, so a handler may call send or close.
    while (framer.takeNext (message))
        if (onMessage)
            onMessage (message);
    return true;
}

void SignalSession::close()
{
    std::shared_ptr<juce::StreamingSocket> closing;
    {
        const std::lock_guard lock (mutex);
        // The move leaves socket null, so a second close does nothing.
        closing = std::move (socket);
    }
    if (closing != nullptr)
        closing->close();
}

juce::String SignalSession::remoteAddress() const
{
    return currentSocket() != nullptr ? remote : juce::String();
}
} // namespace gantrook::rewrite::engine
