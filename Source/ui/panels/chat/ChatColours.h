#pragma once

#include <ui/tokens/Palette.h>

#include <cstdint>

namespace gantrook::rewrite::shell
{
/** The lane colour, 6..11, of a line or a file from another instance of this process, mixed from
    the sender's 64-bit key so one sender keeps one colour without taking a peer's. */
int senderColourIndex (std::uint64_t senderKey) noexcept;

/** The colour of a shared file's chip: -1 for own files, the sender's colour when the sharing
    instance is known, else the peer slot's lane (slot 1 is lane 0), slot 0 lane 0. */
int sharedFileColourIndex (bool mine, std::uint64_t senderKey, int slot) noexcept;

/** The palette slot an author's name and chips are drawn in: muted for the session's own
    notices, the accent for own lines, the lane colour (0..11, held to that range) for others. */
int authorPaletteIndex (bool isSystem, int colourIndex) noexcept;

} // namespace gantrook::rewrite::shell
