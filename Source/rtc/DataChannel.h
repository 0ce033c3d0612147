#pragma once

#include "CallbackSlot.h"
#include "Global.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rtc
{
namespace impl
{
class PeerConnectionCore;
}

/** Defaults only: reliable, ordered, negotiated in band, the stream chosen by
    the layer, no protocol. */
struct DataChannelInit
{
};

/** One data channel of a peer connection. Made by the peer connection (created
    locally or opened by the peer); its callbacks follow the peer connection's
    rules. Every method may be called from any thread. */
class DataChannel
{
public:
    DataChannel (std::shared_ptr<impl::PeerConnectionCore>, uint32_t id, std::string label);
    /** Closes the channel. */
    ~DataChannel();

    DataChannel (const DataChannel&) = delete;
    DataChannel& operator= (const DataChannel&) = delete;

    void onOpen (std::function<void()>);
    void onClosed (std::function<void()>);
    void onMessage (std::function<void (message_variant)>);
    void onBufferedAmountLow (std::function<void()>);
    /** Beyond libdatachannel's interface: told the size of each message that arrived larger
        than this side accepts and was dropped unread. */
    void onOversizedMessage (std::function<void (size_t)>);
    void setBufferedAmountLowThreshold (size_t);

    bool isOpen() const noexcept;
    /** Closed by either side, or its peer connection is gone. */
    bool isClosed() const noexcept;
    /** Bytes given to send and not yet handed to the transport. */
    size_t bufferedAmount() const;
    /** The largest message the peer accepts. */
    size_t maxMessageSize() const;

    /** True when the message went out at once, false when it waits in the channel's buffer.
        Throws std::runtime_error when the channel is not open or the message is too large. */
    bool send (binary);
    bool send (const std::byte* data, size_t size);
    bool send (const std::string& text);
    void close();

    std::string label() const { return channelLabel; }

    // From the peer connection, on its thread.
    void handleOpen();
    void handleClosed();
    void handleMessage (message_variant);
    void handleBufferedAmountLow();
    void handleOversizedMessage (size_t size);

private:
    bool sendBytes (const uint8_t* data, size_t size, bool isText);

    const std::shared_ptr<impl::PeerConnectionCore> core;
    const uint32_t id;
    const std::string channelLabel;
    std::atomic<bool> opened { false };
    std::atomic<bool> closing { false };
    std::atomic<bool> closed { false };

    impl::CallbackSlot<> openCallback;
    impl::CallbackSlot<> closedCallback;
    impl::CallbackSlot<message_variant> messageCallback;
    impl::CallbackSlot<> lowCallback;
    impl::CallbackSlot<size_t> oversizedCallback;
};
} // namespace rtc
