#include "HostState.h"

#include <base/Utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gantrook::rewrite
{
namespace
{
uint32_t readLittleEndian32 (const uint8_t* bytes) noexcept
{
    return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
}

/** The position just past terminator at or after from, or end when it does not occur. */
size_t skipPast (const char* text, size_t from, size_t end, const char* terminator) noexcept
{
    const auto length = std::strlen (terminator);

    for (auto i = from; i + length <= end; ++i)
        if (std::memcmp (text + i, terminator, length) == 0)
            return i + length;

    return end + 1;
}

bool startsWith (const char* text, size_t at, size_t end, const char* prefix) noexcept
{
    const auto length = std::strlen (prefix);
    return at + length <= end && std::memcmp (text + at, prefix, length) == 0;
}

bool quotesPairUp (const char* text, size_t from, size_t to) noexcept
{
    char quote = 0;

    for (auto i = from; i < to; ++i)
    {
        if (quote != 0 && text[i] == quote)
            quote = 0;
        else if (quote == 0 && (text[i] == '"' || text[i] == '\''))
            quote = text[i];
    }

    return quote == 0;
}

bool isNameStart (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (unsigned char) c >= 0x80;
}

/** Comments, character data and processing instructions: passed over whole. */
struct SkippedSection
{
    const char* opening;
    const char* closing;
};

const SkippedSection* skippedSectionAt (const char* text, size_t at, size_t end) noexcept
{
    static constexpr SkippedSection sections[] = { { "<!--", "-->" }, { "<![CDATA[", "]]>" }, { "<?", "?>" } };

    for (const auto& section : sections)
        if (startsWith (text, at, end, section.opening))
            return &section;

    return nullptr;
}

/** Whether every "<" in text[0, end), quoted or not, opens something the framework's parser
    gets through: an element or end tag with a name, a comment, character data, or the
    declaration at the very start. Where that parser disagrees with the scan below about what is
    quoted (an attribute without "=" or without its opening quote), it reads a quoted "<" as
    content, and on a processing instruction or a nameless tag there it loops for ever. */
bool everyOpeningIsParsable (const char* text, size_t end) noexcept
{
    for (size_t i = 0; i < end; ++i)
    {
        if (text[i] != '<')
            continue;

        const auto next = i + 1 < end ? text[i + 1] : '\0';
        const bool parsable = isNameStart (next)
                           || (next == '/' && i + 2 < end && isNameStart (text[i + 2]))
                           || startsWith (text, i, end, "<!--") || startsWith (text, i, end, "<![CDATA[")
                           || (next == '?' && i == 0);
        if (! parsable)
            return false;
    }
    return true;
}

/** Whether every "&" in text[0, end) starts one of the references the framework writes, closed
    by ";". Its parser steps past the end of the text on a character reference left open. */
bool everyReferenceIsClosed (const char* text, size_t end) noexcept
{
    static constexpr const char* named[] = { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" };

    for (size_t i = 0; i < end; ++i)
    {
        if (text[i] != '&')
            continue;

        if (std::any_of (std::begin (named), std::end (named), [&] (const char* name) {
                const auto length = std::strlen (name);
                return i + length <= end && juce::CharPointer_ASCII (text + i).compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) length) == 0;
            }))
            continue;

        if (i + 1 >= end || text[i + 1] != '#')
            return false;

        const bool hex = i + 2 < end && (text[i + 2] == 'x' || text[i + 2] == 'X');
        auto j = i + (hex ? 3 : 2);
        const auto firstDigit = j;
        while (j < end && j - firstDigit < 8 && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[j]) >= 0
                                                     : (text[j] >= '0' && text[j] <= '9')))
            ++j;

        if (j == firstDigit || j >= end || text[j] != ';')
            return false;
    }
    return true;
}

/** The nesting scan of the pre-check over text[0, end). */
bool tagsAreSafe (const char* text, size_t end) noexcept
{
    if (! everyOpeningIsParsable (text, end) || ! everyReferenceIsClosed (text, end))
        return false;

    uint32_t depth = 0;
    size_t i = 0;

    while (i < end)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        // The framework's parser can loop for ever on a processing instruction anywhere but at
        // the very start, or on one whose quotes do not pair up: only the declaration is taken.
        if (startsWith (text, i, end, "<?") && (i != 0 || ! quotesPairUp (text, i, std::min (end, skipPast (text, i + 2, end, "?>")))))
            return false;

        if (const auto* section = skippedSectionAt (text, i, end))
        {
            i = skipPast (text, i + std::strlen (section->opening), end, section->closing);

            if (i > end)
                return false;

            continue;
        }

        if (startsWith (text, i, end, "<!"))
            return false;

        const bool closing = startsWith (text, i, end, "</");

        // An element's name starts with a letter, "_" or ":"; the framework's parser can loop
        // for ever on a tag that does not.
        if (const auto nameStart = i + (closing ? 2 : 1); nameStart >= end || ! isNameStart (text[nameStart]))
            return false;
        char quote = 0;
        auto j = i + 1;

        for (; j < end; ++j)
        {
            if (quote != 0)
            {
                if (text[j] == quote)
                    quote = 0;
            }
            else if (text[j] == '"' || text[j] == '\'')
            {
                quote = text[j];
            }
            else if (text[j] == '>')
            {
                break;
            }
        }

        if (j >= end)
            return false;

        if (closing)
            --depth;
        else if (text[j - 1] != '/')
            ++depth;

        if (depth > (uint32_t) maxStateNesting)
            return false;

        i = j + 1;
    }

    return true;
}
} // namespace

