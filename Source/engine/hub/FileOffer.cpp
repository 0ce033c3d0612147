#include "FileOffer.h"

#include "FileNames.h"

#include <base/Utf8.h>

#include <cstring>

namespace gantrook::rewrite::engine
{
namespace
{
template <typename T>
void putLittleEndian (uint8_t* at, T value)
{
    for (size_t i = 0; i < sizeof (T); ++i)
        at[i] = (uint8_t) ((uint64_t) value >> (8 * i));
}

template <typename T>
T getLittleEndian (const uint8_t* at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof (T); ++i)
        value |= (uint64_t) at[i] << (8 * i);
    return (T) value;
}
} // namespace

int64_t FileOffer::partLength (int32_t index) const noexcept
{
    return index < parts - 1 ? partBytes : size - (int64_t) (parts - 1) * partBytes;
}

bool FileOffer::isValid() const
{
    const auto nameBytes = name.getNumBytesAsUTF8();
    return id != 0 && size >= 1 && size <= maxBytes && parts == partsFor (size) && nameBytes >= 1 && nameBytes <= maxNameBytes;
}

juce::MemoryBlock encodeFileOffer (const FileOffer& offer)
{
    const auto name = utf8PrefixWithin (sanitiseFileName (offer.name), FileOffer::maxNameBytes);
    juce::MemoryBlock record (FileOffer::recordHeaderBytes + name.size(), true);
    auto* bytes = static_cast<uint8_t*> (record.getData());

    bytes[0] = FileOffer::recordType;
    bytes[1] = FileOffer::recordVersion;
    putLittleEndian (bytes + 2, offer.id);
    putLittleEndian (bytes + 4, offer.size);
    putLittleEndian (bytes + 12, offer.parts);
    putLittleEndian (bytes + 16, offer.contentHash);
    putLittleEndian (bytes + 24, (uint16_t) name.size());
    std::memcpy (bytes + FileOffer::recordHeaderBytes, name.data(), name.size());
    return record;
}

bool decodeFileOffer (const void* data, size_t length, FileOffer& out)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    if (bytes == nullptr || length < FileOffer::recordHeaderBytes || bytes[0] != FileOffer::recordType
        || bytes[1] != FileOffer::recordVersion)
        return false;

    const auto nameLength = getLittleEndian<uint16_t> (bytes + 24);
    if (length != FileOffer::recordHeaderBytes + nameLength)
        return false;

    const auto* nameBytes = bytes + FileOffer::recordHeaderBytes;
    if (std::memchr (nameBytes, 0, nameLength) != nullptr || ! isWellFormedUtf8 (nameBytes, nameLength))
        return false;

    FileOffer offer;
    offer.id = getLittleEndian<uint16_t> (bytes + 2);
    offer.size = getLittleEndian<int64_t> (bytes + 4);
    offer.parts = getLittleEndian<int32_t> (bytes + 12);
    offer.contentHash = getLittleEndian<uint64_t> (bytes + 16);
    offer.name = juce::String::fromUTF8 (reinterpret_cast<const char*> (nameBytes), nameLength);

    if (! offer.isValid() || sanitiseFileName (offer.name) != offer.name)
        return false;

    out = std::move (offer);
    return true;
}

std::optional<uint16_t> nextFreeFileStreamId (const std::set<uint16_t>& inUse, uint16_t last)
{
    auto candidate = last;
    for (int tried = 0; tried < 65535; ++tried)
    {
        candidate = candidate == 65535 ? 1 : (uint16_t) (candidate + 1);
        if (inUse.count (candidate) == 0)
            return candidate;
    }
    return std::nullopt;
}
} // namespace gantrook::rewrite::engine
