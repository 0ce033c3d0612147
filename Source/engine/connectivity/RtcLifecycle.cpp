/*
 * Counts the users of the WebRTC library and runs the preload hook on the step from 0 to 1 and the
 * cleanup hook on the step from 1 to 0. RtcLifecycleReference turns one holder's repeated calls
 * into a single acquire and release, which pass through the free functions to one counter for the
 * process.
 */
#include "RtcLifecycle.h"

#include <base/DiagnosticsLog.h>
#include <base/WorkerStop.h>
#include <rtc/Rtc.h>

#include <utility>

namespace gantrook::rewrite::engine
{
RtcLifecycle::RtcLifecycle (RtcLifecycleHooks h) : hooks (std::move (h)) {}

void RtcLifecycle::acquire()
{
    const std::lock_guard lifecycle (lifecycleMutex);
    // The count has its own short lock so that references() can answer while a slow start or stop
    // holds lifecycleMutex.
    int64_t previous = 0;
    {
        const std::lock_guard lock (countMutex);
        previous = count++;
    }
    if (previous != 0)
        return;

    hooks.log ("RTC-LIFECYCLE: refcount 0->1, rtc::Preload() begin");
    hooks.preload();
    hooks.log ("RTC-LIFECYCLE: refcount 0->1, rtc::Preload() done");
}

void RtcLifecycle::release()
{
    const std::lock_guard lifecycle (lifecycleMutex);
    {
        const std::lock_guard lock (countMutex);
        // At 0 the first test returns before the decrement, so a surplus release cannot push the
        // count below zero and spoil the next 0 to 1 step. At 2 the decrement leaves 1 and the
        // layer keeps running.
        if (count <= 0 || --count > 0)
            return;
    }

    if (hooks.isShuttingDown())
    {
        hooks.log ("RTC-LIFECYCLE: refcount 1->0 during process shutdown -> skipping rtc::Cleanup() "
                   "(threads already terminated; OS reclaims)");
        return;
    }

    hooks.log ("RTC-LIFECYCLE: refcount 1->0, rtc::Cleanup() begin (joining global threads)");
    hooks.cleanup();
    hooks.log ("RTC-LIFECYCLE: refcount 1->0, rtc::Cleanup() done (global threads joined)");
}

int64_t RtcLifecycle::references() const
{
    const std::lock_guard lock (countMutex);
    return count;
}

void RtcLifecycleReference::acquireOnce (const juce::String& logTag)
{
    // Test and set are one step, so of two threads calling together only one goes on to take the
    // reference.
    if (held.exchange (true))
        return;

    logDiagnostic ("CONN[" + logTag + "] acquireRtcLifecycleOnce: rtcInstanceAcquire() (may init rtc lib on first instance)");
    rtcInstanceAcquire();
}

void RtcLifecycleReference::release()
{
    if (held.exchange (false))
        rtcInstanceRelease();
}

namespace
{
RtcLifecycle& processRtcLifecycle()
{
    // Never destroyed: a module's last release may come during static destruction.
    static auto* const lifecycle = new RtcLifecycle ({
        [] { rtc::Preload(); },
        [] { rtc::Cleanup().wait(); },
        isProcessShuttingDown,
        [] (const juce::String& line) { logDiagnostic (line); },
    });
    return *lifecycle;
}
} // namespace
} // namespace gantrook::rewrite::engine

namespace gantrook::rewrite
{
void rtcInstanceAcquire()
{
    engine::processRtcLifecycle().acquire();
}

void rtcInstanceRelease()
{
    engine::processRtcLifecycle().release();
}
} // namespace gantrook::rewrite
