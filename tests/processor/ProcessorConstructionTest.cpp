// What a processor is when it is built: its settings, its variant's face towards the host,
// whether it starts at all, and how work reaches its message thread.
#include "ProcessorHarness.h"

#include <base/FileHelpers.h>
#include <base/SettingsStore.h>
#include <processor/ProcessorIdentity.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using gantrook::rewrite::DeliverableVariant;
using gantrook::rewrite::PluginProcessor;
using namespace processor_testing;

namespace
{
// The pointer is only compared with the list's entries and never dereferenced, so it may belong to
// a processor that has already been destroyed.
bool isLive (const PluginProcessor* processor)
{
    // The list is reached by reference, so the lock has to be held until the search is over, not
    // just while the reference is taken.
    const std::lock_guard<std::mutex> lock (PluginProcessor::liveInstancesMutex());
    const auto& list = PluginProcessor::liveInstances();
    return std::find (list.begin(), list.end(), processor) != list.end();
}

/** Records the values as the user's settings, for the processors built while it lives. */
class UserSettings
{
public:
    // Must be constructed before the processor under test, which reads the settings in its
    // constructor. Each key is noted so that the destructor can remove it again.
    explicit UserSettings (std::initializer_list<std::pair<const char*, juce::var>> values)
    {
        auto& settings = gantrook::rewrite::appSettings();
        for (const auto& [key, value] : values)
        {
            settings.setValue (key, value);
            keys.add (key);
        }
    }

    ~UserSettings()
    {
        // The keys are removed, not put back to earlier values, so a processor built afterwards
        // sees them as unset and falls back to its defaults.
        for (const auto& key : keys)
            gantrook::rewrite::appSettings().removeValue (key);
    }

private:
    juce::StringArray keys;
};
} // namespace

TEST (ProcessorConstruction, SettingsAreReadAndClampedAtConstruction)
{
    {
        // Nearly every number here lies outside its range: a crossfade of 50 comes out as 20, a
        // scale of 9 as 1.75, and a colour index of -5 as -1.
        const UserSettings values { { "themeId", 12 }, { "selfColorIndex", -5 }, { "cacheMaxMB", 10 }, { "uploadThrottleKBps", -3 },
                                    { "crossfadeMs", 50.0 }, { "uiScale", 9.0 }, { "peerMixLive", false }, { "silenceGateEnabled", false },
                                    { "uiWindowW", 900 }, { "uiWindowH", 0 } };
        PluginProcessor processor;
        const auto settings = processor.getSettings();
        EXPECT_EQ (settings.themeId, 8);
        EXPECT_EQ (settings.selfColorIndex, -1);
        // The setting counts megabytes and the budget counts bytes: 10 is raised to the minimum of
        // 50, which gives 52428800.
        EXPECT_EQ (settings.cacheBudgetBytes, 50 * 1048576LL);
        EXPECT_EQ (settings.uploadThrottleKBps, 0);
        EXPECT_EQ (settings.crossfadeMs, 20.0f);
        EXPECT_EQ (settings.uiScale, 1.75);
        // The stored width of 900 is discarded because the height stored with it is 0.
        EXPECT_EQ (settings.uiWindowW, 0) << "a window size needs both sides";
        EXPECT_FALSE (processor.peerMixLive.load());
        EXPECT_FALSE (processor.getEncoder().isGateEnabled());
        EXPECT_EQ (processor.getSelfMonitorMixer().getCrossfadeMs(), 20.0f);
    }
    {
        // The other end of the cache range: 5000 is lowered to 2000. A crossfade of 7.5 is within
        // its limits and passes through unchanged.
        const UserSettings values { { "cacheMaxMB", 5000 }, { "crossfadeMs", 7.5 } };
        PluginProcessor processor;
        EXPECT_EQ (processor.getSettings().cacheBudgetBytes, 2000 * 1048576LL);
        EXPECT_EQ (processor.getSelfMonitorMixer().getCrossfadeMs(), 7.5f);
    }
    {
        // No UserSettings object is alive here, so these are the defaults.
        PluginProcessor processor;
        const auto settings = processor.getSettings();
        EXPECT_EQ (settings.themeId, 8);
        EXPECT_EQ (settings.cacheBudgetBytes, 250 * 1048576LL);
        EXPECT_TRUE (settings.requireJoinApproval);
        EXPECT_TRUE (processor.peerMixLive.load());
    }
}

TEST (ProcessorConstruction, DisplayNameComesFromTheSettingUnlessItIsAPlaceholder)
{
    {
        const UserSettings values { { "displayName", "  Ada  " } };
        EXPECT_EQ (PluginProcessor().getDisplayName(), "Ada");
    }
    {
        // Trimmed, this is a placeholder and not a name, so the result must equal what an empty
        // setting resolves to. Computing the expected name from the logon name keeps the test
        // independent of the account it runs under.
        const UserSettings values { { "displayName", " guest " } };
        EXPECT_EQ (PluginProcessor().getDisplayName(),
                   gantrook::rewrite::resolveDisplayName ({}, juce::SystemStats::getLogonName()));
    }
}

