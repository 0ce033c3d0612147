#pragma once

#include "SessionTempo.h"

namespace gantrook::rewrite
{
/** The effective session tempo: at tick 0 and wherever any tempo or covered range changes, the
    named holder's tempo when it has a map, else the tempo of whoever captured that position
    (this instance wherever it captured, or where nobody did; else the lowest peer slot that
    did). Pure: the caller holds what lock the state needs. */
engine::TempoMap snapshotTempoMaps (const engine::SessionTempo::State& state);

/** Where two tempo maps first part inside captured ranges. */
struct TempoComparison
{
    bool mismatch = false;
    int64_t tick = 0;                  // the earliest tick where they part
    double bpm = engine::defaultBpm;   // map b's tempo there
};

/** Compares a and b at each range's start and at every point of either map inside it (never at
    every tick); tempos 0.001 BPM or more apart differ. Empty or reversed ranges compare nothing. */
TempoComparison compareTempoMaps (const engine::TempoMap& a, const engine::TempoMap& b,
                                  const std::vector<engine::SessionTempo::TickRange>& ranges);
} // namespace gantrook::rewrite
