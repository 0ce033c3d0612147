#pragma once

#include "MessagePump.h"

#include <base/DiagnosticsLog.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <processor/plugin/PluginProcessor.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <vector>

namespace processor_testing
{
/** A host's transport: playing at a fixed tempo, its position following the samples played. */
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    double bpm = 120.0;
    double sampleRate = 48000.0;
    int64_t samplePosition = 0;
    bool playing = true;
    bool reportsPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reportsPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setTimeInSamples (samplePosition);
        info.setPpqPosition ((double) samplePosition / sampleRate * bpm / 60.0);
        return info;
    }
};

/** Drives a processor the way a host does: rate and block size, prepare, then block after block
    on the calling thread with the play-head advancing by each block. */
class Host
{
public:
    using Input = std::function<float (int channel, int64_t samplePosition)>;

    Host (gantrook::rewrite::PluginProcessor& processorToDrive, double rate, int blockSize)
        : processor (processorToDrive), block (2, blockSize)
    {
        playHead.sampleRate = rate;
        processor.setPlayHead (&playHead);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
    }

    void prepare() { processor.prepareToPlay (playHead.sampleRate, block.getNumSamples()); }

    /** Plays the given number of samples (whole blocks) and appends channel 0 of the output to output. */
    void play (int64_t samples, const Input& input, std::vector<float>* output = nullptr)
    {
        for (int64_t done = 0; done < samples; done += block.getNumSamples())
        {
            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (channel, i, input ? input (channel, playHead.samplePosition + i) : 0.0f);

            processor.processBlock (block, midi);
            midi.clear();

            if (output != nullptr)
                output->insert (output->end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());

            if (playHead.playing)
                playHead.samplePosition += block.getNumSamples();
        }
    }

    HostPlayHead playHead;
    gantrook::rewrite::PluginProcessor& processor;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};

/** The diagnostics log's lines that carry the text, in order. */
inline std::vector<juce::String> logLinesWith (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (gantrook::rewrite::diagnosticsLogFile().loadFileAsString());

    std::vector<juce::String> found;
    for (const auto& line : lines)
        if (line.contains (text))
            found.push_back (line.fromFirstOccurrenceOf ("  ", false, false));
    return found;
}

/** The message of every line logged since the log held the given number of bytes. */
inline juce::StringArray logLinesSince (juce::int64 offset)
{
    juce::FileInputStream in (gantrook::rewrite::diagnosticsLogFile());
    juce::StringArray lines;
    if (in.openedOk() && in.setPosition (offset))
        lines.addLines (in.readEntireStreamAsString());
    lines.removeEmptyStrings();
    for (auto& line : lines)
        line = line.fromFirstOccurrenceOf ("  ", false, false);
    return lines;
}

inline juce::int64 logSize()
{
    return gantrook::rewrite::diagnosticsLogFile().getSize();
}

/** The take files directly in a folder of the cache. */
inline int takeFiles (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*.gkchunk");
}

/** Where the processor's disk store writes its own takes. */
inline juce::File ownFolder (const gantrook::rewrite::PluginProcessor& processor)
{
    return gantrook::rewrite::engine::ownCacheFolder (processor.projectCacheDir());
}

/** Pumps messages until the processor has loaded its project's cache (bounded). */
inline bool loaded (gantrook::rewrite::PluginProcessor& processor)
{
    return pumpMessagesUntil ([&] { return processor.isCacheLoaded(); });
}

/** Starts a cache job as the editor does and pumps messages until its outcome arrives (bounded);
    none when the job was refused or never reported. */
inline std::optional<gantrook::rewrite::PluginProcessor::CacheJobOutcome> cacheJob (gantrook::rewrite::PluginProcessor& processor,
                                                                                     const std::function<bool()>& start)
{
    std::optional<gantrook::rewrite::PluginProcessor::CacheJobOutcome> outcome;
    processor.onCacheJobFinished = [&outcome] (const auto& finished) { outcome = finished; };
    if (start())
        pumpMessagesUntil ([&] { return outcome.has_value(); });
    processor.onCacheJobFinished = nullptr;
    return outcome;
}

/** The job ran and reported success. */
inline bool cacheJobSucceeded (gantrook::rewrite::PluginProcessor& processor, const std::function<bool()>& start)
{
    const auto outcome = cacheJob (processor, start);
    return outcome.has_value() && outcome->ok;
}

inline juce::MemoryBlock stateOf (gantrook::rewrite::PluginProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}
} // namespace processor_testing
