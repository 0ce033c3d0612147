#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <set>
#include <string>

// The names a 64-bit ELF shared object exports: the global and weak symbols of its dynamic
// symbol table that it defines itself. Empty when the file is not such an object or is damaged.
std::optional<std::set<std::string>> exportedSymbols (const juce::File& sharedObject);
