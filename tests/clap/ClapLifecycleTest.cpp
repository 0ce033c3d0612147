/*
 * Takes the test module through whole lifetimes and checks that threads, mappings, descriptors and
 * timers are gone afterwards, and that messages and timer ticks arrive by either route a host may
 * offer. Scopes set the order: instances end before their module, and a module is released before
 * anything is counted. The module's own saved state serves as the probe for deliveries and ticks.
 */
#include "ClapTestSupport.h"

#include <dlfcn.h>

namespace claptest
{
namespace
{
// RTLD_NOLOAD gives a handle only if the module is already resident, so asking never loads it. A
// successful call adds a reference, and without the dlclose the check itself would keep the module
// mapped.
bool moduleIsMapped (const char* path)
{
    auto* handle = ::dlopen (path, RTLD_NOW | RTLD_NOLOAD);

    if (handle == nullptr)
        return false;

    ::dlclose (handle);
    return true;
}

// Two instances overlap so that state passes from a living one to a new one. A failed assertion
// leaves only this function; the calling test carries on with its own checks.
void runOneSession (const ClapModule& module, double sampleRate)
{
    ClapTestHost first (module);
    ASSERT_TRUE (first.isValid());
    ASSERT_TRUE (first.activate (sampleRate, 1, 512));

    const auto transport = transportAt (120.0, 0.0, 0.0, true);
    std::vector<std::vector<float>> output;
    // One note goes in, at frame 12 of 512, and exactly one event must come out.
    ASSERT_EQ (first.process (tone (440.0, sampleRate, 0, 512), output, 512, { noteOn (12, 0, 60, 1.0) }, &transport),
               abi::ProcessResult::continueProcessing);
    ASSERT_EQ (first.outputEvents().size(), 1u);

    const auto saved = first.saveState();
    ASSERT_TRUE (saved.has_value());

    ClapTestHost second (module);
    ASSERT_TRUE (second.isValid());
    ASSERT_TRUE (second.loadState (*saved));
    ASSERT_TRUE (second.activate (sampleRate, 1, 512));
    first.pumpMainThread();
    second.pumpMainThread();
}
} // namespace

TEST (ClapLifecycle, FiftyLoadUnloadCyclesLeaveNoThreadAndNoMappingBehind)
{
    {
        // The first load may start threads of the system libraries for good.
        const auto warmUp = loadTestModule();
        ASSERT_NE (warmUp, nullptr);
        // The session ends and the module unloads at the closing brace, before the baseline is
        // taken; counting earlier could include threads that are about to finish.
        runOneSession (*warmUp, 48000.0);
    }

    ASSERT_FALSE (moduleIsMapped (VANTROPE_CLAP_TEST_MODULE));
    const auto threadsBefore = countProcessThreads();

    for (int cycle = 0; cycle < 50; ++cycle)
    {
        SCOPED_TRACE (cycle);
        {
            // The inner scope releases the module before the checks below, which would otherwise
            // find it still mapped.
            const auto module = loadTestModule();
            ASSERT_NE (module, nullptr);
            // Even cycles run at 44100 and odd ones at 48000, so neighbouring loads differ in
            // rate.
            runOneSession (*module, cycle % 2 == 0 ? 44100.0 : 48000.0);
        }

        ASSERT_EQ (settledThreadCount (threadsBefore), threadsBefore);
        ASSERT_FALSE (moduleIsMapped (VANTROPE_CLAP_TEST_MODULE));
    }
}

TEST (ClapLifecycle, DestroyingAnActiveInstanceReleasesIt)
{
    const auto module = loadTestModule();
    ASSERT_NE (module, nullptr);
    const auto* factory = module->factory();

    // This instance stays alive while the others come and go, so the module is never without one.
    // It is activated only at the end, to show that their destruction did not disturb it.
    ClapTestHost observer (*module);
    ASSERT_TRUE (observer.isValid());

    // A host that skips stop and deactivate before destroy.
    abi::Host bare {};
    bare.clapVersion = abi::implementedVersion;
    const auto* plugin = factory->createPlugin (factory, &bare, module->descriptor()->id);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->init (plugin));
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, 64));
    ASSERT_TRUE (plugin->startProcessing (plugin));
    plugin->destroy (plugin);

    // Destroying before init is allowed too.
    const auto* unused = factory->createPlugin (factory, &bare, module->descriptor()->id);
    ASSERT_NE (unused, nullptr);
    unused->destroy (unused);

    EXPECT_TRUE (observer.activate (48000.0, 1, 64)) << "the module's other instances carry on";
}

TEST (ClapLifecycle, MessagesAndTimersArriveThroughTheHostsDescriptors)
{
    const auto module = loadTestModule();
    ASSERT_NE (module, nullptr);

    ClapTestHost::Options descriptorsOnly;
    // With no timer on offer, the ticks awaited below have to come by way of descriptors.
    descriptorsOnly.offerTimerSupport = false;
    ClapTestHost host (*module, descriptorsOnly);
    ASSERT_TRUE (host.isValid());
    EXPECT_GE (host.registeredFdCount(), 1u);
    EXPECT_EQ (host.registeredTimerCount(), 0u);

    ASSERT_TRUE (host.activate (48000.0, 1, 256));
    // The wait ends once one message and three ticks show in the state, and fails if the limit of
    // 5000 passes first.
    EXPECT_TRUE (host.pumpUntil ([&] {
        const auto state = pluginState (host);
        return (int) state["asyncDeliveries"] >= 1 && (int) state["timerTicks"] >= 3;
    }, 5000));
    EXPECT_EQ (host.mainThreadViolations(), 0);
}

TEST (ClapLifecycle, MessagesAndTimersArriveThroughAHostTimerWithoutDescriptors)
{
    const auto module = loadTestModule();
    ASSERT_NE (module, nullptr);

    ClapTestHost::Options timerOnly;
    timerOnly.offerFdSupport = false;
    ClapTestHost host (*module, timerOnly);
    ASSERT_TRUE (host.isValid());
    EXPECT_EQ (host.registeredFdCount(), 0u);
    // A single host timer has to serve both the messages and the ticks.
    EXPECT_EQ (host.registeredTimerCount(), 1u);

    ASSERT_TRUE (host.activate (48000.0, 1, 256));
    EXPECT_TRUE (host.pumpUntil ([&] {
        const auto state = pluginState (host);
        return (int) state["asyncDeliveries"] >= 1 && (int) state["timerTicks"] >= 3;
    }, 5000));
}

TEST (ClapLifecycle, DestroyedInstancesHandBackTheirDescriptorsAndTimers)
{
    const auto module = loadTestModule();
    ASSERT_NE (module, nullptr);

    ClapTestHost withDescriptors (*module);
    ClapTestHost::Options timerOnly;
    timerOnly.offerFdSupport = false;
    ClapTestHost withTimer (*module, timerOnly);
    ASSERT_TRUE (withDescriptors.isValid() && withTimer.isValid());
    ASSERT_GE (withDescriptors.registeredFdCount(), 1u);
    ASSERT_EQ (withTimer.registeredTimerCount(), 1u);

    // Only the instance goes; the host object remains, so its registrations can still be counted.
    // The other instance is alive meanwhile, so the timer must be handed back without waiting for
    // the last one to leave.
    withTimer.destroyInstance();
    EXPECT_EQ (withTimer.registeredTimerCount(), 0u);
    withDescriptors.destroyInstance();
    EXPECT_EQ (withDescriptors.registeredFdCount(), 0u);
}
} // namespace claptest
