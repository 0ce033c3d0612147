#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

// A VST3 bundle under test and what a host must see of it.
struct TestBundle
{
    const char* variant;        // test name suffix
    const char* path;
    const char* name;
    const char* subCategories;
    const char* pluginCode;
    std::int32_t classFlags;    // the VST3 class flags: simple mode supported for the instrument
    const char* vendor;
    const char* website;
    const char* manufacturerCode;
    const char* version;

    bool isInstrument() const { return classFlags != 0; }

    friend void PrintTo (const TestBundle& bundle, std::ostream* out) { *out << bundle.name; }
};

// The wrappers around the small test processor, as tests/vst3/CMakeLists.txt declares them.
inline const TestBundle testBundles[] = {
    { "Audio", WRAPPER_TEST_AUDIO_BUNDLE, "Wrapper Test", "Fx|Tools", "WtAu", 0,
      "Halvecrest LLC", "https://wrapper-test.invalid", "Hlvt", "1.2.3" },
    { "Midi", WRAPPER_TEST_MIDI_BUNDLE, "Wrapper Test MIDI", "Instrument|Tools", "WtMi", 2,
      "Halvecrest LLC", "https://wrapper-test.invalid", "Hlvt", "1.2.3" },
};

// The two VST3 deliverables the product ships, built in <build>/plugins.
inline const TestBundle deliverableBundles[] = {
    { "Audio", VANTROPE_AUDIO_BUNDLE, "Vantrope", "Fx|Tools", "GkrR", 0,
      "Halvecrest LLC", VANTROPE_MAKER_URL, "Hlvx", "0.98.5" },
    { "Midi", VANTROPE_MIDI_BUNDLE, "Vantrope MIDI", "Instrument|Tools", "GkrI", 2,
      "Halvecrest LLC", VANTROPE_MAKER_URL, "Hlvx", "0.98.5" },
};

inline std::string bundleTestName (const testing::TestParamInfo<TestBundle>& info)
{
    return info.param.variant;
}
