#include "ChunkSender.h"

#include <base/WorkerStop.h>

#include <utility>

namespace gantrook::rewrite::engine
{
ChunkSender::ChunkSender (ChunkStore& ownStore, const TransportSnapshot& snapshot, ChunkSenderState::Hooks hooks)
    : juce::Thread ("Gantrook Sender"),
      state (ownStore, snapshot, std::move (hooks))
{
}

ChunkSender::~ChunkSender()
{
    // The peers' links may be gone by now; their owner removed them before destroying them.
    stop();
}

void ChunkSender::addPeer (Transport& transport, PeerLink* link)
{
    state.addPeer (transport, link);
    startThread(); // does nothing while the thread runs
}

void ChunkSender::stop()
{
    stopWorkerThread (*this, stopTimeoutMs, "ChunkSender");
}

void ChunkSender::run()
{
    while (! threadShouldExit())
    {
        state.runPass();
        wait (ChunkSenderState::passIntervalMs);
    }
}
} // namespace gantrook::rewrite::engine
