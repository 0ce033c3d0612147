/*
 * Turns the sender of a line or file into a lane index and that index into a palette slot; hashed
 * keys land on 6..11 and peer slots on 0..4, so the two groups don't collide.
 */
#include "ChatColours.h"

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::shell
{
int senderColourIndex (std::uint64_t senderKey) noexcept
{
    // The multiplies and shifts mix the high bits of the key into the low ones before the modulo
    // picks one of six lanes.
    auto x = senderKey * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return (int) (x % 6) + 6;
}

int sharedFileColourIndex (bool mine, std::uint64_t senderKey, int slot) noexcept
{
    if (mine)
        return -1;
    if (senderKey != 0)
        return senderColourIndex (senderKey);
    return slot >= 1 && slot <= 5 ? slot - 1 : 0;
}

int authorPaletteIndex (bool isSystem, int colourIndex) noexcept
{
    if (isSystem)
        return tokens::colour::textMuted;
    if (colourIndex < 0)
        return tokens::colour::accent;
    return tokens::colour::firstLane + juce::jmin (colourIndex, tokens::laneColourCount - 1);
}

} // namespace gantrook::rewrite::shell
