#pragma once

#include <engine/capture/CaptureRing.h>
#include <engine/capture/ChunkEncoder.h>
#include <engine/capture/LevelMeter.h>
#include <engine/chunks/AudioChunkPayload.h>
#include <engine/chunks/ChunkStore.h>
#include <engine/state/TransportSnapshot.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace gantrook::rewrite::engine::testing
{
/** The sample value of every channel at a musical position (beats) and a running
    host sample number. */
using Signal = std::function<float (double ppq, int64_t sampleNumber)>;

/** A sine that depends only on the musical position, so that a loop plays the very
    same samples again. */
inline Signal toneAt (double amplitude, double hz = 1000.0, double bpm = 120.0)
{
    return [=] (double ppq, int64_t) {
        return (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * ppq * 60.0 / bpm));
    };
}

/** A 1 kHz tone whose amplitude says which beat it was played at: 0.1 on beats 0, 4, 8 …,
    0.2 on beats 1, 5 …, 0.3 and 0.4 on the two after. */
inline double steppedAmplitude (double ppq)
{
    const auto beat = (int64_t) std::floor (ppq + 1.0e-9);
    return 0.1 * (double) (1 + ((beat % 4) + 4) % 4);
}

inline Signal steppedTone()
{
    return [] (double ppq, int64_t) {
        return (float) (steppedAmplitude (ppq) * std::sin (juce::MathConstants<double>::twoPi * 500.0 * ppq));
    };
}

/** Plays the block callback's part of capture: for every block it publishes the
    transport, and while playing it probes the block for isolated zeros, pushes it
    into the ring and publishes the capture anchor (ring clock before the push, block
    start position) when the push wrote anything. */
class CaptureHost
{
public:
    CaptureHost (CaptureRing& captureRing, TransportSnapshot& snapshot, double rate, int blockLength = 512)
        : ring (captureRing), transport (snapshot), sampleRate (rate), block (2, blockLength)
    {
    }

    double sampleRate;
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = true;
    bool publishesAnchor = true;
    bool probesBlocks = true;
    Signal signal = toneAt (0.25);

    double samplesPerBeat() const { return 60.0 / bpm * sampleRate; }

    int blockLength() const { return block.getNumSamples(); }

    /** One block: playing, the signal is captured and the position advances. */
    void playBlock()
    {
        transport.publishTransport ({ bpm, ppq, playing });
        if (! playing)
            return;

        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto value = signal (ppq + i / samplesPerBeat(), sampleNumber + i);
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample (ch, i, value);
        }

        if (probesBlocks)
        {
            transport.probedBlocks.fetch_add (1);
            transport.captureIsolatedZeros.fetch_add (countIsolatedZeroSamples (block, -1, 1.0e-4f));
        }

        const auto before = ring.getTotalWritten();
        ring.push (block);
        if (publishesAnchor && ring.getTotalWritten() > before)
            transport.publishAnchor ({ before, ppq });

        ppq += block.getNumSamples() / samplesPerBeat();
        sampleNumber += block.getNumSamples();
    }

    /** Blocks until the position reaches the beat (exclusive), with a pass after every
        blocksPerPass blocks; returns the chunks the passes emitted. */
    int playUntil (double beat, ChunkEncoder& encoder, int blocksPerPass = 1)
    {
        int emitted = 0;
        int sincePass = 0;
        while (ppq < beat - 1.0e-9)
        {
            playBlock();
            if (++sincePass >= blocksPerPass)
            {
                emitted += encoder.tick();
                sincePass = 0;
            }
        }
        return emitted + encoder.tick();
    }

    /** Stopped: one block that only publishes the transport, then a pass. */
    int stoppedPass (ChunkEncoder& encoder)
    {
        const bool wasPlaying = playing;
        playing = false;
        playBlock();
        playing = wasPlaying;
        return encoder.tick();
    }

private:
    CaptureRing& ring;
    TransportSnapshot& transport;
    juce::AudioBuffer<float> block;
    int64_t sampleNumber = 0;
};

/** Every diagnostic line a component wrote, for tests that check them. */
class LogCollector
{
public:
    std::function<void (const juce::String&)> sink()
    {
        return [this] (const juce::String& line) {
            const std::lock_guard<std::mutex> guard (mutex);
            lines.push_back (line.toStdString());
        };
    }

    std::vector<std::string> all() const
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return lines;
    }

    std::vector<std::string> containing (const std::string& part) const
    {
        std::vector<std::string> found;
        for (const auto& line : all())
            if (line.find (part) != std::string::npos)
                found.push_back (line);
        return found;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

/** The ring, snapshot, store and encoder of one instance, prepared for a host rate. */
struct EncoderRig
{
    explicit EncoderRig (double hostRate, double chunkBeats = 4.0, bool offline = false, int blockLength = 512)
        : host (ring, transport, hostRate, blockLength)
    {
        ring.prepare (2, CaptureRing::capacityForSampleRate (hostRate));
        transport.resetAnchor();
        encoder.prepare (hostRate, chunkBeats, offline);
    }

    CaptureRing ring;
    TransportSnapshot transport;
    ChunkStore store;
    LogCollector logs;
    ChunkEncoder encoder { ring, store, transport, logs.sink() };
    CaptureHost host;

    std::vector<Chunk> ownAudioChunks() const
    {
        std::vector<Chunk> chunks;
        store.chunksForLane (0, chunks, 0, (uint8_t) ChunkKind::audio);
        return chunks;
    }

    std::vector<std::pair<int32_t, int32_t>> ownSpans() const
    {
        std::vector<std::pair<int32_t, int32_t>> spans;
        for (const auto& chunk : ownAudioChunks())
            spans.emplace_back (chunk.key.tickStart, chunk.key.tickEnd);
        return spans;
    }

    Chunk chunkAt (int32_t tickStart, int32_t tickEnd)
    {
        Chunk chunk;
        store.get (Chunk::Key (0, 0, (uint8_t) ChunkKind::audio, tickStart, tickEnd), chunk);
        return chunk;
    }
};

/** The chunk's audio decoded from a fresh decoder, channel 0 only. */
inline std::vector<float> decodeLeft (const Chunk& chunk)
{
    AudioChunkPayload payload;
    payload.prepare();
    std::vector<float> samples;
    payload.decodeEach (chunk, [&] (const juce::AudioBuffer<float>& block, int32_t count) {
        samples.insert (samples.end(), block.getReadPointer (0), block.getReadPointer (0) + count);
        return true;
    });
    return samples;
}

/** RMS in dBFS of samples [from, to) (clamped to what exists); −200 for nothing. */
inline double windowRmsDb (const std::vector<float>& samples, int64_t from, int64_t to)
{
    from = std::max<int64_t> (0, from);
    to = std::min<int64_t> ((int64_t) samples.size(), to);
    if (to <= from)
        return -200.0;
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) samples[(size_t) i] * samples[(size_t) i];
    return gainToDbfs (std::sqrt (sum / (double) (to - from)));
}

inline double amplitudeToRmsDb (double amplitude)
{
    return 20.0 * std::log10 (amplitude / std::sqrt (2.0));
}
} // namespace gantrook::rewrite::engine::testing
