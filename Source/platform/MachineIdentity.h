#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::platform
{
/** Stable identifiers of this machine's hardware, in a fixed order: the processor's vendor and
    model, the firmware's vendor and product name, and the first non-zero network adapter address
    (adapters by name). A part that cannot be read is empty. */
juce::StringArray machineHardwareIdentifiers();
} // namespace gantrook::rewrite::platform
