/*
 * Forwards a channel's operations to the shared peer connection core under the channel's id, and
 * turns the core's events into the owner's callbacks. Three atomic flags carry the state between
 * threads: handleOpen sets opened, close sets closing, and closed is set only by handleClosed. All
 * three send overloads meet in sendBytes, which maps the core's result to a return value or an
 * exception.
 */
#include "DataChannel.h"

#include "PeerConnectionCore.h"

#include <limits>
#include <stdexcept>

namespace rtc
{
DataChannel::DataChannel (std::shared_ptr<impl::PeerConnectionCore> peerConnection, uint32_t channelId, std::string label)
    : core (std::move (peerConnection)), id (channelId), channelLabel (std::move (label))
{
}

DataChannel::~DataChannel()
{
    if (! closed)
        core->closeChannel (id);
    core->forgetChannel (id);
}

void DataChannel::onOpen (std::function<void()> callback) { openCallback.set (std::move (callback)); }
void DataChannel::onClosed (std::function<void()> callback) { closedCallback.set (std::move (callback)); }
void DataChannel::onMessage (std::function<void (message_variant)> callback) { messageCallback.set (std::move (callback)); }
void DataChannel::onBufferedAmountLow (std::function<void()> callback) { lowCallback.set (std::move (callback)); }
void DataChannel::onOversizedMessage (std::function<void (size_t)> callback) { oversizedCallback.set (std::move (callback)); }

void DataChannel::setBufferedAmountLowThreshold (size_t threshold)
{
    core->setBufferedAmountLowThreshold (id, threshold);
}

bool DataChannel::isOpen() const noexcept
{
    // A channel whose peer connection is gone hears no more events, its closing included.
    return opened && ! closed && ! closing && ! core->isReleased();
}

bool DataChannel::isClosed() const noexcept
{
    return closed || core->isReleased();
}

size_t DataChannel::bufferedAmount() const
{
    return size_t (core->bufferedAmount (id));
}

size_t DataChannel::maxMessageSize() const
{
    const auto size = core->remoteMaxMessageSize();
    // Clamps instead of truncating: with a 32-bit size_t, a limit of 4294967296 would otherwise
    // turn into 0.
    return size > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : size_t (size);
}

bool DataChannel::send (binary message)
{
    return sendBytes (reinterpret_cast<const uint8_t*> (message.data()), message.size(), false);
}

bool DataChannel::send (const std::byte* data, size_t size)
{
    return sendBytes (reinterpret_cast<const uint8_t*> (data), size, false);
}

bool DataChannel::send (const std::string& text)
{
    return sendBytes (reinterpret_cast<const uint8_t*> (text.data()), text.size(), true);
}

bool DataChannel::sendBytes (const uint8_t* data, size_t size, bool isText)
{
    // An early answer only. The channel can still close between this check and the core's send,
    // which is why NotOpen is handled again below.
    if (! isOpen())
        throw std::runtime_error ("data channel is not open");

    switch (core->send (id, data, size, isText))
    {
        case impl::SctpTransport::SendResult::Sent: return true;
        // False is no failure: the message waits in the buffer and must not be sent again.
        case impl::SctpTransport::SendResult::Queued: return false;
        case impl::SctpTransport::SendResult::TooLarge: throw std::runtime_error ("message is larger than the peer accepts");
        case impl::SctpTransport::SendResult::NotOpen: throw std::runtime_error ("data channel is not open");
        case impl::SctpTransport::SendResult::Failed: break;
    }
    throw std::runtime_error ("sending on the data channel failed");
}

void DataChannel::close()
{
    // The exchange lets one caller through, so concurrent or repeated calls ask the core once. It
    // also makes isOpen false at once, before handleClosed arrives.
    if (closed.load() || closing.exchange (true))
        return;
    core->closeChannel (id);
}

void DataChannel::handleOpen()
{
    // Set before the callback runs, so that the callback can already send.
    opened = true;
    openCallback();
}

void DataChannel::handleClosed()
{
    // The exchange keeps the closed callback to one run however often the event arrives, and
    // isClosed is already true inside it.
    if (closed.exchange (true))
        return;
    closedCallback();
}

void DataChannel::handleMessage (message_variant message)
{
    messageCallback (std::move (message));
}

void DataChannel::handleBufferedAmountLow()
{
    lowCallback();
}

void DataChannel::handleOversizedMessage (size_t size)
{
    oversizedCallback (size);
}
} // namespace rtc
