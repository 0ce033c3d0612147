/*
 * Loads VST3 bundles through JUCE's host classes and also reaches past them to the plug-in's own
 * component, to read and set its state or to process blocks without the JUCE instance in between.
 * The state helpers and DirectVst3Blocks all start from componentOf(), which yields null for an
 * instance that is no VST3. DirectVst3Blocks takes its bus layout and buffers once, at
 * construction, so the instance has to be prepared before that; each play() then carries the song
 * position on from the last.
 */
#include "Vst3Host.h"

#include <cmath>

std::unique_ptr<juce::PluginDescription> Vst3HostFixture::describe()
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, GetParam().path);
    // A bundle that holds no type, or several, counts as a failure. removeAndReturn takes the
    // description out of the array, which would otherwise delete it on return.
    return found.size() == 1 ? std::unique_ptr<juce::PluginDescription> (found.removeAndReturn (0)) : nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> Vst3HostFixture::createInstance()
{
    const auto description = describe();
    if (description == nullptr)
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, 44100.0, largestBlock, error);
    // This failure is not fatal to the test: the instance comes back null, so callers must check
    // it.
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    // JUCE calls visitVST3Client only for a VST3 instance, so for other formats the pointer keeps
    // its null. No reference is added here; the result must not outlive the instance.
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

// Returns the component's bytes alone, without the container JUCE's getStateInformation puts
// around component and controller state. An empty state gives an empty block, while nullopt means
// there was no component or it refused.
std::optional<juce::MemoryBlock> componentState (juce::AudioPluginInstance& instance)
{
    auto* component = componentOf (instance);
    if (component == nullptr)
        return std::nullopt;

    const ComPtr<Steinberg::MemoryStream> stream (new Steinberg::MemoryStream());
    if (component->getState (stream.get()) != Steinberg::kResultOk)
        return std::nullopt;
    return juce::MemoryBlock (stream->getData(), static_cast<size_t> (stream->getSize()));
}

std::unique_ptr<juce::AudioPluginInstance> instanceOfBundle (juce::VST3PluginFormat& format, const juce::String& bundle,
                                                             double sampleRate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.size() != 1)
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

Steinberg::tresult setComponentState (juce::AudioPluginInstance& instance, const void* data, size_t size)
{
    auto* component = componentOf (instance);
    if (component == nullptr)
        return Steinberg::kInternalError;

    const ComPtr<Steinberg::MemoryStream> stream (new Steinberg::MemoryStream());
    Steinberg::int32 written = 0;
    // With size 0 nothing is written and data may be null; the component then gets an empty
    // stream.
    if (size > 0)
        stream->write (const_cast<void*> (data), static_cast<Steinberg::int32> (size), &written);
    // Writing leaves the cursor at the end: after 100 bytes it stands at 100, and setState would
    // find nothing to read.
    stream->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return component->setState (stream.get());
}

// One event list type for both directions: play() fills one for the plug-in to read and hands it
// another to write to. The storage is a fixed array, so adding an event during processing
// allocates nothing.
class DirectVst3Blocks::EventList final : public Steinberg::Vst::IEventList
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Vst::IEventList::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives as long as the blocks do; nobody else owns it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getEventCount() override { return count; }

    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& event) override
    {
        if (index < 0 || index >= count)
            return Steinberg::kInvalidArgument;
        event = events[static_cast<size_t> (index)];
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& event) override
    {
        // The 257th event in a block is refused, and the 256 before it stay.
        if (count >= static_cast<Steinberg::int32> (events.size()))
            return Steinberg::kOutOfMemory;
        events[static_cast<size_t> (count++)] = event;
        return Steinberg::kResultOk;
    }

    // Old events stay in the array, but getEvent checks against count and no longer hands them
    // out.
    void clear() { count = 0; }

private:
    std::array<Steinberg::Vst::Event, 256> events {};
    Steinberg::int32 count = 0;
};

