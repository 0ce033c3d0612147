// Two processors paired over a WebRTC link on loopback. What one host plays on the beat sounds
// on the beat in the other's output, measured against the listening host's own beat grid: at
// tempi whose chunks are whole ticks and at tempi whose are not, with different block sizes,
// from a start in mid-session and at another host rate; and a sine crosses every chunk seam
// without a step or a dip.
#include "PastedLinkExchange.h"
#include "ProcessorHarness.h"
#include "RtcTransportPair.h"

#include <engine/capture/ChunkEncoder.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/connectivity/RtcLinkTransport.h>
#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::engine::ChunkEncoder;
using namespace processor_testing;
namespace role = gantrook::rewrite::role;

namespace
{
constexpr double captureRate = 48000.0;
constexpr double laneGain = 0.8; // a lane's default gain
constexpr double pi = juce::MathConstants<double>::pi;

/** Every beat a 4 ms Hann-windowed tone whose pitch tells the beat from its eight
    neighbours on either side, so a click played in the wrong bar cannot pass for the right one. */
struct Clicks
{
    static constexpr double length = 0.004;

    static double pitch (int64_t beat) { return 1200.0 + 160.0 * (double) (beat % 9); }

    /** The click of one beat at a time in seconds, delayed by `late` seconds. */
    static double of (int64_t beat, double seconds, double bpm, double late = 0.0)
    {
        const auto offset = seconds - late - (double) beat * 60.0 / bpm;
        if (offset < 0.0 || offset >= length)
            return 0.0;
        return 0.5 * (0.5 - 0.5 * std::cos (2.0 * pi * offset / length)) * std::sin (2.0 * pi * pitch (beat) * offset);
    }

    static double at (double seconds, double bpm)
    {
        const auto beat = (int64_t) std::floor (seconds * bpm / 60.0);
        return of (beat, seconds, bpm);
    }
};

double sine (double seconds) { return 0.5 * std::sin (2.0 * pi * 1000.0 * seconds); }

/** One stretch that the first host plays and the second hears. */
struct Take
{
    const char* name;
    double bpm;
    int startBar;
    int captureBlock;
    bool clicks; // else the sine

    double startBeat() const { return (startBar - 1) * 4.0; }
    double chunkBeats() const { return ChunkEncoder::framesPerChunk (bpm, 4.0) * 960.0 / (60.0 / bpm * captureRate); }
    /** The grid line where its first chunk starts. */
    double firstLine() const { return std::ceil (startBeat() / chunkBeats() - 1.0e-9) * chunkBeats(); }
    static constexpr int chunks = 2;
    double endBeat() const { return firstLine() + chunks * chunkBeats(); }
};

/** At 120 BPM four beats are 100 frames; at 97 and 140 BPM they are not whole frames, so
    their chunks are not whole ticks either. */
const Take takes[] = {
    { "clicks at 120 BPM from bar 5", 120.0, 5, 512, true },
    { "clicks at 97 BPM from bar 21", 97.0, 21, 1024, true },
    { "clicks at 140 BPM from bar 41", 140.0, 41, 512, true },
    { "a sine at 97 BPM from bar 61", 97.0, 61, 1024, false },
};

std::unique_ptr<PluginProcessor> makeHub (const juce::String& name, bool captures)
{
    auto processor = std::make_unique<PluginProcessor>();
    gantrook::rewrite::SavedInstanceState state;
    state.displayName = name;
    state.instanceRole = role::hub;
    state.hubCaptureMaster = captures;
    const auto blob = gantrook::rewrite::encodeStateBlob (*gantrook::rewrite::writeHostState (state, gantrook::rewrite::DeliverableVariant::audio));
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    processor->setLinkTransportFactory ([] (int32_t linkRole, gantrook::rewrite::engine::IceConfig) {
        return std::make_unique<gantrook::rewrite::engine::RtcLinkTransport> (std::make_unique<connectivity_test::RtcTransport> (
            static_cast<connectivity_test::RtcTransport::Role> (linkRole), connectivity_test::loopbackRtcConfiguration()));
    });
    return processor;
}

void retune (Host& host, double rate, int blockSize)
{
    host.playHead.sampleRate = rate;
    host.block.setSize (2, blockSize);
    host.processor.setRateAndBufferSizeDetails (rate, blockSize);
    host.prepare();
}

int64_t toSample (double beat, double bpm, double rate) { return (int64_t) std::llround (beat * 60.0 / bpm * rate); }

/** Chunks of a store that start within [fromBeat, toBeat) at this tempo. */
int chunksWithin (gantrook::rewrite::engine::ChunkStore& store, double fromBeat, double toBeat)
{
    int count = 0;
    for (const auto& key : store.keys())
        count += key.kind == 0 && key.tickStart >= fromBeat * 960.0 - 1.0 && key.tickStart < toBeat * 960.0 ? 1 : 0;
    return count;
}

/** The first host plays the take in slices the encoder keeps up with, from bar startBar
    until just past its last whole chunk. */
void capture (Host& host, const Take& take)
{
    retune (host, captureRate, take.captureBlock);
    host.playHead.bpm = take.bpm;
    host.playHead.samplePosition = toSample (take.startBeat(), take.bpm, captureRate);
    const auto end = toSample (take.endBeat() + 0.1, take.bpm, captureRate);
    const auto input = [&take] (int, int64_t position) {
        const auto seconds = (double) position / captureRate;
        return (float) (take.clicks ? Clicks::at (seconds, take.bpm) : sine (seconds));
    };

    const auto& ring = host.processor.getCaptureRing();
    while (host.playHead.samplePosition < end)
    {
        host.play (std::min<int64_t> (end - host.playHead.samplePosition, (int64_t) captureRate), input);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ring.getNumBuffered() < (int) captureRate / 4; }));
    }
}

