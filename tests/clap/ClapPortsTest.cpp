/*
 * Checks how the buses of a JUCE processor become CLAP audio ports, and how the host's channel
 * pointers are brought into the single buffer a JUCE processor works on. A processor with
 * deliberately uneven buses feeds both: a port layout is built from it, and the block router is
 * prepared with that layout before it routes a block. The routed buffer points into the host's
 * output memory, so the sample vectors have to outlive its use. Cutting port names to the fixed
 * CLAP field is tested on its own.
 */
#include <clap/ClapAudioPorts.h>
#include <clap/ClapBlockRouter.h>

#include <gtest/gtest.h>

namespace gantrook::rewrite::clap
{
namespace
{
/** A processor with a main stereo input, a mono side-chain, a disabled input and a mono output. */
class SideChainProcessor final : public juce::AudioProcessor
{
public:
    // The buses are uneven on purpose: three enabled input channels against one output channel.
    // The disabled stereo bus would add a port and two channels if it were counted by mistake.
    SideChainProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Main", juce::AudioChannelSet::stereo(), true)
                                    .withInput ("Side chain", juce::AudioChannelSet::mono(), true)
                                    .withInput ("Spare", juce::AudioChannelSet::stereo(), false)
                                    .withOutput ("Out", juce::AudioChannelSet::mono(), true))
    {
    }

    const juce::String getName() const override { return "side chain"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // Left empty because the tests look at the buffer right after routing and do not run the
    // processor.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

TEST (ClapAudioPorts, OneEnabledBusPerPortWithTheMainBusFirst)
{
    SideChainProcessor processor;
    const AudioPortLayout layout (processor);

    ASSERT_EQ (layout.ports (true).size(), 2u) << "the disabled bus is no port";
    ASSERT_EQ (layout.ports (false).size(), 1u);
    // Inputs and outputs share channels, so the count is the larger side: 2 + 1 input channels
    // against 1 output channel gives 3, not 4.
    EXPECT_EQ (layout.bufferChannelCount(), 3);

    abi::AudioPortInfo info {};
    ASSERT_TRUE (layout.describe (0, true, info));
    EXPECT_EQ (info.id, 0u);
    // Compared as a whole value, so any extra flag would fail too.
    EXPECT_EQ (info.flags, abi::AudioPortFlags::isMain);
    EXPECT_EQ (info.channelCount, 2u);
    // Compares the text, since the port type is a C string and the two pointers need not be equal.
    EXPECT_STREQ (info.portType, abi::portTypeStereo);
    EXPECT_EQ (info.inPlacePair, abi::invalidId) << "a stereo input cannot share a mono output's buffer";

    ASSERT_TRUE (layout.describe (1, true, info));
    EXPECT_EQ (info.id, 1u);
    EXPECT_STREQ (info.name, "Side chain");
    EXPECT_EQ (info.flags, 0u);
    EXPECT_STREQ (info.portType, abi::portTypeMono);
    EXPECT_EQ (info.inPlacePair, abi::invalidId);

    ASSERT_TRUE (layout.describe (0, false, info));
    EXPECT_STREQ (info.name, "Out");
    EXPECT_EQ (info.channelCount, 1u);
    // There is one output port, so index 1 is past the end and must be refused instead of
    // described.
    EXPECT_FALSE (layout.describe (1, false, info));
}

TEST (ClapAudioPorts, NamesAreCutAtACharacterBoundary)
{
    char field[abi::nameSize];
    std::string twoByteCharacters;
    for (int i = 0; i < 200; ++i)
        twoByteCharacters += "\xc3\xa9"; // 400 bytes

    // A CLAP name field holds 256 bytes with its terminator, which leaves 255 for text. The 128th
    // two-byte character would need byte 256, so 127 whole characters remain, or 254 bytes.
    copyName (juce::String::fromUTF8 (twoByteCharacters.c_str()), field);
    EXPECT_EQ (std::strlen (field), 254u);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (field, 255));

    // Reuses the field that still holds the long name, so this also shows that the short text is
    // terminated properly.
    copyName ("short", field);
    EXPECT_STREQ (field, "short");
}

TEST (ClapBlockRouter, InputsReachTheirBufferChannelsAndOutputsAreTheHostsOwn)
{
    SideChainProcessor processor;
    const AudioPortLayout layout (processor);
    BlockRouter router;
    // The layout and the largest block size are handed over before any block is routed; the blocks
    // below have 8 and 3 frames.
    router.prepare (layout, 8);

    // Each channel has its own value, exact in binary, so a mix-up shows and plain equality works.
    // The 9.0 marks output memory that nobody has written.
    std::vector<float> left (8, 0.25f), right (8, -0.5f), side (8, 0.75f), out (8, 9.0f);
    float* mainChannels[] { left.data(), right.data() };
    float* sideChannels[] { side.data() };
    float* outChannels[] { out.data() };
    // Each entry gives the 32-bit channel pointers, no 64-bit ones, the channel count, the latency
    // and the constant mask.
    const abi::AudioBuffer inputs[] { { mainChannels, nullptr, 2, 0, 0 }, { sideChannels, nullptr, 1, 0, 0 } };
    abi::AudioBuffer output { outChannels, nullptr, 1, 0, 0 };

    abi::Process process {};
    process.framesCount = 8;
    process.audioInputs = inputs;
    process.audioInputsCount = 2;
    process.audioOutputs = &output;
    process.audioOutputsCount = 1;

    juce::AudioBuffer<float> buffer;
    router.route (process, 8, buffer);

    ASSERT_EQ (buffer.getNumChannels(), 3);
    ASSERT_EQ (buffer.getNumSamples(), 8);
    EXPECT_EQ (buffer.getReadPointer (0), out.data()) << "the processor writes straight into the host's output";
    // Channel 0 is both the first input and the only output, so routing has to copy the left input
    // there: 9.0 becomes 0.25. Channels 1 and 2 carry the right input and the side chain, which
    // have no output to share.
    EXPECT_EQ (out, left) << "the main input's first channel shares the output's buffer channel";
    EXPECT_EQ (buffer.getSample (1, 7), -0.5f);
    EXPECT_EQ (buffer.getSample (2, 0), 0.75f);

    // Blocks shorter than prepared, and a host that leaves the side chain out.
    process.audioInputsCount = 1;
    router.route (process, 3, buffer);
    EXPECT_EQ (buffer.getNumSamples(), 3);
    // This channel held 0.75 after the first call. Without its input it must read as silence, up
    // to the last of the 3 frames.
    EXPECT_EQ (buffer.getSample (2, 2), 0.0f);
}
} // namespace gantrook::rewrite::clap
