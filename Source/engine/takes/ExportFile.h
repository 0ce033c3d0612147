#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace gantrook::rewrite
{
/** The file types an export writes, chosen by the target's extension. */
enum class ExportFormat
{
    wav,
    flac,
    aiff,
    unsupported
};

/** ".wav", ".flac", ".aif" and ".aiff" in any letter case; anything else is unsupported, so a
    file never carries a name that promises another format than its content. */
ExportFormat exportFormatFor (const juce::File& target);

/** "WAV", "FLAC" or "AIFF". */
juce::String exportFormatName (ExportFormat format);

/** Writes 16-bit audio to a target file block by block without ever exposing a half-written
    file under the target's name: the samples go to a temporary file beside the target, which
    is flushed to the disk and renamed over the target only once everything was written. An
    existing target stays as it was until then, and stays untouched when anything fails.

    One thread at a time. */
class ExportFileWriter
{
public:
    /** Makes the stream the encoder writes into for the temporary file; null when it cannot be
        opened. Tests hand in streams that fail the way a full disk does. */
    using StreamFactory = std::function<std::unique_ptr<juce::OutputStream> (const juce::File& temporary)>;

    static constexpr int streamBufferBytes = 32768;
    static constexpr int bitsPerSample = 16;

    explicit ExportFileWriter (StreamFactory makeStream = {});
    ~ExportFileWriter();

    ExportFileWriter (const ExportFileWriter&) = delete;
    ExportFileWriter& operator= (const ExportFileWriter&) = delete;

    /** Creates the temporary file and the encoder; false (nothing left behind) when the
        format is unsupported or the folder cannot take the file. */
    bool open (const juce::File& target, ExportFormat format, double sampleRate, int numChannels);

    /** Appends the first numSamples of every channel; false once any write failed. */
    bool write (const juce::AudioBuffer<float>& block, int numSamples);

    /** Finishes the file and renames it over the target; false (temporary removed, target
        untouched) when any write, the flush or the rename failed. */
    bool commit();

    /** Removes the temporary file; the target is left as it was. Also done by the destructor
        when commit was not reached. */
    void abandon();

    const juce::File& temporaryFile() const noexcept { return temporary; }

private:
    class SinkStream;

    StreamFactory makeStream;
    juce::File target;
    juce::File temporary;
    std::unique_ptr<juce::OutputStream> sink;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool failed = false;
};

/** Writes the whole buffer as a 16-bit WAV or FLAC file through ExportFileWriter; false when
    the buffer holds no samples or any step failed, in which case an existing file is kept. */
bool createWavWriter (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
bool createFlacWriter (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace gantrook::rewrite
