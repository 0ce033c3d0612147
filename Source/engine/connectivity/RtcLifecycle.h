#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace gantrook::rewrite::engine
{
/** What an RtcLifecycle calls to start and stop the WebRTC layer and where it reports. */
struct RtcLifecycleHooks
{
    std::function<void()> preload;
    /** Returns once the layer's threads have been joined. */
    std::function<void()> cleanup;
    std::function<bool()> isShuttingDown;
    std::function<void (const juce::String&)> log;
};

/** A reference count over the WebRTC layer's shared state: the first reference starts it,
    the last one stops it again (but for during process exit, when its threads are gone
    already). Starting and stopping never overlap, so a new first reference waits until a
    stop in progress has joined the old threads. Any thread. */
class RtcLifecycle
{
public:
    explicit RtcLifecycle (RtcLifecycleHooks hooks);

    void acquire();
    /** A release without a reference does nothing. */
    void release();

    int64_t references() const;

private:
    const RtcLifecycleHooks hooks;
    std::mutex lifecycleMutex; // held across start and stop; taken before countMutex
    mutable std::mutex countMutex;
    int64_t count = 0;
};

/** One holder's single reference (the connectivity service holds one): taken on the first
    acquireOnce, given back by release or on destruction. */
class RtcLifecycleReference
{
public:
    RtcLifecycleReference() = default;
    ~RtcLifecycleReference() { release(); }

    RtcLifecycleReference (const RtcLifecycleReference&) = delete;
    RtcLifecycleReference& operator= (const RtcLifecycleReference&) = delete;

    /** Only the first call acts: it logs which holder (logTag) takes the reference and takes it. */
    void acquireOnce (const juce::String& logTag);
    void release();
    bool isHeld() const noexcept { return held.load(); }

private:
    std::atomic<bool> held { false };
};
} // namespace gantrook::rewrite::engine

namespace gantrook::rewrite
{
/** The process's reference count over the WebRTC layer; logs to the diagnostics log. */
void rtcInstanceAcquire();
void rtcInstanceRelease();
} // namespace gantrook::rewrite
