#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace gantrook::rewrite
{
/** Settings as they are kept in the file: key and value texts, keys case-sensitive. */
using SettingsValues = std::map<juce::String, juce::String>;

/** A settings file larger than this is not one of ours and is treated as unreadable. */
constexpr std::size_t settingsFileMaxBytes = 1048576;

/** Reads a properties document in the framework's XML form (a PROPERTIES root holding one VALUE
    element per key, with "name" and "val" attributes, or the value as a child element), as
    juce::PropertiesFile reads it. Empty when the bytes are no such document, or hold anything a
    settings file never does: invalid UTF-8, a document type declaration, an unknown entity, a
    processing instruction or CDATA inside the root, or nesting deeper than 16 elements. The
    framework's own reader follows such declarations to other files and recurses without bound. */
std::optional<SettingsValues> parseSettingsDocument (const void* bytes, std::size_t size);

/** The document for the values, readable by juce::PropertiesFile. Every value is written as a
    "val" attribute, so that it reads back exactly as it was (the framework turns a value that
    parses as XML into a child element, which reads back reformatted). */
std::string settingsDocument (const SettingsValues& values);
} // namespace gantrook::rewrite
