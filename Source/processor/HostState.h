#pragma once

#include "DeliverableVariant.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace gantrook::rewrite
{
/** The host keeps each instance's state in its project as one XML document with root
    "Vantrope", wrapped like the framework's binary XML: the magic "VC2!" (0x21324356
    little-endian), the text length (blob size − 9), the text in UTF-8 on one line, a zero byte. */
inline constexpr int hostStateVersion = 3;
inline constexpr uint32_t stateBlobMagic = 0x21324356;
inline constexpr size_t maxStateBlobBytes = 8388608;
inline constexpr int maxStateNesting = 32;

/** What an instance saves of itself and reads back. */
struct SavedInstanceState
{
    juce::String displayName;     // read: empty keeps the current name
    juce::String projectCacheId;  // read: taken only when it is a project cache id
    juce::String sessionLabel;
    int instanceRole = 0;
    bool hubCaptureMaster = true;
    double chunkBeats = 4.0;
    int sendStreamType = 0;
    bool sendContributeEnabled = false;
    float selfDryGain = 1.0f;
};

/** The pre-check made before any parsing: a size of 9 bytes to 8 MiB, the magic, a length
    field that is neither 0 nor has its top bit set, and text whose tags nest at most 32
    deep, close no more than they open, and hold no document type declaration. */
bool isPlausibleStateBlob (const void* data, size_t size);

/** Wraps the document as the host stores it. */
juce::MemoryBlock encodeStateBlob (const juce::XmlElement& document);

/** The document of a blob that passes the pre-check and parses; none otherwise. */
std::unique_ptr<juce::XmlElement> decodeStateBlob (const void* data, size_t size);

/** The first 64 characters of a text taken from saved state, cleaned of control and
    text-direction characters. */
juce::String readStateText (const juce::String& attribute);

/** The document "Vantrope" with the values in their saved order, each optional one written
    only when it differs from what reading its absence gives. */
std::unique_ptr<juce::XmlElement> writeHostState (const SavedInstanceState& state, DeliverableVariant variant);

/** The values of a document whose root is "Vantrope" (or the older "Gantrook", either in any
    letter case) and whose "stateVersion" (absent: 1) is at least 1, clamped and cleaned;
    none for any other document. */
std::optional<SavedInstanceState> readHostState (const juce::XmlElement& document, DeliverableVariant variant);
} // namespace gantrook::rewrite
