#pragma once

#include <engine/MusicalTime.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The tempo assumed wherever none is known. */
constexpr double defaultBpm = 120.0;

constexpr double minBpm = 20.0;
constexpr double maxBpm = 300.0;

/** NaN or infinite gives 120; otherwise clamped to 20..300. Every tempo passes
    through this before it becomes a sample count. */
double clampBpm (double bpm) noexcept;

/** A tick position in beats. */
double tickToBeat (int64_t tick) noexcept;

/** 60 / bpm * sampleRate, with the tempo clamped first. */
double samplesPerBeat (double sampleRate, double bpm) noexcept;

double samplesPerTick (double sampleRate, double bpm) noexcept;

/** The sample position of a tick position, rounded half away from zero. Results
    beyond the 64-bit range saturate and a non-finite product gives 0. */
int64_t tickToSample (int64_t tick, double sampleRate, double bpm) noexcept;

/** The sample position of a beat position, rounded like tickToSample. */
int64_t beatToSample (double beat, double sampleRate, double bpm) noexcept;

/** A session's tempo: the BPM in force from given tick positions on.

    A plain value with no lock of its own; its owner guards it. The entries stay
    ordered by strictly ascending tick, and no entry repeats the tempo of the one
    before it (within 0.001 BPM). An empty map means that no tempo is known. */
class TempoMap
{
public:
    struct Entry
    {
        int64_t tick = 0;
        double bpm = defaultBpm;

        bool operator== (const Entry& other) const noexcept { return tick == other.tick && bpm == other.bpm; }
    };

    static constexpr int64_t maxTick = 2147483647;

    /** Tempos closer than this are the same tempo. */
    static constexpr double sameTempoTolerance = 0.001;

    /** The tempo of the last entry at or before the tick; before the first entry
        the first entry's tempo; 120 when the map is empty. */
    double bpmAt (int64_t tick) const noexcept;

    /** Makes the tempo from this tick on equal to bpm (clamped; the tick is
        clamped to 0..maxTick). Returns true when the entry list changed. */
    bool set (int64_t tick, double bpm);

    const std::vector<Entry>& entries() const noexcept { return list; }
    bool isEmpty() const noexcept { return list.empty(); }

    bool operator== (const TempoMap& other) const noexcept { return list == other.list; }
    bool operator!= (const TempoMap& other) const noexcept { return list != other.list; }

private:
    void dropRepeatedTempos();

    std::vector<Entry> list;
};
} // namespace gantrook::rewrite::engine
