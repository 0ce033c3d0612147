#include "FileOffer.h"

#include <engine/chunks/ByteWriter.h>
#include <engine/chunks/WireProtocol.h>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr int maxPasses = 4;

bool isRefusedCharacter (juce::juce_wchar c) noexcept
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || juce::String ("\\|\"*/:<>?").containsChar (c);
}

bool isReservedDeviceName (const juce::String& name)
{
    const auto stem = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

/** The longest prefix of whole characters that fits in maxBytes of UTF-8. */
juce::String cutToBytes (const juce::String& text, size_t maxBytes)
{
    juce::String cut;
    size_t bytes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto size = juce::CharPointer_UTF8::getBytesRequiredFor (*p);
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        cut += *p;
    }
    return cut;
}

juce::String onePass (const juce::String& name)
{
    juce::String kept;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isRefusedCharacter (*p) && ! (*p == '.' && kept.endsWithChar ('.')))
            kept += *p;

    kept = kept.trimCharactersAtStart (". ").trimCharactersAtEnd (". ");
    if (isReservedDeviceName (kept))
        kept = "_" + kept;
    return cutToBytes (kept, FileOffer::maxNameBytes);
}
} // namespace

bool FileOffer::isValid() const
{
    const auto nameBytes = name.getNumBytesAsUTF8();
    return id != 0 && size >= 1 && size <= maxSize && parts == partsFor (size) && nameBytes >= 1 && nameBytes <= maxNameBytes;
}

juce::String sanitiseFileName (const juce::String& name)
{
    auto current = name;
    for (int pass = 0; pass < maxPasses; ++pass)
    {
        const auto next = onePass (current);
        if (next == current)
            break;
        current = next;
    }
    return current.isEmpty() ? juce::String ("file") : current;
}

juce::MemoryBlock encodeFileOffer (const FileOffer& offer)
{
    const auto name = sanitiseFileName (offer.name);
    const auto nameBytes = juce::jmin (name.getNumBytesAsUTF8(), FileOffer::maxNameBytes);

    ByteWriter writer (2 + 2 + 8 + 4 + 8 + 2 + nameBytes);
    writer.write (static_cast<uint8_t> (WireProtocol::RecordType::FileOffer));
    writer.write (WireProtocol::version);
    writer.write (offer.id);
    writer.write (static_cast<uint64_t> (offer.size));
    writer.write (offer.parts);
    writer.write (offer.contentHash);
    writer.write (static_cast<uint16_t> (nameBytes));
    writer.writeBytes (name.toRawUTF8(), nameBytes);
    return writer.finish();
}
} // namespace gantrook::rewrite::engine
