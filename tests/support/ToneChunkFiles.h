#pragma once

#include "SignalMeasure.h"

#include <engine/cache/ChunkCacheFile.h>
#include <engine/chunks/AudioChunkPayload.h>

#include <juce_core/juce_core.h>

#include <cmath>

namespace testing_support
{
/** The valid cache files of a tone in a folder (440 Hz unless told): each read by the engine's own
    reader and decoded, its pitch on the left channel and its level on the right (a sine of
    amplitude 0.25) those of the tone the tests play. Whatever falls short is described in problems. */
inline int toneChunkFiles (const juce::File& folder, juce::String& problems, double hz = 440.0)
{
    using namespace gantrook::rewrite::engine;
    int valid = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.gkchunk"))
    {
        Chunk chunk;
        const auto verdict = ChunkCacheFile::read (file, chunk);
        if (verdict != ChunkCacheFile::Verdict::valid)
        {
            problems << file.getFileName() << ": " << ChunkCacheFile::describe (verdict) << "\n";
            continue;
        }
        // The notes a test plays beside the tone are captured as MIDI chunks of their own.
        if (chunk.key.kind == (uint8_t) ChunkKind::midi)
            continue;
        if (chunk.silent || chunk.key.kind != (uint8_t) ChunkKind::audio)
        {
            problems << file.getFileName() << ": no audio\n";
            continue;
        }

        AudioChunkPayload payload;
        juce::AudioBuffer<float> decoded (2, 48000 * 3);
        int used = 0;
        const bool decodedAll = payload.prepare() && payload.decodeEach (chunk, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
            appendBlock (decoded, used, block, samples);
            return true;
        });
        // Past the codec's start-up, the decoded tone is steady.
        const int from = 2400;
        const int length = used - from;
        const auto frequency = length > 0 ? zeroCrossingFrequency (decoded.getReadPointer (0, from), length) : 0.0;
        const auto levelDb = length > 0 ? rmsDb (decoded.getReadPointer (1, from), length) : -200.0;
        if (! decodedAll || std::abs (frequency - hz) > 5.0 || std::abs (levelDb - juce::Decibels::gainToDecibels (0.25 / std::sqrt (2.0))) > 1.0)
        {
            problems << file.getFileName() << ": decoded " << (decodedAll ? "" : "partly ") << used << " samples, "
                     << frequency << " Hz at " << levelDb << " dB\n";
            continue;
        }
        ++valid;
    }
    return valid;
}
} // namespace testing_support
