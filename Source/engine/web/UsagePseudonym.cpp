/*
 * Turns a value and a salt into a repeatable 32-digit label by hashing, or into an empty string
 * when either is unusable.
 */
#include "UsagePseudonym.h"

#include <juce_cryptography/juce_cryptography.h>

namespace gantrook::rewrite
{
juce::String usagePseudonym (const juce::String& value, const juce::String& salt)
{
    // Trimmed before the length test, so padding around the salt does not count towards the 16
    // characters.
    const auto trimmedSalt = salt.trim();
    if (value.isEmpty() || trimmedSalt.length() < 16)
        return {};
    const auto text = "gantrook-usage-v1:" + trimmedSalt + ":" + value;
    return juce::SHA256 (text.toUTF8()).toHexString().removeCharacters (" ").toLowerCase().substring (0, 32);
}
} // namespace gantrook::rewrite
