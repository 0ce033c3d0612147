#pragma once

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** Musical time: 960 ticks per quarter-note beat. Every key, range and position is counted in these. */
constexpr int32_t ticksPerBeat = 960;
} // namespace gantrook::rewrite::engine
