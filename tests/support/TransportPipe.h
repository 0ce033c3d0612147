#pragma once

#include <engine/connectivity/Transport.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace connectivity_test
{
/** One end of a transport pipe, an in-memory link. What it sends waits in its queue until the
    delivery thread hands it to the other end's onMessage, in order, one record at a time, as a
    network would; bufferedAmount counts the bytes sent and not yet delivered. */
class PipeEnd : public gantrook::rewrite::engine::Transport
{
public:
    /** Runs on the delivery thread when a delivery takes the buffered amount from above
        lowThreshold to or below it, as a data channel's buffered-amount-low event does. */
    std::function<void()> onBufferedLow;
    uint64_t lowThreshold = 0;

    bool send (const juce::MemoryBlock& record) override
    {
        if (record.getSize() > maxMessageSize)
            return false;
        {
            const std::lock_guard lock (mutex);
            if (closed)
                return false;
            queue.push_back (record);
            buffered.fetch_add (record.getSize());
        }
        wake.notify_one();
        return true;
    }

    uint64_t bufferedAmount() const override { return buffered.load(); }

    uint64_t bytesSent() const { return sentBytes.load(); }

private:
    friend class TransportPipe;

    void deliverTo (PipeEnd& receiver)
    {
        for (;;)
        {
            juce::MemoryBlock record;
            {
                std::unique_lock lock (mutex);
                wake.wait (lock, [this] { return closed || ! queue.empty(); });
                if (closed)
                    return;
                record = std::move (queue.front());
                queue.pop_front();
            }
            if (receiver.onMessage)
                receiver.onMessage (record);
            sentBytes.fetch_add (record.getSize());
            const auto before = buffered.fetch_sub (record.getSize());
            if (before > lowThreshold && before - record.getSize() <= lowThreshold && onBufferedLow)
                onBufferedLow();
        }
    }

    void close()
    {
        {
            const std::lock_guard lock (mutex);
            closed = true;
        }
        wake.notify_all();
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<juce::MemoryBlock> queue;
    bool closed = false;
    std::atomic<uint64_t> buffered { 0 };
    std::atomic<uint64_t> sentBytes { 0 };
};

/** Two joined ends and a delivery thread for each direction. Set the ends' callbacks before
    start(); stop() (or destruction) ends delivery and waits for callbacks in flight, so the
    objects the callbacks use must outlive it. */
class TransportPipe
{
public:
    PipeEnd a, b;

    ~TransportPipe() { stop(); }

    void start()
    {
        aToB = std::thread ([this] { a.deliverTo (b); });
        bToA = std::thread ([this] { b.deliverTo (a); });
    }

    void stop()
    {
        a.close();
        b.close();
        if (aToB.joinable())
            aToB.join();
        if (bToA.joinable())
            bToA.join();
    }

private:
    std::thread aToB, bToA;
};
} // namespace connectivity_test
