// The long cache work runs on a worker of its own so that the editor stays responsive: a job
// borrows the disk stores it needs (this instance's, and for a root move every other
// instance's), stops their writers, does its file work, and gives the stores back. Whatever
// asked to start, load or stop those stores meanwhile runs once they are back.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>

namespace gantrook::rewrite
{
struct PluginProcessor::CacheJobRun
{
    std::shared_ptr<CacheJobOutcome> outcome;
    std::vector<DiskLoan> loans; // this instance's first
    bool writersStopped = false;
};

bool PluginProcessor::isCacheJobRunning() const
{
    const std::lock_guard<std::mutex> lock (diskLoanMutex);
    return diskLoanHolder != nullptr;
}

std::optional<PluginProcessor::DiskLoan> PluginProcessor::lendDiskStores (PluginProcessor& holder)
{
    {
        const std::lock_guard<std::mutex> lock (diskLoanMutex);
        if (diskLoanHolder != nullptr)
            return std::nullopt;
        diskLoanHolder = &holder;
    }
    return DiskLoan { this, occupiedSlots(), slotDiskStores };
}

void PluginProcessor::endDiskLoan()
{
    {
        const std::lock_guard<std::mutex> lock (diskLoanMutex);
        diskLoanHolder = nullptr;
    }
    diskLoanEnded.notify_all();
    postToMessageThread ([this] { runWorkPutOff(); });
}

bool PluginProcessor::putOffWhileOnLoan (std::function<void()> work)
{
    if (finishingCacheJob || ! isCacheJobRunning())
        return false;
    workPutOff.push_back (std::move (work));
    return true;
}

void PluginProcessor::runWorkPutOff()
{
    // A job that took the stores again meanwhile runs this at its own end.
    if (isCacheJobRunning())
        return;
    for (auto& work : std::exchange (workPutOff, {}))
        work();
}

void PluginProcessor::waitForDiskLoan()
{
    cacheJobs.drain();

    std::unique_lock<std::mutex> lock (diskLoanMutex);
    // This instance's own job has stopped on its worker; its finish never runs now.
    if (diskLoanHolder == this)
        diskLoanHolder = nullptr;
    diskLoanEnded.wait (lock, [this] { return diskLoanHolder == nullptr; });
    workPutOff.clear();
}

//==============================================================================
bool PluginProcessor::startCacheJob (CacheJob job, const std::vector<PluginProcessor*>& borrowed, CacheJobStage first,
                                     std::shared_ptr<CacheJobOutcome> outcome)
{
    auto run = std::make_shared<CacheJobRun>();
    run->outcome = outcome != nullptr ? std::move (outcome) : std::make_shared<CacheJobOutcome>();
    run->outcome->job = job;

    std::vector<PluginProcessor*> lenders { this };
    lenders.insert (lenders.end(), borrowed.begin(), borrowed.end());
    for (auto* lender : lenders)
    {
        auto loan = lender->lendDiskStores (*this);
        if (! loan)
        {
            for (const auto& taken : run->loans)
                taken.owner->endDiskLoan();
            logDiagnostic ("PROC[" + logTag() + "] cache job refused: another cache job still holds the disk stores");
            return false;
        }
        run->loans.push_back (std::move (*loan));
    }

    runCacheJobStage (std::move (run), std::move (first));
    return true;
}

void PluginProcessor::runCacheJobStage (std::shared_ptr<CacheJobRun> run, CacheJobStage stage)
{
    const bool queued = cacheJobs.enqueue ([this, run, stage] {
        if (! run->writersStopped)
        {
            for (const auto& loan : run->loans)
                loan.owner->stopDiskWriters (loan);
            run->writersStopped = true;
        }

        if (stage.work != nullptr)
            stage.work();

        // Other instances have their stores back as soon as nothing here touches them.
        for (size_t i = 1; i < run->loans.size(); ++i)
            run->loans[i].owner->endDiskLoan();
        run->loans.resize (1);

        postToMessageThread ([this, run, finish = stage.finish] {
            finishingCacheJob = true;
            const auto next = finish != nullptr ? finish() : nullptr;
            finishingCacheJob = false;

            if (next != nullptr)
                return runCacheJobStage (run, *next);

            endDiskLoan();
            if (onCacheJobFinished != nullptr)
                onCacheJobFinished (*run->outcome);
        });
    });

    // The worker drains only at teardown, which gives every loan back itself.
    if (! queued)
        for (const auto& loan : run->loans)
            if (loan.owner != this)
                loan.owner->endDiskLoan();
}

void PluginProcessor::reportCacheJob (CacheJobOutcome outcome)
{
    postToMessageThread ([this, outcome] {
        if (onCacheJobFinished != nullptr)
            onCacheJobFinished (outcome);
    });
}

//==============================================================================
void PluginProcessor::stopDiskWriters (const DiskLoan& loan)
{
    joinCacheLoader();

    // A disk that hangs or a writer fed without pause must not hold the job for ever: after the
    // bound the stores are detached anyway, and what was not written stays in memory, to be
    // written when a store is attached again.
    constexpr int idleWaitMs = 5000;
    const auto waitIdle = [this] (engine::ChunkDiskStore& disk, const juce::String& lane) {
        if (! disk.waitIdleFor (idleWaitMs))
            logDiagnostic ("PROC[" + logTag() + "] stopDiskStores: the " + lane + " cache writer was still busy after "
                           + juce::String (idleWaitMs) + " ms - stopping it; unwritten takes stay in memory");
    };

    waitIdle (ownDiskStore, "own");
    ownStore.setBackend (nullptr);
    ownDiskStore.stop();

    for (size_t i = 0; i < loan.slotDisks.size(); ++i)
        if (loan.slotDisks[i] != nullptr)
            waitIdle (*loan.slotDisks[i], "slot " + juce::String ((int) i + 1));

    for (const auto& slot : loan.slots)
        slot->store.setBackend (nullptr);

    for (const auto& disk : loan.slotDisks)
        if (disk != nullptr && disk->isRunning())
            disk->stop();
}

void PluginProcessor::stopOwnDiskWriters()
{
    stopDiskWriters ({ this, occupiedSlots(), slotDiskStores });
}

bool PluginProcessor::stopDiskStores()
{
    auto outcome = std::make_shared<CacheJobOutcome>();
    return startCacheJob (CacheJob::stopDiskStores, {}, { [outcome] { outcome->ok = true; }, {} }, outcome);
}
} // namespace gantrook::rewrite