/** What the second host hears of a take at a rate, from a beat before its first chunk to
    half a beat after its last; first, the lane baked at that tempo and rate. */
struct Heard
{
    int64_t from = 0;
    std::vector<float> samples;

    double at (int64_t position) const { return samples[(size_t) (position - from)]; }
    int64_t end() const { return from + (int64_t) samples.size(); }
};

Heard listen (Host& host, gantrook::rewrite::engine::PlaybackMixer& lane, const Take& take, double rate, int blockSize)
{
    // Every chunk arrived before the first listen: any lane baked at this tempo and rate holds them.
    if (host.playHead.sampleRate != rate || host.block.getNumSamples() != blockSize)
        retune (host, rate, blockSize);
    host.playHead.bpm = take.bpm;
    host.playHead.playing = false;
    Heard heard;
    heard.from = toSample (take.firstLine() - 1.0, take.bpm, rate);
    host.playHead.samplePosition = heard.from;
    host.play (blockSize, {}); // the tempo reaches the lane's worker

    const auto regionEnd = toSample (take.endBeat(), take.bpm, rate);
    const auto samplesPerBeat = 60.0 / take.bpm * rate;
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        const auto baked = lane.bakedLane();
        return baked != nullptr && baked->samplesPerBeat() == samplesPerBeat && baked->startSample() + baked->length() >= regionEnd;
    }));

    // A host in real time never outruns the lane's worker, which bakes the seconds ahead of the
    // playhead; this one plays far faster, so it waits for each second to be baked first.
    host.playHead.playing = true;
    host.playHead.samplePosition = heard.from;
    const auto end = toSample (take.endBeat() + 0.5, take.bpm, rate);
    const auto second = (int64_t) rate / blockSize * blockSize;
    while (host.playHead.samplePosition < end)
    {
        const auto slice = std::min<int64_t> (second, end - host.playHead.samplePosition);
        EXPECT_TRUE (pumpMessagesUntil ([&] {
            const auto baked = lane.bakedLane();
            return baked != nullptr && baked->isBaked (host.playHead.samplePosition - baked->startSample(), (int) slice);
        })) << "the lane's worker baked the next second";
        host.play (slice, {}, &heard.samples);
    }
    return heard;
}

/** Each click in what was heard, measured against the listener's beat grid, in samples; and
    the largest difference from the clicks played, each put where it was found. */
struct ClickReport
{
    std::vector<int64_t> beats;
    std::vector<double> offsets, gains;
    double residual = 0.0;
    int64_t residualAt = 0;
};

ClickReport measureClicks (const Heard& heard, const Take& take, double rate)
{
    // Clicks inside the captured chunks (one on the first grid line comes in through the
    // lane's 1 ms ramp), clear of the end the codec holds back when no chunk follows.
    const auto firstSecond = take.firstLine() * 60.0 / take.bpm;
    const auto lastSecond = take.endBeat() * 60.0 / take.bpm - 0.012;
    ClickReport report;
    for (auto beat = (int64_t) std::floor (take.firstLine() - 1.0); beat <= (int64_t) take.endBeat(); ++beat)
    {
        const auto seconds = (double) beat * 60.0 / take.bpm;
        if (seconds >= firstSecond && seconds + Clicks::length <= lastSecond)
            report.beats.push_back (beat);
    }

    const auto score = [&] (int64_t beat, double late) {
        double projection = 0.0, energy = 0.0;
        const auto from = (int64_t) std::floor (((double) beat * 60.0 / take.bpm + late) * rate) - 2;
        for (auto n = from; n < from + (int64_t) (Clicks::length * rate) + 4; ++n)
        {
            const auto expected = Clicks::of (beat, (double) n / rate, take.bpm, late);
            projection += heard.at (n) * expected;
            energy += expected * expected;
        }
        return projection / energy;
    };

    for (const auto beat : report.beats)
    {
        int best = -60;
        for (int lag = -60; lag <= 60; ++lag)
            if (score (beat, lag / rate) > score (beat, best / rate))
                best = lag;
        const auto left = score (beat, (best - 1) / rate), middle = score (beat, best / rate), right = score (beat, (best + 1) / rate);
        const auto curvature = left - 2.0 * middle + right;
        const auto offset = best + (curvature < 0.0 ? 0.5 * (left - right) / curvature : 0.0);
        report.offsets.push_back (offset);
        report.gains.push_back (score (beat, offset / rate));
    }

    for (auto n = heard.from; n < heard.end(); ++n)
    {
        double expected = 0.0;
        for (size_t i = 0; i < report.beats.size(); ++i)
            expected += report.gains[i] * Clicks::of (report.beats[i], (double) n / rate, take.bpm, report.offsets[i] / rate);
        if (const auto difference = std::abs (heard.at (n) - expected); difference > report.residual)
            report.residual = difference, report.residualAt = n;
    }
    return report;
}
} // namespace

