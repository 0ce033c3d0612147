#pragma once

namespace rtc::impl
{
/** The layer's process-wide state behind Preload and Cleanup: a reference on
    the SCTP stack held while the layer is started. Both calls may come from
    any thread, any number of times, in any interleaving; each runs whole
    before the next begins. */
class Layer
{
public:
    /** Does nothing when started already. */
    static void start();
    /** Releases the reference, if held, and joins every thread the layer handed
        to the ThreadReaper. Not from a callback of a connection that is still
        closing: that connection's thread could not be joined. */
    static void stop();

    static bool isStarted();
    /** How often start and stop took effect, for tests. */
    static int timesStarted();
    static int timesStopped();
};
} // namespace rtc::impl
