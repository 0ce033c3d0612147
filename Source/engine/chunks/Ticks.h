#pragma once

#include <cstdint>

namespace gantrook::rewrite::engine
{
/** Musical time: every key, range and position is counted in ticks, 960 to a quarter-note beat. */
constexpr int32_t ticksPerBeat = 960;
} // namespace gantrook::rewrite::engine
