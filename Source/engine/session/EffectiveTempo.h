#pragma once

#include "SessionTempo.h"

namespace gantrook::rewrite
{
/** The effective session tempo: at tick 0 and wherever any tempo or covered range changes, the
    named holder's tempo when it has a map, else the tempo of whoever captured that position
    (this instance wherever it captured, or where nobody did; else the lowest peer slot that
    did). Pure: the caller holds what lock the state needs. */
engine::TempoMap snapshotTempoMaps (const engine::SessionTempo::State& state);
} // namespace gantrook::rewrite
