#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace gantrook::rewrite::engine
{
/** One link to a peer that carries one record per message, in order and reliably. */
class Transport
{
public:
    /** The largest record a link carries, in either direction. */
    static constexpr size_t maxMessageSize = 262144;

    virtual ~Transport() = default;

    /** Called once per record received, on the link's own thread. */
    std::function<void (const juce::MemoryBlock&)> onMessage;

    /** Called, on the link's own thread, with the size of each message that arrived larger
        than maxMessageSize and was dropped unread. */
    std::function<void (size_t)> onOversizedMessage;

    /** Hands one record to the link, any thread. False when the link refused it (for
        example a record larger than maxMessageSize); true says nothing of delivery. */
    virtual bool send (const juce::MemoryBlock& record) = 0;

    /** Bytes accepted by send and not yet handed to the network. */
    virtual uint64_t bufferedAmount() const = 0;
};
} // namespace gantrook::rewrite::engine
