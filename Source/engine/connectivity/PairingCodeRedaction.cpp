/*
 * Derives a short log tag from a pairing code and a salt held in memory.
 */
#include "PairingCodeRedaction.h"

#include <engine/web/UsagePseudonym.h>

namespace gantrook::rewrite
{
namespace
{
const juce::String& processRedactionSalt()
{
    // Initialised once, thread-safely, so later calls reuse it.
    static const juce::String salt = juce::Uuid().toDashedString() + juce::Uuid().toDashedString();
    return salt;
}
} // namespace

juce::String redactCodeForLog (const juce::String& code)
{
    // Surrounding spaces are dropped first, so " AB1 " and "AB1" share one tag.
    const auto trimmed = code.trim();
    if (trimmed.isEmpty())
        return "<none>";
    const auto pseudonym = usagePseudonym (trimmed, processRedactionSalt());
    return pseudonym.isNotEmpty() ? "#" + pseudonym.substring (0, 12) : "<redacted>";
}
} // namespace gantrook::rewrite
