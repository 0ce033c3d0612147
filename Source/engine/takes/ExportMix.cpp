/*
 * Builds and reads the private lanes of a mix export. Lanes are added first and then baked at one
 * tempo; the buffers they publish then give the span to export and the samples of each block. The
 * tempo is stored between these steps, so later reads bake on at the same value.
 */
#include "ExportMix.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gantrook::rewrite::engine
{
PlaybackMixer* ExportMix::addLane (ChunkStore& store, uint32_t peer, const PlaybackMixer& liveMixer, double sampleRate,
                                   const TransportSnapshot& transport, const PlaybackMixer::CodecFactory& makeCodec)
{
    auto mixer = std::make_unique<PlaybackMixer> (store, transport, DecodeBudget::processWide(), makeCodec);
    if (! mixer->setLane (sampleRate, peer, 0, 0))
        return nullptr;

    // NaN passes through std::clamp unchanged, so a gain that is not finite is turned into 0 here.
    const auto liveGain = liveMixer.gain.load();
    mixer->enabled = true;
    mixer->gain = std::isfinite (liveGain) ? std::clamp (liveGain, 0.0f, 1.0f) : 0.0f;
    mixer->muted = liveMixer.muted.load();
    mixer->soloed = liveMixer.soloed.load();
    mixer->soloSilenced = liveMixer.soloSilenced.load();
    mixer->timelineOffsetBeats = liveMixer.timelineOffsetBeats.load();
    mixer->setCrossfadeMs (liveMixer.getCrossfadeMs());
    mixer->setClipEdits (liveMixer.clipEdits());

    mixers.push_back (std::move (mixer));
    // The pointer stays valid when more lanes are added: the vector moves its unique_ptrs, not the
    // mixers.
    return mixers.back().get();
}

void ExportMix::bake (double bpm)
{
    bakedBpm = bpm;
    for (auto& mixer : mixers)
        mixer->bakeAround (bpm, {});
}

void ExportMix::abandonBakes()
{
    // The mixers' threads never run; the flag alone makes their bakes stop.
    for (auto& mixer : mixers)
        mixer->signalThreadShouldExit();
}

ExportMix::Span ExportMix::span() const
{
    auto first = std::numeric_limits<int64_t>::max();
    auto last = std::numeric_limits<int64_t>::min();

    for (const auto& mixer : mixers)
    {
        const auto* buffer = mixer->publishedBuffer();
        if (buffer == nullptr || buffer->length() <= 0)
            continue;

        const auto start = (int64_t) std::llround (mixer->timelineOffsetBeats.load() * buffer->samplesPerBeat()) + buffer->startSample();
        first = std::min (first, start);
        last = std::max (last, start + buffer->length());
    }

    // With no usable lane the limits are still crossed, and the default span says there is
    // nothing.
    if (first >= last)
        return {};

    // Audio before sample 0 moves the origin back, while a later start keeps the silence before
    // it: lanes from -96000 to 48000 give origin -96000 and total 144000, lanes from 48000 to
    // 96000 give 0 and 96000.
    const auto origin = std::min<int64_t> (first, 0);
    return { origin, std::max<int64_t> (last - origin, 0) };
}

void ExportMix::renderBlock (juce::AudioBuffer<float>& block, int64_t position)
{
    block.clear();

    for (auto& mixer : mixers)
    {
        const auto* buffer = mixer->publishedBuffer();
        if (buffer == nullptr || ! (buffer->samplesPerBeat() > 0.0))
            continue;

        const auto ppq = (double) position / buffer->samplesPerBeat();
        mixer->prepareAt (bakedBpm, ppq, block.getNumSamples());
        mixer->renderBlock (block, ppq, true);
    }
}
} // namespace gantrook::rewrite::engine
