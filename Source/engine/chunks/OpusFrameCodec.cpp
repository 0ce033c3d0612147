/*
 * Wraps libopus so that one 20 ms stereo frame goes in or out per call. init has to succeed before
 * encode or decode does any work; until then both return -1. Both directions pass through the same
 * interleaved pcm buffer, so an encode and a decode on one object must not overlap.
 */
#include "OpusFrameCodec.h"

#include <opus.h>

#include <algorithm>

namespace gantrook::rewrite::engine
{
// Opus allocates these states itself, so they must be released by its own destroy functions and
// not by delete.
void OpusFrameCodec::EncoderDeleter::operator() (OpusEncoder* e) const noexcept { opus_encoder_destroy (e); }
void OpusFrameCodec::DecoderDeleter::operator() (OpusDecoder* d) const noexcept { opus_decoder_destroy (d); }

OpusFrameCodec::OpusFrameCodec() = default;
OpusFrameCodec::~OpusFrameCodec() = default;

bool OpusFrameCodec::init()
{
    // Starting from nothing means a failed second init cannot leave the codec of the first one in
    // use.
    destroy();
    pcm.fill (0.0f);

    if (! createEncoder())
    {
        destroy();
        return false;
    }

    // An encoder without a decoder is torn down again, so after init the object holds both or
    // neither.
    if (! createDecoder())
    {
        destroy();
        return false;
    }

    return true;
}

void OpusFrameCodec::destroy() noexcept
{
    encoder.reset();
    decoder.reset();
}

bool OpusFrameCodec::createEncoder()
{
    int error = OPUS_OK;
    encoder.reset (opus_encoder_create (sampleRate, channels, OPUS_APPLICATION_AUDIO, &error));

    if (error != OPUS_OK || encoder == nullptr)
        return false;

    // 192 kbit/s averages 480 bytes per 20 ms frame; VBR lets single packets differ, and
    // maxPacketBytes leaves ample room.
    return opus_encoder_ctl (encoder.get(), OPUS_SET_BITRATE (bitRate)) == OPUS_OK
        && opus_encoder_ctl (encoder.get(), OPUS_SET_VBR (1)) == OPUS_OK
        && opus_encoder_ctl (encoder.get(), OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC)) == OPUS_OK;
}

bool OpusFrameCodec::createDecoder()
{
    int error = OPUS_OK;
    decoder.reset (opus_decoder_create (sampleRate, channels, &error));
    return error == OPUS_OK && decoder != nullptr;
}

int32_t OpusFrameCodec::encode (const juce::AudioBuffer<float>& source, juce::MemoryBlock& out, int32_t startSample)
{
    if (encoder == nullptr || source.getNumChannels() < 1 || startSample < 0
        || source.getNumSamples() - startSample < frameSamples)
        return -1;

    interleave (source, startSample);

    // The block is sized for the largest packet first, then trimmed to the n bytes Opus wrote.
    out.setSize ((size_t) maxPacketBytes);
    const auto n = opus_encode_float (encoder.get(), pcm.data(), frameSamples,
                                      static_cast<unsigned char*> (out.getData()), maxPacketBytes);
    if (n >= 0)
        out.setSize ((size_t) n);

    return n;
}

void OpusFrameCodec::interleave (const juce::AudioBuffer<float>& source, int32_t startSample) noexcept
{
    if (source.hasBeenCleared())
    {
        // pcm still holds the last frame encoded or decoded, so silence has to be written out.
        pcm.fill (0.0f);
        return;
    }

    const float* left = source.getReadPointer (0, startSample);
    // One channel gives index 0, so both sides read the same samples; two or more give index 1,
    // and further channels are ignored.
    const float* right = source.getReadPointer (std::min (1, source.getNumChannels() - 1), startSample);

    for (int32_t i = 0; i < frameSamples; ++i)
    {
        pcm[(size_t) (2 * i)] = left[i];
        pcm[(size_t) (2 * i + 1)] = right[i];
    }
}

int32_t OpusFrameCodec::decode (const uint8_t* packet, int32_t length, juce::AudioBuffer<float>& destination)
{
    if (decoder == nullptr)
        return -1;

    if (destination.getNumChannels() != channels || destination.getNumSamples() != frameSamples)
        destination.setSize (channels, frameSamples, false, false, true);

    // c counts samples per channel. A 10 ms packet gives 480, and then just the first 480 samples
    // of each channel are written, so callers must go by the returned count.
    const auto c = opus_decode_float (decoder.get(), packet, length, pcm.data(), frameSamples, 0);
    if (c >= 0)
        deinterleave (destination, c);

    return c;
}

void OpusFrameCodec::deinterleave (juce::AudioBuffer<float>& destination, int32_t samples) const noexcept
{
    float* left = destination.getWritePointer (0);
    float* right = destination.getWritePointer (1);

    for (int32_t i = 0; i < samples; ++i)
    {
        left[i] = pcm[(size_t) (2 * i)];
        right[i] = pcm[(size_t) (2 * i + 1)];
    }
}

void OpusFrameCodec::resetDecoder() noexcept
{
    if (decoder != nullptr)
        opus_decoder_ctl (decoder.get(), OPUS_RESET_STATE);
}
} // namespace gantrook::rewrite::engine
