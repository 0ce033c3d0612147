#include "FileOffer.h"

#include <engine/chunks/ByteWriter.h>
#include <engine/chunks/WireProtocol.h>

namespace gantrook::rewrite::engine
{
bool FileOffer::isValid() const
{
    const auto nameBytes = name.getNumBytesAsUTF8();
    return id != 0 && size >= 1 && size <= maxSize && parts == partsFor (size) && nameBytes >= 1 && nameBytes <= maxNameBytes;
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
