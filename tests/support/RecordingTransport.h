#pragma once

#include <engine/connectivity/Transport.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace connectivity_test
{
/** A transport that keeps every record sent and reports whatever buffered amount the
    test sets; it can also grow the buffered amount by each record's size, as a link
    whose network is slower than its sender would. */
class RecordingTransport : public gantrook::rewrite::engine::Transport
{
public:
    std::atomic<uint64_t> buffered { 0 };
    std::atomic<bool> sendsFillBuffer { false };
    /** Runs after each record is kept (on the sending thread). */
    std::function<void()> afterSend;

    bool send (const juce::MemoryBlock& record) override
    {
        {
            const std::lock_guard lock (mutex);
            records.push_back (record);
        }
        if (sendsFillBuffer.load())
            buffered.fetch_add (record.getSize());
        if (afterSend)
            afterSend();
        return true;
    }

    uint64_t bufferedAmount() const override { return buffered.load(); }

    std::vector<juce::MemoryBlock> sent() const
    {
        const std::lock_guard lock (mutex);
        return records;
    }

    /** The records sent so far, leaving none behind. */
    std::vector<juce::MemoryBlock> takeSent()
    {
        const std::lock_guard lock (mutex);
        auto taken = std::move (records);
        records.clear();
        return taken;
    }

private:
    mutable std::mutex mutex;
    std::vector<juce::MemoryBlock> records;
};

inline uint8_t recordType (const juce::MemoryBlock& record)
{
    return record.getSize() > 0 ? static_cast<uint8_t> (record[0]) : 0;
}
} // namespace connectivity_test