TEST (ProcessorConstruction, WithoutAMessageLoopTheProcessorStaysInert)
{
    // This lookup does not create a message manager, as getInstance() would. If one already
    // existed, the processor would start and the checks below would mean nothing, hence the
    // assertion.
    ASSERT_EQ (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    const auto logBefore = logSize();

    auto processor = std::make_unique<PluginProcessor>();
    EXPECT_FALSE (processor->isStarted());
    EXPECT_FALSE (isLive (processor.get()));
    EXPECT_FALSE (processor->getEncoder().isThreadRunning());
    EXPECT_FALSE (processor->getOwnDiskStore().isRunning());
    EXPECT_EQ (logSize(), logBefore) << "nothing is logged at start-up";

    processor.reset();
}

TEST (ProcessorConstruction, WithAMessageLoopItStartsAndJoinsTheLiveList)
{
    // Declared ahead of the processor so that it is destroyed after it; the processor needs the
    // message loop for its whole life.
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    const PluginProcessor* seen = nullptr;
    {
        PluginProcessor processor;
        seen = &processor;
        EXPECT_TRUE (processor.isStarted());
        EXPECT_TRUE (isLive (&processor));
        // Loading finishes through messages handled on this thread, so the test has to pump them
        // before it can look at the disk store.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return processor.isCacheLoaded(); }));
        EXPECT_TRUE (processor.getOwnDiskStore().isRunning()) << "the scan attaches the own disk store";
        EXPECT_TRUE (gantrook::rewrite::isUuidString (processor.getProjectCacheId()));
    }
    EXPECT_FALSE (isLive (seen));
}

TEST (ProcessorConstruction, AStartedMidiInstanceContributesEvenWhenItIsTheFirst)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    // Built before the audio instance, so its role of 1 must come from the variant and not from
    // being second.
    const PluginProcessor midi (DeliverableVariant::midi);
    const PluginProcessor audio (DeliverableVariant::audio);
    EXPECT_EQ (midi.getInstanceRole(), 1);
    EXPECT_TRUE (midi.logTag().startsWith ("SND:")) << midi.logTag();
    EXPECT_EQ (audio.getInstanceRole(), 0);
}

TEST (ProcessorConstruction, VariantsDifferInNameStreamTypeAndBusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input;
        Set output;
        bool audioAccepts;
        bool midiAccepts;
    };
    // The audio variant takes only matching mono or stereo pairs. The MIDI variant also takes a
    // disabled input. Both refuse mono to stereo, and 5.1 even though its two sides match.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true, true },
        { Set::mono(), Set::mono(), true, true },
        { Set::mono(), Set::stereo(), false, false },
        { Set::disabled(), Set::stereo(), false, true },
        { Set::disabled(), Set::mono(), false, true },
        { Set::create5point1(), Set::create5point1(), false, false },
    };

    const PluginProcessor audio (DeliverableVariant::audio);
    const PluginProcessor midi (DeliverableVariant::midi);
    EXPECT_EQ (audio.getName(), "Vantrope");
    EXPECT_EQ (midi.getName(), "Vantrope MIDI");
    EXPECT_EQ (audio.getSendStreamType(), 0);
    EXPECT_EQ (midi.getSendStreamType(), 1);
    // An editor is offered only while a factory is installed, and none is installed here.
    EXPECT_FALSE (audio.hasEditor());
    EXPECT_TRUE (audio.acceptsMidi() && audio.producesMidi() && ! audio.isMidiEffect());
    EXPECT_EQ (audio.getBusCount (true), 1);
    EXPECT_EQ (audio.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (audio.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (audio.getBus (false, 0)->getDefaultLayout(), Set::stereo());

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (audio.isBusesLayoutSupported (layout), c.audioAccepts) << c.input.getDescription() << " -> " << c.output.getDescription();
        EXPECT_EQ (midi.isBusesLayoutSupported (layout), c.midiAccepts) << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (ProcessorConstruction, PostedWorkRunsOnlyWhileTheProcessorLives)
{
    {
        // No message loop: the work runs at once, on the calling thread.
        PluginProcessor inert;
        bool ran = false;
        inert.postToMessageThread ([&] { ran = true; });
        EXPECT_TRUE (ran);
    }

    const juce::ScopedJuceInitialiser_GUI messageLoop;
    // Atomic because the recording lambda could run on the worker as well as on this thread.
    std::atomic<int> ranOnMessageThread { 0 };
    std::atomic<int> ranOffMessageThread { 0 };
    const auto record = [&] {
        (juce::MessageManager::existsAndIsCurrentThread() ? ranOnMessageThread : ranOffMessageThread)++;
    };

    {
        PluginProcessor processor;
        std::thread worker ([&] { processor.postToMessageThread (record); });
        worker.join();
        // This thread is the message thread and has not pumped yet, so the posted work must still
        // be waiting although the worker has finished.
        EXPECT_EQ (ranOnMessageThread.load(), 0) << "nothing runs before the message loop does";
        EXPECT_TRUE (pumpMessagesUntil ([&] { return ranOnMessageThread.load() == 1; }));
    }

    auto processor = std::make_unique<PluginProcessor>();
    // Taken while the processor exists; the anchor outlives it and then yields null.
    const auto anchor = processor->weakReference();
    std::thread worker ([&] { processor->postToMessageThread (record); });
    // Joining first guarantees that the work is queued and that the worker no longer uses the
    // processor when it is destroyed.
    worker.join();
    processor.reset();
    EXPECT_EQ (anchor->get(), nullptr);

    // There is no condition to wait for when nothing should happen, so messages are pumped for a
    // fixed time.
    pumpMessagesFor (std::chrono::milliseconds (200));
    // The 1 is left from the first processor; a 2 would mean that the second one's work had run
    // after its destruction.
    EXPECT_EQ (ranOnMessageThread.load(), 1) << "work posted before the processor went is dropped";
    EXPECT_EQ (ranOffMessageThread.load(), 0);
}
