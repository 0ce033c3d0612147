// The processor's periodic upkeep on the message thread.
#include "PluginProcessor.h"

#include <base/SettingsStore.h>
#include <base/WorkerStop.h>

namespace gantrook::rewrite
{
namespace
{
constexpr int orphanPruneIntervalMs = 30000;
// Until the host has restored the project's state, the shared files it names are not known yet:
// no file part counts as orphaned before this long after construction.
constexpr int64_t orphanPruneStartDelayMs = 89999;
} // namespace

class PluginProcessor::OrphanPruneTimer final : public juce::Timer
{
public:
    explicit OrphanPruneTimer (PluginProcessor& owner) : processor (owner) { startTimer (orphanPruneIntervalMs); }
    ~OrphanPruneTimer() override { stopTimer(); }

    void timerCallback() override { processor.runOrphanPrunePass(); }

private:
    PluginProcessor& processor;
};

void PluginProcessor::startTimers()
{
    orphanPruneTimer = std::make_unique<OrphanPruneTimer> (*this);
}

bool PluginProcessor::isOrphanPruneTimerRunning() const
{
    return orphanPruneTimer != nullptr && orphanPruneTimer->isTimerRunning();
}

void PluginProcessor::setLiveFileStreamsSource (std::function<LiveFileStreams()> source)
{
    liveFileStreamsSource = std::move (source);
}

void PluginProcessor::runOrphanPrunePass()
{
    const auto now = wallClock();
    if (hostStateRestored.load() || now - constructedAtMs > orphanPruneStartDelayMs)
        pruneOrphanedFileParts (now);

    // A project the host restored while another instance held it is taken back once that one has gone.
    autoReclaimIdentity();

    if (isProcessShuttingDown())
        return;

    auto& store = appSettings();
    // Edits that a busy settings file held back are written now, before the file is read again.
    store.saveIfNeeded();
    store.reload();

    // Another instance, maybe of another process, may have moved the cache root meanwhile.
    followCacheRoot();
    checkCacheRootOnTimer();
}

void PluginProcessor::pruneOrphanedFileParts (int64_t nowMs)
{
    // Without a transfer table no shared file is live: every file part counts as orphaned.
    const auto live = liveFileStreamsSource != nullptr ? liveFileStreamsSource() : LiveFileStreams {};

    ownStore.pruneOrphanFileStreams (live[0], ownOrphansFirstSeen, nowMs);

    std::array<std::set<uint16_t>, engine::PeerSlots::slotCount> slotLive;
    std::copy (live.begin() + 1, live.end(), slotLive.begin());
    peerSlots.pruneOrphanFileStreams (slotLive, slotOrphansFirstSeen, nowMs);
}
} // namespace gantrook::rewrite
