/*
 * Builds signalling frames and cuts a received byte stream back into messages. A frame holds
 * magic, version, kind, then a text and a short field, each preceded by its length in four bytes,
 * low byte first. On the receiving side append collects bytes, parse turns complete frames into
 * queued messages and takeNext hands them out in order. An incomplete frame stays in the buffer
 * until later bytes finish it.
 */
#include "SignalFramer.h"

#include <base/Utf8.h>

#include <cstring>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr char magic[3] = { 'G', 'K', 'S' };
constexpr uint8_t version = 1;

uint32_t readU32 (const uint8_t* at)
{
    return uint32_t (at[0]) | (uint32_t (at[1]) << 8) | (uint32_t (at[2]) << 16) | (uint32_t (at[3]) << 24);
}

void appendU32 (juce::MemoryBlock& block, uint32_t value)
{
    const uint8_t bytes[4] { uint8_t (value), uint8_t (value >> 8), uint8_t (value >> 16), uint8_t (value >> 24) };
    block.append (bytes, sizeof (bytes));
}

void appendField (juce::MemoryBlock& block, const juce::String& text, size_t limit)
{
    const auto bytes = utf8PrefixWithin (text, limit);
    // The length is taken after the cut, so it matches the bytes that follow even when the text
    // was shortened.
    appendU32 (block, static_cast<uint32_t> (bytes.size()));
    block.append (bytes.data(), bytes.size());
}

bool decodeField (const uint8_t* bytes, size_t size, juce::String& out)
{
    // An empty field is valid and leaves out as it was, which for a new SignalMessage is empty.
    if (size == 0)
        return true;
    if (! isWellFormedUtf8 (bytes, size))
        return false;
    out = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), static_cast<int> (size));
    return true;
}
} // namespace

juce::MemoryBlock encodeSignalFrame (const SignalMessage& message)
{
    juce::MemoryBlock block;
    block.append (magic, sizeof (magic));
    block.append (&version, 1);
    block.append (&message.kind, 1);
    appendField (block, message.text, signalFrame::longestText);
    appendField (block, message.shortField, signalFrame::longestShortField);
    return block;
}

// Sets no limit of its own; SignalSession checks bufferedBytes before it calls this.
void SignalFramer::append (const void* bytes, size_t size)
{
    const auto* from = static_cast<const uint8_t*> (bytes);
    buffer.insert (buffer.end(), from, from + size);
}

bool SignalFramer::parse()
{
    if (broken)
        return false;

    const auto fail = [this] {
        broken = true;
        return false;
    };
    std::deque<SignalMessage> found;
    size_t consumed = 0;
    for (;;)
    {
        const auto* frame = buffer.data() + consumed;
        const auto available = buffer.size() - consumed;
        if (available < signalFrame::headerSize)
            break;
        // The header is judged as soon as its 9 bytes are there, so a foreign stream fails without
        // waiting for a body.
        if (std::memcmp (frame, magic, sizeof (magic)) != 0 || frame[3] != version || frame[4] < SignalMessage::hello
            || frame[4] > SignalMessage::decline)
            return fail();

        const size_t textSize = readU32 (frame + 5);
        // An oversized length has to fail here; otherwise the loop would go on waiting for a body
        // that long.
        if (textSize > signalFrame::longestText)
            return fail();
        // The short field's length sits behind the text, so it takes two steps. With 5 bytes of
        // text and a short field of 2, 9 + 5 + 4 = 18 bytes are needed to read that length and 20
        // for the whole frame.
        if (available < signalFrame::headerSize + textSize + signalFrame::trailerSize)
            break;
        const size_t shortSize = readU32 (frame + signalFrame::headerSize + textSize);
        if (shortSize > signalFrame::longestShortField)
            return fail();
        const auto frameSize = signalFrame::headerSize + textSize + signalFrame::trailerSize + shortSize;
        if (available < frameSize)
            break;

        SignalMessage message;
        message.kind = frame[4];
        if (! decodeField (frame + signalFrame::headerSize, textSize, message.text)
            || ! decodeField (frame + signalFrame::headerSize + textSize + signalFrame::trailerSize, shortSize, message.shortField))
            return fail();
        found.push_back (std::move (message));
        consumed += frameSize;
    }

    // Erasing once after the loop moves the remaining bytes a single time, and keeps consumed
    // valid as an offset while frames are read.
    buffer.erase (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (consumed));
    for (auto& message : found)
        parsed.push_back (std::move (message));
    return true;
}

bool SignalFramer::takeNext (SignalMessage& message)
{
    if (parsed.empty())
        return false;
    message = std::move (parsed.front());
    parsed.pop_front();
    return true;
}
} // namespace gantrook::rewrite::engine
