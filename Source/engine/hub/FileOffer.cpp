/*
 * Checks a file offer against its own figures, writes it as a little-endian record and picks
 * stream ids for new shares. Ids normally climb past the highest one in use; gaps are searched
 * only when that would pass 65535.
 */
#include "FileOffer.h"

#include "FileNames.h"

#include <base/Utf8.h>

#include <algorithm>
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
} // namespace

// Only the last part may be short: a size of 131073 gives 2 parts, one of 131072 bytes and one of
// 1 byte.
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

std::optional<uint16_t> nextFreeFileStreamId (const std::set<uint16_t>& inUse, uint16_t last)
{
    auto candidate = last;
    // Starting after last and wrapping past 0, 65535 tries visit each id from 1 to 65535 once.
    for (int tried = 0; tried < 65535; ++tried)
    {
        candidate = candidate == 65535 ? 1 : (uint16_t) (candidate + 1);
        if (inUse.count (candidate) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<uint16_t> nextFileStreamId (int& counter, const std::set<uint16_t>& inUse)
{
    // The set is sorted, so its last element is the highest id. With counter 3 and ids 1 and 9 in
    // use, the new id is 10 and the counter becomes 11.
    const int highest = inUse.empty() ? 0 : (int) *inUse.rbegin();
    const int candidate = std::max (counter, highest + 1);
    if (candidate <= 65535)
    {
        counter = candidate + 1;
        return (uint16_t) candidate;
    }
    return nextFreeFileStreamId (inUse, 0);
}
} // namespace gantrook::rewrite::engine