TEST (PeerTiming, WhatOneHostPlaysOnTheBeatSoundsOnTheBeatInTheOther)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    auto player = makeHub ("Ada", true);
    auto listener = makeHub ("Bo", false);
    int connected = 0;
    for (auto* side : { player.get(), listener.get() })
        side->onPeerConnected = [&connected] { ++connected; };

    ASSERT_TRUE (exchangePastedLinks (player->getConnectivity(), listener->getConnectivity()));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return connected == 2 && player->isCaptureGateOpen(); }));

    const auto slot = listener->getPrimaryPeerSlot();
    const auto record = listener->getPeerSlots().get (slot);
    ASSERT_NE (record, nullptr);

    Host playing (*player, captureRate, 512);
    for (const auto& take : takes)
    {
        SCOPED_TRACE (take.name);
        ASSERT_NO_FATAL_FAILURE (capture (playing, take));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return chunksWithin (record->store, take.firstLine(), take.endBeat()) == Take::chunks; }))
            << "the listener holds " << chunksWithin (record->store, take.firstLine(), take.endBeat()) << " chunks of the take";
    }
    EXPECT_EQ (player->getTransportSnapshot().framesDropped.load(), 0u);

    struct Listening
    {
        double rate;
        int block;
        double tolerance;
    };
    Host hearing (*listener, captureRate, 512);
    for (const auto listening : { Listening { 48000.0, 1024, 1.0 }, Listening { 48000.0, 512, 1.0 }, Listening { 44100.0, 1024, 2.0 } })
    {
        for (const auto& take : takes)
        {
            SCOPED_TRACE (testing::Message() << take.name << ", heard at " << listening.rate << " Hz in blocks of " << listening.block);
            const auto heard = listen (hearing, record->mainMixer, take, listening.rate, listening.block);
            const auto rate = listening.rate;

            if (take.clicks)
            {
                const auto report = measureClicks (heard, take, rate);
                EXPECT_GE (report.beats.size(), 6u);
                for (size_t i = 0; i < report.beats.size(); ++i)
                {
                    EXPECT_NEAR (report.offsets[i], 0.0, listening.tolerance) << "beat " << report.beats[i];
                    EXPECT_NEAR (report.gains[i], laneGain, 0.08) << "beat " << report.beats[i];
                }
                // Nothing else: no click twice, none where no chunk was captured.
                EXPECT_LT (report.residual, 0.05) << "at beat " << (double) report.residualAt / rate * take.bpm / 60.0;
                continue;
            }

            // The sine where it was played, past the decoder's first frames of the take.
            const auto from = toSample (take.firstLine(), take.bpm, rate) + (int64_t) (0.2 * rate);
            const auto to = toSample (take.endBeat(), take.bpm, rate) - (int64_t) (0.012 * rate);
            double worst = 0.0;
            int64_t worstAt = from;
            for (auto n = from; n < to; ++n)
                if (const auto error = std::abs (heard.at (n) - laneGain * sine ((double) n / rate)); error > worst)
                    worst = error, worstAt = n;
            EXPECT_LT (worst, 0.02) << "at beat " << (double) worstAt / rate * take.bpm / 60.0;

            // At every seam between chunks it moves from sample to sample no more than the sine does.
            const auto ownStep = 2.0 * laneGain * 0.5 * std::sin (pi * 1000.0 / rate);
            for (int seam = 1; seam < Take::chunks; ++seam)
            {
                const auto at = toSample (take.firstLine() + seam * take.chunkBeats(), take.bpm, rate);
                double largest = 0.0;
                for (auto n = at - (int64_t) (0.03 * rate); n < at + (int64_t) (0.03 * rate); ++n)
                    largest = std::max (largest, std::abs (heard.at (n) - heard.at (n - 1)));
                EXPECT_LT (largest, 1.1 * ownStep) << "seam " << seam;
            }
        }
    }
}
