/*
 * Records what a host does to a plug-in and hands the record back as JSON text. In processBlock
 * the play-head position is stored first, then the block is logged, then each MIDI event is logged
 * and answered; the audio buffer is only read, so sound passes through unchanged. prepareToPlay
 * has to run before the first block, because it sizes the scratch buffer, the block log and the
 * answer buffer. getStateInformation writes the record out, and loadHostState puts part of it
 * back. Both share the logs with processBlock without a lock, so they must not overlap a running
 * block.
 */
#include "TestProcessor.h"

namespace
{
// Turns a transport position into a JSON-ready object. An absent position gives a void var, which
// prints as null. A field the host left out becomes -1, so a reader cannot tell it from a real -1,
// while time signature and loop points are left out altogether when absent.
juce::var toVar (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position)
{
    if (! position.hasValue())
        return {};

    auto* object = new juce::DynamicObject();
    object->setProperty ("bpm", position->getBpm().orFallback (-1.0));
    object->setProperty ("ppq", position->getPpqPosition().orFallback (-1.0));
    object->setProperty ("seconds", position->getTimeInSeconds().orFallback (-1.0));
    object->setProperty ("samples", (juce::int64) position->getTimeInSamples().orFallback (-1));
    object->setProperty ("barStartPpq", position->getPpqPositionOfLastBarStart().orFallback (-1.0));
    object->setProperty ("barCount", (juce::int64) position->getBarCount().orFallback (-1));
    object->setProperty ("playing", position->getIsPlaying());
    object->setProperty ("recording", position->getIsRecording());
    object->setProperty ("looping", position->getIsLooping());

    if (const auto signature = position->getTimeSignature())
    {
        object->setProperty ("numerator", signature->numerator);
        object->setProperty ("denominator", signature->denominator);
    }

    if (const auto loop = position->getLoopPoints())
    {
        object->setProperty ("loopStartPpq", loop->ppqStart);
        object->setProperty ("loopEndPpq", loop->ppqEnd);
    }

    // The raw pointer converts to a juce::var, which takes over the reference-counted object.
    return object;
}

class TestEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TestEditor (juce::AudioProcessor& processor) : juce::AudioProcessorEditor (processor)
    {
        // The host may resize the editor, but no corner grip is drawn. The limits are what a size
        // request is clamped to: 5000 x 10 becomes 1200 x 100.
        setResizable (true, false);
        setResizeLimits (200, 100, 1200, 900);
        setSize (320, 200);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
};
} // namespace

TestProcessor::TestProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Capacity equals the log limit, so push_back in logEvent does not allocate during a block.
    // The clear() in loadHostState keeps this capacity.
    events.reserve (maxLoggedEvents);
}

TestProcessor::~TestProcessor()
{
    // Covers a processor destroyed without a releaseResources call before it.
    stopTimer();
}

// Accepts mono to mono and stereo to stereo only. Equal input and output sets let processBlock
// leave the buffer as it is, with no channel to fill or drop.
bool TestProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
           && layouts.getMainInputChannelSet() == output;
}

bool TestProcessor::hasEditor() const
{
#if VANTROPE_TEST_PROCESSOR_EDITOR
    return true;
#else
    return false;
#endif
}

juce::AudioProcessorEditor* TestProcessor::createEditor()
{
    return hasEditor() ? new TestEditor (*this) : nullptr;
}

void TestProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumBlockSize;
    // Logs and counters are not reset here, so they keep growing over repeated prepare and release
    // cycles.
    ++prepareCount;

    blocks.reserve (maxLoggedBlocks);
    // doWork clips to this size, so it bounds how many samples per channel the load covers.
    workScratch.assign ((size_t) maximumBlockSize, 0.0f);
    answers.ensureSize (64 * 1024);

    // Delivered only when the host runs the plug-in's message loop.
    juce::MessageManager::callAsync ([deliveries = asyncDeliveries] { ++*deliveries; });
    // Ticks arrive every 5 ms at best and, like the async call above, need a running message loop.
    // That call's lambda holds its own share of the counter, so a late delivery still has one to
    // increment after the processor is gone.
    startTimer (5);
}

void TestProcessor::releaseResources()
{
    ++releaseCount;
    stopTimer();
}

void TestProcessor::timerCallback()
{
    ++timerTicks;
}

void TestProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Counts blocks longer than the host promised in prepareToPlay; they are still processed.
    if (buffer.getNumSamples() > preparedBlockSize)
        ++oversizedBlocks;

    // Must come before logBlock, which reads lastPosition. Without a play head the previous
    // position stays in place.
    if (auto* playHead = getPlayHead())
        lastPosition = playHead->getPosition();

    logBlock (buffer);
    answers.clear();

    for (const auto event : midi)
    {
        logEvent (event);
        answer (event);
    }

    // The input is cleared only after the loop, since the loop iterates over it and the events
    // point into its data. The answers then replace it: start 0, length -1 for all events, offset
    // 0.
    midi.clear();
    midi.addEvents (answers, 0, -1, 0);
    doWork (buffer);
    // Incremented last, so events logged in the first block carry block number 0.
    ++blockCount;
}

void TestProcessor::logBlock (const juce::AudioBuffer<float>& buffer)
{
    // A full log drops later blocks, but blockCount goes on counting them.
    if ((int) blocks.size() >= maxLoggedBlocks)
        return;

    LoggedBlock block;
    block.frames = buffer.getNumSamples();
    block.channels = buffer.getNumChannels();
    block.hasPosition = lastPosition.hasValue() && lastPosition->getPpqPosition().hasValue();
    block.ppq = block.hasPosition ? *lastPosition->getPpqPosition() : 0.0;
    blocks.push_back (block);
}

