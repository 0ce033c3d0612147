#pragma once

#include "BrokerClient.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace gantrook::rewrite
{
/** One broker exchange on a pool thread. Its sleeps are sliced so that a stop request ends the
    exchange within one slice; the pool that runs it deletes it when it finishes. */
class BrokerExchangeJob : public juce::ThreadPoolJob
{
public:
    using WorkItem = std::function<void (const engine::BrokerSleep&)>;

    static constexpr int sleepSliceMs = 50;

    BrokerExchangeJob();

    void setWorkItem (WorkItem item);

    JobStatus runJob() override;

private:
    bool sleepUnlessAskedToExit (int ms);

    WorkItem work;
};
} // namespace gantrook::rewrite
