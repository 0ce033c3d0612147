// Outside audio chunks through the decoder, the way a mixer jumps into a lane: reset, prime with
// the previous chunk, decode every block, decode the first one alone.
// Input: [split uint16][previous chunk data (split bytes)][chunk data...].
#include <engine/chunks/AudioChunkPayload.h>

using namespace gantrook::rewrite::engine;

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    static AudioChunkPayload payload;
    static const bool prepared = payload.prepare();
    require (prepared);

    if (size < 2)
        return 0;

    const size_t split = std::min ((size_t) (bytes[0] | (bytes[1] << 8)), size - 2);
    Chunk previous, chunk;
    previous.data.append (bytes + 2, split);
    chunk.data.append (bytes + 2 + split, size - 2 - split);

    payload.resetDecoder();
    payload.primeDecoder (previous);

    int32_t blocks = 0;
    payload.decodeEach (chunk, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
        require (samples == 960 && block.getNumChannels() == 2 && block.getNumSamples() == 960);
        ++blocks;
        return true;
    });
    require (blocks <= payload.packetCount (chunk));

    payload.decodeFirst (chunk, 2, [&] (const juce::AudioBuffer<float>& block, int32_t samples) {
        require (samples == 960 && block.getNumChannels() == 2 && block.getNumSamples() == 960);
        return true;
    });

    return 0;
}