// Stores the event's full length but at most 16 of its bytes. A 20-byte SysEx is logged with size
// 20 and its first 16 bytes; unused bytes stay zero.
void TestProcessor::logEvent (const juce::MidiMessageMetadata& event)
{
    if ((int) events.size() >= maxLoggedEvents)
        return;

    LoggedEvent logged;
    logged.block = blockCount;
    logged.offset = event.samplePosition;
    logged.size = event.numBytes;
    std::memcpy (logged.bytes, event.data, (size_t) juce::jmin (event.numBytes, maxLoggedBytes));
    events.push_back (logged);
}

// Copying the status byte keeps the channel and the on/off kind: 0x91 60 100 is answered by 0x91
// 72 100 at the same sample. Note 115 becomes 127, the highest answered; 116 would give 128 and
// gets no answer. Other messages except SysEx get none either.
void TestProcessor::answer (const juce::MidiMessageMetadata& event)
{
    const auto* bytes = event.data;
    const auto kind = bytes[0] & 0xf0;

    if ((kind == 0x80 || kind == 0x90) && event.numBytes == 3 && bytes[1] + 12 <= 127)
    {
        const uint8_t higher[] { bytes[0], (uint8_t) (bytes[1] + 12), bytes[2] };
        answers.addEvent (higher, 3, event.samplePosition);
    }
    else if (bytes[0] == 0xf0)
    {
        answers.addEvent (bytes, event.numBytes, event.samplePosition);
    }
}

// Squares each channel into the scratch buffer and takes the peak, once per pass. With workPasses
// at 0 nothing runs.
void TestProcessor::doWork (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto frames = juce::jmin (buffer.getNumSamples(), (int) workScratch.size());

    for (int pass = 0; pass < workPasses; ++pass)
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);
            juce::FloatVectorOperations::multiply (workScratch.data(), samples, samples, frames);
            // Adding the peak to a member keeps the result in use, so the optimiser cannot drop
            // the calculation.
            workSink += juce::FloatVectorOperations::findMaximum (workScratch.data(), frames);
        }
}

void TestProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto* state = new juce::DynamicObject();

    juce::Array<juce::var> eventList;
    for (const auto& event : events)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("block", (juce::int64) event.block);
        object->setProperty ("offset", event.offset);
        object->setProperty ("size", event.size);
        juce::Array<juce::var> bytes;
        // The stored size can exceed the byte array, so the loop stops at 16.
        for (int i = 0; i < juce::jmin (event.size, maxLoggedBytes); ++i)
            bytes.add ((int) event.bytes[i]);
        object->setProperty ("bytes", bytes);
        eventList.add (object);
    }

    juce::Array<juce::var> blockList;
    for (const auto& block : blocks)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("frames", block.frames);
        object->setProperty ("channels", block.channels);
        // Null marks a block without a position, because 0.0 is a valid ppq value.
        object->setProperty ("ppq", block.hasPosition ? juce::var (block.ppq) : juce::var());
        blockList.add (object);
    }

    state->setProperty ("events", eventList);
    state->setProperty ("blocks", blockList);
    state->setProperty ("blockCount", (juce::int64) blockCount);
    state->setProperty ("oversizedBlocks", oversizedBlocks);
    state->setProperty ("transport", toVar (lastPosition));
    state->setProperty ("preparedSampleRate", preparedSampleRate);
    state->setProperty ("preparedBlockSize", preparedBlockSize);
    state->setProperty ("prepareCount", prepareCount);
    state->setProperty ("releaseCount", releaseCount);
    state->setProperty ("asyncDeliveries", asyncDeliveries->load());
    state->setProperty ("timerTicks", timerTicks);
    state->setProperty ("ballast", ballast);
    state->setProperty ("workPasses", workPasses);
    state->setProperty ("latency", getLatencySamples());

    const auto text = juce::JSON::toString (juce::var (state), true);
    // The byte count leaves out the terminating zero, so a reader has to rely on the size.
    destination.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void TestProcessor::setStateInformation (const void* data, int size)
{
    // A negative size becomes 0, which loadHostState rejects.
    loadHostState (data, size > 0 ? (size_t) size : 0);
}

// Returns false and changes nothing unless the data parses to an object. After that, missing
// properties count as empty or zero, so a state without "latency" sets it to 0. The block log and
// counters are not restored.
bool TestProcessor::loadHostState (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;

    const auto state = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size));

    if (! state.isObject())
        return false;

    events.clear();

    if (const auto* list = state["events"].getArray())
        for (const auto& item : *list)
        {
            if ((int) events.size() >= maxLoggedEvents)
                break;

            LoggedEvent event;
            event.block = (juce::int64) item["block"];
            event.offset = (int) item["offset"];
            event.size = (int) item["size"];

            if (const auto* bytes = item["bytes"].getArray())
                for (int i = 0; i < juce::jmin (bytes->size(), maxLoggedBytes); ++i)
                    event.bytes[i] = (uint8_t) (int) (*bytes)[i];

            events.push_back (event);
        }

    ballast = state["ballast"].toString();
    workPasses = (int) state["workPasses"];

    const auto latency = (int) state["latency"];

    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // Runs only with an open editor, whose own size change then has to reach the host.
    if (auto* editor = getActiveEditor(); editor != nullptr && state.hasProperty ("editorWidth"))
        editor->setSize ((int) state["editorWidth"], (int) state["editorHeight"]);

    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    return true;
}

// The entry point JUCE's plug-in wrappers call for a new instance; the caller owns it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestProcessor();
}
