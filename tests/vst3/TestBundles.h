#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

// The two test bundles as tests/vst3/CMakeLists.txt declares them.
struct TestBundle
{
    const char* variant;        // test name suffix
    const char* path;
    const char* name;
    const char* subCategories;
    const char* pluginCode;
    std::int32_t classFlags;    // the VST3 class flags: simple mode supported for the instrument

    friend void PrintTo (const TestBundle& bundle, std::ostream* out) { *out << bundle.name; }
};

inline constexpr const char* testVendor = "Halvecrest LLC";
inline constexpr const char* testWebsite = "https://wrapper-test.invalid";
inline constexpr const char* testManufacturerCode = "Hlvt";
inline constexpr const char* testVersion = "1.2.3";

inline const TestBundle testBundles[] = {
    { "Audio", WRAPPER_TEST_AUDIO_BUNDLE, "Wrapper Test", "Fx|Tools", "WtAu", 0 },
    { "Midi", WRAPPER_TEST_MIDI_BUNDLE, "Wrapper Test MIDI", "Instrument|Tools", "WtMi", 2 },
};

inline std::string bundleTestName (const testing::TestParamInfo<TestBundle>& info)
{
    return info.param.variant;
}
