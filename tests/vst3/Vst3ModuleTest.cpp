/*
 * Drives a bundle's module directly through the VST3 interfaces, without JUCE's host in between.
 * It checks the exported symbols, then what the factory reports, then repeated cycles of loading,
 * playing one block and unloading. The cycles run in a process of their own, because they judge
 * success by whether the shared object has left memory. Throughout, a module object must outlive
 * each pointer obtained from its factory.
 */
#include "ElfSymbols.h"
#include "TestBundles.h"
#include "Vst3Module.h"

#include <FreshProcess.h>
#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
// The wrappers' own test bundles show that fifty cycles leave nothing behind; a deliverable, each of
// whose instances starts the whole engine, repeats it fewer times to fit the test command's budget.
int loadCyclesOf (const TestBundle& bundle)
{
    // Bundles are matched by the text of their path, since comparing plain character pointers
    // would compare addresses.
    for (const auto& deliverable : deliverableBundles)
        if (std::string (deliverable.path) == bundle.path)
            return 12;
    return 50;
}

std::array<std::uint8_t, 16> expectedClassId (std::uint32_t firstWord, std::uint32_t secondWord, const TestBundle& bundle)
{
    // The first two words tell the component from the controller; the last two tell one
    // manufacturer's plug-in from another. Each word is laid out high byte first, so 0xABCDEF01
    // becomes AB CD EF 01.
    return classIdFromWords (firstWord, secondWord, fourCharCode (bundle.manufacturerCode), fourCharCode (bundle.pluginCode));
}

class Vst3ModuleTest : public testing::TestWithParam<TestBundle>
{
protected:
    juce::File bundle() const { return juce::File (GetParam().path); }
};

TEST_P (Vst3ModuleTest, ExportsOnlyTheVst3EntryPoints)
{
    const auto binary = Vst3Module::binaryOf (bundle());
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    const auto exported = exportedSymbols (binary);
    ASSERT_TRUE (exported.has_value());
    // Equality of whole sets catches both a missing entry point and an extra symbol that leaks out
    // of the library.
    EXPECT_EQ (*exported, (std::set<std::string> { "GetPluginFactory", "ModuleEntry", "ModuleExit" }));
}

TEST_P (Vst3ModuleTest, FactoryTellsTheDeliverableIdentity)
{
    const Vst3Module module (bundle());
    ASSERT_NE (module.factory(), nullptr) << module.error();

    PFactoryInfo factoryInfo;
    ASSERT_EQ (module.factory()->getFactoryInfo (&factoryInfo), kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, GetParam().vendor);
    EXPECT_STREQ (factoryInfo.url, GetParam().website);
    EXPECT_STREQ (factoryInfo.email, "");
    EXPECT_EQ (factoryInfo.flags, PFactoryInfo::kUnicode);

    // Declared after the module, so it is destroyed first: its reference is released while the
    // library is still loaded.
    ComPtr<IPluginFactory2> factory2;
    ASSERT_EQ (module.factory()->queryInterface (IPluginFactory2::iid, factory2.slot()), kResultOk);
    // Asserted because the loop below asks for classes 0 and 1.
    ASSERT_EQ (module.factory()->countClasses(), 2);

    struct ExpectedClass
    {
        const char* category;
        std::array<std::uint8_t, 16> id;
    };
    // The order is part of the check: the factory must list the component first and the controller
    // second.
    const ExpectedClass expected[] = {
        { kVstAudioEffectClass, expectedClassId (0xABCDEF01, 0x9182FAEB, GetParam()) },
        { kVstComponentControllerClass, expectedClassId (0xABCDEF01, 0x1234ABCD, GetParam()) },
    };

    for (int index = 0; index < 2; ++index)
    {
        SCOPED_TRACE (expected[index].category);
        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);
        EXPECT_EQ (classIdOf (info.cid), expected[index].id);
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ (info.category, expected[index].category);
        EXPECT_STREQ (info.name, GetParam().name);
        EXPECT_EQ (info.classFlags, static_cast<uint32> (GetParam().classFlags));
        EXPECT_STREQ (info.subCategories, GetParam().subCategories);
        EXPECT_STREQ (info.vendor, GetParam().vendor);
        EXPECT_STREQ (info.version, GetParam().version);
        EXPECT_STREQ (info.sdkVersion, kVstVersionString);
    }
}

