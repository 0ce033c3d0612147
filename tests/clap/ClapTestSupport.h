/*
 * Gives the tests a loaded module, JSON access to the test processor's state, and a reference
 * signal. State goes out through saveState() and is parsed into a juce::var, from which
 * loggedEvents() takes typed entries that tests can compare; processorState() builds the bytes for
 * the opposite direction, ready for loadState().
 */
#pragma once

#include "ClapTestHost.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace claptest
{
inline std::unique_ptr<ClapModule> loadTestModule()
{
    std::string error;
    // EXPECT_NE records the failure but does not stop the test, so the caller can still receive
    // null.
    auto module = ClapModule::load (VANTROPE_CLAP_TEST_MODULE, error);
    EXPECT_NE (module, nullptr) << error;
    return module;
}

/** The test processor's log, read through its saved state. */
inline juce::var pluginState (ClapTestHost& host)
{
    const auto bytes = host.saveState();

    if (! bytes.has_value())
    {
        ADD_FAILURE() << "state could not be saved";
        return {};
    }

    // The saved bytes carry no terminating zero, so their length is passed along.
    return juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes->data()), (int) bytes->size()));
}

inline std::vector<uint8_t> stateBytes (const juce::var& state)
{
    const auto text = juce::JSON::toString (state, true);
    // The byte count leaves out the terminator, so the vector holds the JSON text alone.
    return { text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8() };
}

/** A state for the test processor that sets its restorable fields. */
inline std::vector<uint8_t> processorState (const juce::String& ballast, int latency = 0, int workPasses = 0)
{
    // The object is reference counted; the juce::var below takes it over and frees it.
    auto* state = new juce::DynamicObject();
    state->setProperty ("ballast", ballast);
    state->setProperty ("latency", latency);
    state->setProperty ("workPasses", workPasses);
    return stateBytes (juce::var (state));
}

struct LoggedEvent
{
    int64_t block;
    int offset;
    std::vector<int> bytes;

    bool operator== (const LoggedEvent& other) const
    {
        return block == other.block && offset == other.offset && bytes == other.bytes;
    }
};

// Lets GoogleTest print readable events when a comparison fails.
inline std::ostream& operator<< (std::ostream& stream, const LoggedEvent& event)
{
    stream << "{block " << event.block << " offset " << event.offset << " bytes";
    for (const auto byte : event.bytes)
        stream << ' ' << byte;
    return stream << '}';
}

inline std::vector<LoggedEvent> loggedEvents (const juce::var& state)
{
    std::vector<LoggedEvent> events;

    // A state without an events array gives an empty list.
    if (const auto* list = state["events"].getArray())
        for (const auto& item : *list)
        {
            LoggedEvent event { (juce::int64) item["block"], (int) item["offset"], {} };

            if (const auto* bytes = item["bytes"].getArray())
                for (const auto& byte : *bytes)
                    event.bytes.push_back ((int) byte);

            events.push_back (event);
        }

    return events;
}

/** A stereo sine of the given frequency, starting at frame `start`. */
inline std::vector<std::vector<float>> tone (double frequency, double sampleRate, int64_t start, uint32_t frames)
{
    std::vector<std::vector<float>> channels (2, std::vector<float> (frames));

    for (uint32_t i = 0; i < frames; ++i)
    {
        // The phase comes from the absolute frame, so consecutive blocks join without a jump. For
        // 1000 Hz at 48000, frame 12 is a quarter turn: left is 0.5 and right about 0.
        const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * (double) (start + (int64_t) i) / sampleRate;
        channels[0][i] = (float) (0.5 * std::sin (phase));
        channels[1][i] = (float) (0.25 * std::cos (phase));
    }

    return channels;
}
} // namespace claptest
