/*
 * Times the encoding and decoding of two kinds of wire record: a chunk of audio size and an index
 * offer with 1024 entries. The inputs are computed from loop counters, so runs are comparable, and
 * they are built before timing starts. The decoders are fed with what the encoders produce, so a
 * format change reaches both without edits here.
 */
#include <engine/chunks/WireProtocol.h>

#include <benchmark/benchmark.h>

using namespace gantrook::rewrite::engine;

namespace
{
// 256 packets of 190 bytes: a 48 KB audio chunk (about 5 s of 76 kbit/s Opus).
Chunk audioChunk48k()
{
    constexpr int packets = 256;
    constexpr uint16_t packetSize = 190;

    Chunk chunk;
    chunk.key = Chunk::Key (0, 0, 0, 0, 3840);
    chunk.contentHash = ContentHash::start;
    chunk.count = packets;
    for (int p = 0; p < packets; ++p)
    {
        // Length prefix with the low byte first: 190 becomes 190, 0. With it a packet takes 192
        // bytes, and the chunk 49152.
        const uint8_t length[] { uint8_t (packetSize & 0xFF), uint8_t (packetSize >> 8) };
        chunk.data.append (length, sizeof (length));
        for (uint16_t i = 0; i < packetSize; ++i)
        {
            // Wraps at 256, so packets start at different values: packet 10 starts at 310 - 256 =
            // 54.
            const auto byte = uint8_t (p * 31 + i);
            chunk.data.append (&byte, 1);
            // The hash runs over the packet bytes and leaves out the length prefixes.
            chunk.contentHash = ContentHash::step (chunk.contentHash, byte);
        }
    }
    return chunk;
}

std::vector<WireProtocol::IndexEntry> offerOf1024()
{
    std::vector<WireProtocol::IndexEntry> entries;
    for (int32_t i = 0; i < 1024; ++i)
        entries.emplace_back (Chunk::Key (0, uint16_t (i % 4), uint8_t (i % 3), i * 3840, (i + 1) * 3840),
                              0x9E3779B97F4A7C15ull * uint64_t (i + 1));
    return entries;
}

void encodeAudioChunk (benchmark::State& state)
{
    const auto chunk = audioChunk48k();
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto record = WireProtocol::encodeChunk (chunk);
        // Kept outside the loop for the byte rate; the chunk does not change, so the last size
        // stands for all iterations.
        bytes = record.getSize();
        benchmark::DoNotOptimize (record.getData());
    }
    state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (bytes));
}

void decodeAudioChunk (benchmark::State& state)
{
    const auto record = WireProtocol::encodeChunk (audioChunk48k());
    Chunk out;
    // Tried once before timing, so that a record that is refused early is not reported as a fast
    // decode.
    if (! WireProtocol::decodeChunk (record.getData(), record.getSize(), out))
        state.SkipWithError ("the record does not decode");

    for (auto _ : state)
    {
        const bool ok = WireProtocol::decodeChunk (record.getData(), record.getSize(), out);
        benchmark::DoNotOptimize (ok);
    }
    state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (record.getSize()));
}

void encodeIndexOffer (benchmark::State& state)
{
    const auto entries = offerOf1024();
    size_t bytes = 0;
    for (auto _ : state)
    {
        auto record = WireProtocol::encodeIndexOffer (entries);
        bytes = record.getSize();
        benchmark::DoNotOptimize (record.getData());
    }
    state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (bytes));
}

void decodeIndexOffer (benchmark::State& state)
{
    const auto record = WireProtocol::encodeIndexOffer (offerOf1024());
    // Shared by all iterations, so storage it already holds can be used again.
    std::vector<WireProtocol::IndexEntry> out;
    for (auto _ : state)
    {
        const bool ok = WireProtocol::decodeIndexOffer (record.getData(), record.getSize(), out);
        benchmark::DoNotOptimize (ok);
    }
    state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (record.getSize()));
}
} // namespace

BENCHMARK (encodeAudioChunk);
BENCHMARK (decodeAudioChunk);
BENCHMARK (encodeIndexOffer);
BENCHMARK (decodeIndexOffer);