// What a host does with a module in one scan-and-use cycle: both classes created and
// initialised, the audio buses switched on, the component set up, activated and run for a block,
// then everything torn down.
void runOneInstance (IPluginFactory& factory, const TestBundle& bundle)
{
    // Returns void because ASSERT macros leave the function with a bare return. A failed step
    // skips the remaining calls, but the ComPtr objects still release what was created.
    const auto componentId = expectedClassId (0xABCDEF01, 0x9182FAEB, bundle);
    const auto controllerId = expectedClassId (0xABCDEF01, 0x1234ABCD, bundle);

    ComPtr<Vst::IComponent> component;
    ASSERT_EQ (factory.createInstance (reinterpret_cast<FIDString> (componentId.data()), Vst::IComponent::iid, component.slot()), kResultOk);
    ComPtr<Vst::IEditController> controller;
    ASSERT_EQ (factory.createInstance (reinterpret_cast<FIDString> (controllerId.data()), Vst::IEditController::iid, controller.slot()), kResultOk);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);
    for (const auto direction : { Vst::kInput, Vst::kOutput })
    {
        ASSERT_EQ (component->getBusCount (Vst::kAudio, direction), 1);
        ASSERT_EQ (component->activateBus (Vst::kAudio, direction, 0, true), kResultOk);
    }

    const auto processor = component.as<Vst::IAudioProcessor>();
    ASSERT_TRUE (processor);
    // Announces blocks of up to 512 samples at 48 kHz; the block of 256 played below stays within
    // that. The setup has to come before setActive.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
    ASSERT_EQ (component->setActive (true), kResultOk);
    processor->setProcessing (true);

    constexpr int numSamples = 256;
    std::vector<float> input[2], output[2];
    for (int channel = 0; channel < 2; ++channel)
    {
        input[channel].resize (numSamples);
        // Channel 0 holds 0 to 255 and channel 1 holds 1000 to 1255, so swapped or shifted samples
        // show. Floats hold these whole numbers exactly.
        std::iota (input[channel].begin(), input[channel].end(), float (channel * 1000));
        // The value -1 occurs in neither input, so output the plug-in never wrote can't pass for a
        // copy.
        output[channel].assign (numSamples, -1.0f);
    }
    float* inputChannels[] = { input[0].data(), input[1].data() };
    float* outputChannels[] = { output[0].data(), output[1].data() };
    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = inputChannels;
    outputBus.channelBuffers32 = outputChannels;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    EXPECT_EQ (processor->process (data), kResultOk);
    EXPECT_EQ (output[0], input[0]);
    EXPECT_EQ (output[1], input[1]);

    // Shutdown mirrors the start: processing stops, the component is deactivated, then both
    // objects are terminated before their references go.
    processor->setProcessing (false);
    EXPECT_EQ (component->setActive (false), kResultOk);
    EXPECT_EQ (controller->terminate(), kResultOk);
    EXPECT_EQ (component->terminate(), kResultOk);
}

TEST_P (Vst3ModuleTest, LoadsRunsAndUnloadsRepeatedly)
{
    // JUCE's host keeps the modules it has opened until it shuts down, so this runs where no
    // other test has loaded the module before.
    if (! isFreshProcess())
    {
        // This branch only starts the same test in another process and passes on its report. The
        // cycles below run in that process.
        ScratchFolder scratch;
        const auto outcome = runCurrentTestInFreshProcess ({}, scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }

    const auto binary = Vst3Module::binaryOf (bundle());
    // Without this starting point, the checks after each cycle couldn't tell a leftover from a
    // module that was loaded all along.
    ASSERT_FALSE (Vst3Module::isMapped (binary));

    for (int cycle = 0, cycles = loadCyclesOf (GetParam()); cycle < cycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        {
            const Vst3Module module (bundle());
            ASSERT_NE (module.factory(), nullptr) << module.error();
            runOneInstance (*module.factory(), GetParam());
            // A failed ASSERT in runOneInstance ends only that function, so the loop has to look
            // for the failure itself.
            if (HasFatalFailure())
                return;
        }
        // Nothing of the module (a thread, a registration, a leaked reference) keeps it loaded.
        ASSERT_FALSE (Vst3Module::isMapped (binary));
    }
}

// Bundles in this list run 50 cycles unless their path is also among the deliverables, which run
// 12.
INSTANTIATE_TEST_SUITE_P (Bundles, Vst3ModuleTest, testing::ValuesIn (testBundles), bundleTestName);
INSTANTIATE_TEST_SUITE_P (Deliverables, Vst3ModuleTest, testing::ValuesIn (deliverableBundles), bundleTestName);
} // namespace