DirectVst3Blocks::DirectVst3Blocks (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
    : rate (sampleRate), samples (blockSize), notesIn (std::make_unique<EventList>()), notesOut (std::make_unique<EventList>())
{
    auto* component = componentOf (instance);
    if (component == nullptr || component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor))
                                    != Steinberg::kResultOk)
    {
        // Null tells the destructor that there is no reference to release. No buses are set up
        // either, and play() needs a processor that is not null.
        processor = nullptr;
        return;
    }

    // Every bus in the arrangement the instance was prepared with gets channels of its own.
    const auto busesOf = [&] (Steinberg::Vst::BusDirection direction, std::vector<Steinberg::Vst::AudioBusBuffers>& buses) {
        for (Steinberg::int32 bus = 0; bus < component->getBusCount (Steinberg::Vst::kAudio, direction); ++bus)
        {
            // Starting from 0, the empty arrangement, gives a bus without channels if the plug-in
            // doesn't fill in an answer.
            Steinberg::Vst::SpeakerArrangement arrangement = 0;
            processor->getBusArrangement (direction, bus, arrangement);
            auto& pointers = busChannels.emplace_back();
            for (int i = 0; i < Steinberg::Vst::SpeakerArr::getChannelCount (arrangement); ++i)
                pointers.push_back (channels.emplace_back (static_cast<size_t> (blockSize), 0.0f).data());
            buses.push_back ({});
        }
    };
    channels.reserve (64);
    busChannels.reserve (16);
    busesOf (Steinberg::Vst::kInput, inputs);
    busesOf (Steinberg::Vst::kOutput, outputs);

    // Walks the buses in the order busesOf added them, inputs before outputs, so that next matches
    // each with its own pointers. With one stereo bus each way, inputs[0] gets busChannels[0]
    // (channels 0 and 1) and outputs[0] gets busChannels[1] (channels 2 and 3).
    size_t next = 0;
    for (auto* buses : { &inputs, &outputs })
        for (auto& bus : *buses)
        {
            bus.numChannels = static_cast<Steinberg::int32> (busChannels[next].size());
            bus.channelBuffers32 = busChannels[next].data();
            ++next;
        }

    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
}

DirectVst3Blocks::~DirectVst3Blocks()
{
    // Gives back the reference that queryInterface added in the constructor.
    if (processor != nullptr)
        processor->release();
}

Steinberg::tresult DirectVst3Blocks::play (bool withNote)
{
    using Steinberg::Vst::ProcessContext;
    // A plug-in may rely only on the context fields flagged here, so a newly filled field needs
    // its flag as well.
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid
                  | ProcessContext::kTimeSigValid;
    context.projectTimeSamples = position;
    // Position in quarter notes: sample 48000 at 48000 Hz is one second, and 1 * 120 / 60 gives 2.
    context.projectTimeMusic = static_cast<double> (position) / rate * context.tempo / 60.0;

    // The phase follows the song position, so the sine runs on smoothly across blocks, and each
    // channel is shifted by its index in radians. Output buffers are filled too: with stereo in
    // and out they start with the shifts 2 and 3, so an output left untouched differs from a copy
    // of the input.
    for (size_t i = 0; i < channels.size(); ++i)
        for (int sample = 0; sample < samples; ++sample)
            channels[i][static_cast<size_t> (sample)] = 0.25f * static_cast<float> (std::sin (0.01 * static_cast<double> (position + sample) + static_cast<double> (i)));

    notesIn->clear();
    notesOut->clear();
    if (withNote)
    {
        Steinberg::Vst::Event on {};
        on.type = Steinberg::Vst::Event::kNoteOnEvent;
        // A block of 512 puts the note-on at 128 and the note-off at 509. The block needs at least
        // 3 samples, or the note-off would fall before its start.
        on.sampleOffset = samples / 4;
        on.noteOn.pitch = 60;
        on.noteOn.velocity = 0.8f;
        on.noteOn.noteId = -1;
        // Note-on and note-off share a union but lay out their fields differently, so pitch,
        // velocity and id are set again after the copy.
        auto off = on;
        off.type = Steinberg::Vst::Event::kNoteOffEvent;
        off.sampleOffset = samples - 3;
        off.noteOff.pitch = 60;
        off.noteOff.velocity = 0.0f;
        off.noteOff.noteId = -1;
        notesIn->addEvent (on);
        notesIn->addEvent (off);
    }

    Steinberg::Vst::ProcessData data {};
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = samples;
    data.numInputs = static_cast<Steinberg::int32> (inputs.size());
    data.numOutputs = static_cast<Steinberg::int32> (outputs.size());
    // An empty vector's data() need not be null, so a missing direction is passed as null
    // explicitly.
    data.inputs = inputs.empty() ? nullptr : inputs.data();
    data.outputs = outputs.empty() ? nullptr : outputs.data();
    data.inputEvents = notesIn.get();
    data.outputEvents = notesOut.get();
    data.processContext = &context;

    const auto result = processor->process (data);
    // Moves on whatever the result was, so the next block follows in time even after an error.
    position += samples;
    return result;
}

std::vector<int> varyingBlockSizes (std::int64_t seed, size_t count)
{
    // The extremes and jumps between them come first, whatever the seed. These nine are kept even
    // when count is smaller.
    std::vector<int> sizes { 1, largestBlock, 2, largestBlock - 1, 3, 512, 1, largestBlock, 17 };
    juce::Random random (seed);
    // About half the draws stay within 1 to 32, so that tiny blocks turn up often; the others span
    // 1 to largestBlock. The added 1 rules out empty blocks, and the same seed repeats the same
    // sizes.
    while (sizes.size() < count)
        sizes.push_back (random.nextBool() ? 1 + random.nextInt (32) : 1 + random.nextInt (largestBlock));
    return sizes;
}
