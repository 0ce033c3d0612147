#pragma once

#include "ClapAbi.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <optional>
#include <vector>

namespace gantrook::rewrite::clap
{
/** Runs JUCE's message loop on the host's main thread, so that timers, async
    callbacks and window events of the processor and its editor are delivered
    inside a plug-in that owns no loop of its own.

    With the host's file-descriptor support, every descriptor JUCE watches (its
    message queue, the X11 connection) is registered with the host, which calls
    back when one is readable. Without it, a host timer polls the loop. A host
    with neither leaves messages undelivered. Main thread only. */
class HostEventLoop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    explicit HostEventLoop (const abi::Host& host);
    ~HostEventLoop() override;

    HostEventLoop (const HostEventLoop&) = delete;
    HostEventLoop& operator= (const HostEventLoop&) = delete;

    void onFd (int fd);
    void onTimer (abi::Id timerId);

    /** Catches up with descriptor changes that JUCE made on another thread. */
    void onMainThread();

    /** Which way the host drives the loop, if any. */
    bool usesHostDescriptors() const noexcept { return fdSupport != nullptr; }
    bool usesHostTimer() const noexcept { return timerId.has_value(); }

private:
    void fdCallbacksChanged() override;
    void registerJuceDescriptors();

    const abi::Host& host;
    const abi::HostPosixFdSupport* fdSupport = nullptr;
    const abi::HostTimerSupport* timerSupport = nullptr;
    std::vector<int> registeredFds;
    std::optional<abi::Id> timerId;
    std::atomic<bool> descriptorsChangedElsewhere { false };
};
} // namespace gantrook::rewrite::clap
