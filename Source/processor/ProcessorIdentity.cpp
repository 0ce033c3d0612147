/*
 * Builds the role-and-address tag for log lines and picks a starting display name from two
 * candidates, falling back to a fixed word that is not itself a placeholder.
 */
#include "ProcessorIdentity.h"

namespace gantrook::rewrite
{
juce::String roleWord (int role)
{
    switch (role)
    {
        case 0: return "HUB";
        case 1: return "SND";
        case 2: return "RCV";
        default: return "?";
    }
}

juce::String formatLogTag (int role, const void* address)
{
    // Leading zeros are not padded, so 0x7ffe12ab34c0 with role 1 gives "SND:34c0", while a null
    // address gives just "SND:0".
    const auto hex = juce::String::toHexString ((uint64_t) reinterpret_cast<uintptr_t> (address));
    return roleWord (role) + ":" + hex.getLastCharacters (4);
}

bool isPlaceholderName (const juce::String& name)
{
    static const char* const placeholders[] = { "host user", "host", "user", "default",
                                                "administrator", "guest", "unknown", "unnamed" };
    // The whole trimmed text is compared, so " Host " counts as a placeholder but "Hostess" does
    // not.
    const auto trimmed = name.trim();

    if (trimmed.isEmpty())
        return true;

    for (const auto* placeholder : placeholders)
        if (trimmed.equalsIgnoreCase (placeholder))
            return true;

    return false;
}

juce::String resolveDisplayName (const juce::String& displayNameSetting, const juce::String& accountUserName)
{
    if (! isPlaceholderName (displayNameSetting))
        return displayNameSetting.trim();

    if (! isPlaceholderName (accountUserName))
        return accountUserName.trim();

    return "Producer";
}
} // namespace gantrook::rewrite
