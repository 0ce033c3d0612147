#include "ExportFile.h"

#include <platform/FileWrites.h>

namespace gantrook::rewrite
{
ExportFormat exportFormatFor (const juce::File& target)
{
    const auto extension = target.getFileExtension().toLowerCase();

    if (extension == ".wav")
        return ExportFormat::wav;
    if (extension == ".flac")
        return ExportFormat::flac;
    if (extension == ".aif" || extension == ".aiff")
        return ExportFormat::aiff;
    return ExportFormat::unsupported;
}

juce::String exportFormatName (ExportFormat format)
{
    switch (format)
    {
        case ExportFormat::wav: return "WAV";
        case ExportFormat::flac: return "FLAC";
        case ExportFormat::aiff: return "AIFF";
        case ExportFormat::unsupported: break;
    }
    return {};
}

namespace
{
std::unique_ptr<juce::AudioFormat> makeFormat (ExportFormat format)
{
    switch (format)
    {
        case ExportFormat::wav: return std::make_unique<juce::WavAudioFormat>();
        case ExportFormat::flac: return std::make_unique<juce::FlacAudioFormat>();
        case ExportFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case ExportFormat::unsupported: break;
    }
    return nullptr;
}

std::unique_ptr<juce::OutputStream> openFileStream (const juce::File& temporary)
{
    auto stream = std::make_unique<juce::FileOutputStream> (temporary, ExportFileWriter::streamBufferBytes);
    if (! stream->openedOk())
        return nullptr;
    return stream;
}
} // namespace

/** What the encoder writes into: it passes everything on to the stream this writer owns and
    remembers any failure, because the encoders ignore failed writes and the stream outlives
    them, so the finished file can still be flushed and checked. */
class ExportFileWriter::SinkStream final : public juce::OutputStream
{
public:
    SinkStream (juce::OutputStream& targetIn, bool& failedIn) : target (targetIn), failed (failedIn) {}

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return note (target.setPosition (position)); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return note (target.write (data, numBytes)); }

private:
    bool note (bool ok)
    {
        failed = failed || ! ok;
        return ok;
    }

    juce::OutputStream& target;
    bool& failed;
};

ExportFileWriter::ExportFileWriter (StreamFactory factory)
    : makeStream (factory ? std::move (factory) : StreamFactory (&openFileStream))
{
}

ExportFileWriter::~ExportFileWriter()
{
    abandon();
}

bool ExportFileWriter::open (const juce::File& targetIn, ExportFormat format, double sampleRate, int numChannels)
{
    abandon();
    target = targetIn;
    failed = false;

    auto audioFormat = makeFormat (format);
    const auto folder = target.getParentDirectory();
    if (audioFormat == nullptr || ! folder.isDirectory())
        return false;

    // A fresh name beside the target: the rename stays within one file system, and nothing
    // that already exists (a link planted there included) is ever written through.
    const auto candidate = folder.getNonexistentChildFile ("." + target.getFileName() + ".part", {}, false);
    if (! platform::createNewEmptyFile (candidate))
        return false;
    temporary = candidate;

    sink = makeStream (temporary);
    if (sink == nullptr)
    {
        abandon();
        return false;
    }

    auto* forward = new SinkStream (*sink, failed);
    writer.reset (audioFormat->createWriterFor (forward, sampleRate, (unsigned int) juce::jmax (numChannels, 1),
                                                bitsPerSample, {}, 0));
    if (writer == nullptr)
    {
        delete forward; // not taken over when no writer results
        abandon();
        return false;
    }

    return true;
}

bool ExportFileWriter::write (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (writer == nullptr || failed)
        return false;

    if (numSamples > 0 && ! writer->writeFromAudioSampleBuffer (block, 0, numSamples))
        failed = true;

    return ! failed;
}

bool ExportFileWriter::commit()
{
    if (writer == nullptr || failed)
    {
        abandon();
        return false;
    }

    writer.reset(); // writes the header and the encoder's last frames into the sink
    sink->flush();  // a file stream flushes its buffer and then the file to the disk

    if (auto* file = dynamic_cast<juce::FileOutputStream*> (sink.get()); file != nullptr && file->getStatus().failed())
        failed = true;

    sink.reset();

    if (failed || ! platform::renameFile (temporary, target))
    {
        abandon();
        return false;
    }

    temporary = juce::File();
    platform::flushFolder (target.getParentDirectory());
    return true;
}

void ExportFileWriter::abandon()
{
    writer.reset();
    sink.reset();

    if (temporary != juce::File())
        temporary.deleteFile();

    temporary = juce::File();
}

namespace
{
bool writeWhole (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, ExportFormat format)
{
    if (buffer.getNumSamples() < 1)
        return false;

    ExportFileWriter writer;
    return writer.open (file, format, sampleRate, buffer.getNumChannels())
        && writer.write (buffer, buffer.getNumSamples())
        && writer.commit();
}
} // namespace

bool createWavWriter (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return writeWhole (file, buffer, sampleRate, ExportFormat::wav);
}

bool createFlacWriter (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return writeWhole (file, buffer, sampleRate, ExportFormat::flac);
}
} // namespace gantrook::rewrite