bool isPlausibleStateBlob (const void* data, size_t size)
{
    if (data == nullptr || size < 9 || size > maxStateBlobBytes)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);

    if (readLittleEndian32 (bytes) != stateBlobMagic)
        return false;

    const auto length = readLittleEndian32 (bytes + 4);

    if (length == 0 || (length & 0x80000000u) != 0)
        return false;

    const auto textBytes = std::min ((size_t) length, size - 8);
    return tagsAreSafe (reinterpret_cast<const char*> (bytes + 8), textBytes);
}

juce::MemoryBlock encodeStateBlob (const juce::XmlElement& document)
{
    const auto text = document.toString (juce::XmlElement::TextFormat().singleLine());
    const auto textBytes = text.getNumBytesAsUTF8();

    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt ((int) stateBlobMagic);
    out.writeInt (0); // the length, written once the size is known
    out.write (text.toRawUTF8(), textBytes);
    out.writeByte (0);
    out.flush();

    const auto length = (uint32_t) (blob.getSize() - 9);
    auto* header = static_cast<uint8_t*> (blob.getData());
    for (int i = 0; i < 4; ++i)
        header[4 + i] = (uint8_t) (length >> (8 * i));

    return blob;
}

std::unique_ptr<juce::XmlElement> decodeStateBlob (const void* data, size_t size)
{
    if (! isPlausibleStateBlob (data, size))
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto length = (size_t) readLittleEndian32 (static_cast<const uint8_t*> (data) + 4);
    const auto available = std::min (length, size - 8);
    const auto textBytes = (size_t) (std::find (text, text + available, '\0') - text);

    // The framework's parser reads malformed UTF-8 past the end of its text: such bytes never reach it.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) textBytes))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, (int) textBytes));
}

juce::String readStateText (const juce::String& attribute)
{
    const auto firstCharacters = attribute.substring (0, 64);
    return sanitizeUtf8 (firstCharacters.toRawUTF8(), firstCharacters.getNumBytesAsUTF8());
}

std::unique_ptr<juce::XmlElement> writeHostState (const SavedInstanceState& state, DeliverableVariant variant)
{
    auto document = std::make_unique<juce::XmlElement> ("Vantrope");
    document->setAttribute ("stateVersion", hostStateVersion);
    document->setAttribute ("displayName", state.displayName);
    document->setAttribute ("projectCacheId", state.projectCacheId);

    if (state.sessionLabel.isNotEmpty())
        document->setAttribute ("sessionLabel", state.sessionLabel);

    document->setAttribute ("instanceRole", state.instanceRole);

    if (! state.hubCaptureMaster)
        document->setAttribute ("hubCaptureMaster", "0");

    if (state.chunkBeats != 4.0)
        document->setAttribute ("chunkBeats", state.chunkBeats);

    if (variant == DeliverableVariant::audio && state.sendStreamType == streamType::midi)
        document->setAttribute ("sendStreamType", "1");

    if (state.sendContributeEnabled)
        document->setAttribute ("sendContributeEnabled", "1");

    if (state.selfDryGain != 1.0f)
        document->setAttribute ("selfDryGain", (double) state.selfDryGain);

    return document;
}

std::optional<SavedInstanceState> readHostState (const juce::XmlElement& document, DeliverableVariant variant)
{
    if (! document.hasTagName ("Vantrope") && ! document.hasTagName ("Gantrook"))
        return std::nullopt;

    if (document.getIntAttribute ("stateVersion", 1) < 1)
        return std::nullopt;

    SavedInstanceState state;
    state.displayName = readStateText (document.getStringAttribute ("displayName"));
    state.projectCacheId = document.getStringAttribute ("projectCacheId");
    state.sessionLabel = readStateText (document.getStringAttribute ("sessionLabel")).trim();

    state.instanceRole = juce::jlimit (role::hub, role::playback, document.getIntAttribute ("instanceRole", 0));
    if (variant == DeliverableVariant::midi && state.instanceRole == role::hub)
        state.instanceRole = role::contribute;

    state.hubCaptureMaster = document.getBoolAttribute ("hubCaptureMaster", true);

    const auto beats = document.getDoubleAttribute ("chunkBeats", 4.0);
    state.chunkBeats = std::isfinite (beats) ? juce::jlimit (0.25, 8.0, beats) : 4.0;

    state.sendStreamType = variant == DeliverableVariant::midi ? streamType::midi : streamType::audio;
    state.sendContributeEnabled = document.getBoolAttribute ("sendContributeEnabled", false);

    const auto gain = document.getDoubleAttribute ("selfDryGain", 1.0);
    state.selfDryGain = std::isfinite (gain) ? (float) juce::jlimit (0.0, 1.0, gain) : 1.0f;

    return state;
}
} // namespace gantrook::rewrite
