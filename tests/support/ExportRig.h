#pragma once

#include "ScriptedPayload.h"

#include <engine/playback/PeerSlots.h>
#include <engine/playback/PlaybackMixer.h>
#include <engine/takes/ExportService.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace testing_support
{
/** An export service over a real own store, own mixer and peer-slot table whose lanes decode
    with the scripted codec, so that every exported sample is known. */
struct ExportRig
{
    using ExportService = gantrook::rewrite::ExportService;

    ExportRig()
    {
        ownMixer.setCrossfadeMs (0.0f);
        ownMixer.gain = 1.0f;
        service = std::make_unique<ExportService> (sources());
    }

    ExportService::Sources sources()
    {
        return { ownStore, transport, ownMixer, peerSlots,
                 [this] { return sampleRate; },
                 [this] { return ownGain; },
                 [] (uint8_t) { return ScriptedPayload::make (2); },
                 makeStream };
    }

    /** Claims the slot with a main mixer that plays at full gain without crossfades. */
    gantrook::rewrite::engine::PeerSlots::Slot& claimSlot (int32_t n)
    {
        peerSlots.claim (n);
        auto slot = peerSlots.get (n);
        slot->mainMixer.setCrossfadeMs (0.0f);
        slot->mainMixer.gain = 1.0f;
        return *slot;
    }

    /** Runs one export to its outcome (the service has no message loop to post to, so the
        outcome arrives on the export's own thread). */
    ExportService::ExportOutcome run (const std::function<void (ExportService::Completion)>& start)
    {
        auto promise = std::make_shared<std::promise<ExportService::ExportOutcome>>();
        auto outcome = promise->get_future();
        start ([promise] (const ExportService::ExportOutcome& o) { promise->set_value (o); });
        EXPECT_EQ (outcome.wait_for (std::chrono::seconds (120)), std::future_status::ready);
        return outcome.get();
    }

    ExportService::ExportOutcome exportMix (const juce::File& file)
    {
        return run ([&] (ExportService::Completion done) { service->startMixExport (file, {}, std::move (done)); });
    }

    ExportService::ExportOutcome exportClick (const juce::File& file, std::vector<gantrook::rewrite::engine::TempoMap::Entry> tempo)
    {
        return run ([&] (ExportService::Completion done) {
            service->startGuideClickExport (file, std::move (tempo), {}, std::move (done));
        });
    }

    gantrook::rewrite::engine::ChunkStore ownStore;
    gantrook::rewrite::engine::TransportSnapshot transport;
    gantrook::rewrite::engine::PlaybackMixer ownMixer { ownStore, transport };
    gantrook::rewrite::engine::PeerSlots peerSlots { transport };
    double sampleRate = 48000.0;
    float ownGain = 1.0f;
    gantrook::rewrite::ExportFileWriter::StreamFactory makeStream;
    std::unique_ptr<ExportService> service;
};
} // namespace testing_support
