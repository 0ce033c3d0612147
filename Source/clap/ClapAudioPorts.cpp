/*
 * Turns the enabled buses of a JUCE processor into the port list a CLAP host sees, and remembers
 * where each port's channels lie in the processBlock buffer. The constructor takes one snapshot of
 * the buses; describe answers from it, so a later bus change needs a new layout. Disabled and
 * empty buses leave no gap in the list, which is why a port's position and its bus index can
 * differ.
 */
#include "ClapAudioPorts.h"

#include <cstring>

namespace gantrook::rewrite::clap
{
namespace
{
std::vector<AudioPort> portsOf (const juce::AudioProcessor& processor, bool isInput)
{
    std::vector<AudioPort> ports;

    for (int busIndex = 0; busIndex < processor.getBusCount (isInput); ++busIndex)
    {
        const auto* bus = processor.getBus (isInput, busIndex);

        if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() <= 0)
            continue;

        AudioPort port;
        port.busIndex = busIndex;
        port.name = bus->getName();

        for (int channel = 0; channel < bus->getNumberOfChannels(); ++channel)
            port.bufferChannels.push_back (processor.getChannelIndexInProcessBlockBuffer (isInput, busIndex, channel));

        ports.push_back (std::move (port));
    }

    return ports;
}

// Null means the count has no named type here; the channel count alone then describes the port.
const char* portType (uint32_t channelCount) noexcept
{
    switch (channelCount)
    {
        case 1: return abi::portTypeMono;
        case 2: return abi::portTypeStereo;
        default: return nullptr;
    }
}

bool isMain (const AudioPort& port) noexcept { return port.busIndex == 0; }
} // namespace

AudioPortLayout::AudioPortLayout (const juce::AudioProcessor& processor)
    : inputs (portsOf (processor, true)),
      outputs (portsOf (processor, false)),
      bufferChannels (juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()))
{
}

bool AudioPortLayout::describe (uint32_t index, bool isInput, abi::AudioPortInfo& info) const noexcept
{
    const auto& list = ports (isInput);

    if (index >= list.size())
        return false;

    // The index counts listed ports while the id is the bus index: with bus 1 disabled, index 1
    // yields id 2.
    const auto& port = list[index];
    info.id = (abi::Id) port.busIndex;
    copyName (port.name, info.name);
    info.flags = isMain (port) ? abi::AudioPortFlags::isMain : 0;
    info.channelCount = port.channelCount();
    info.portType = portType (port.channelCount());

    // The main buses share their first channels in the processBlock buffer, so
    // the host may hand the same buffers for both.
    const auto& other = ports (! isInput);
    const auto pairs = isMain (port) && ! other.empty() && isMain (other.front())
                       && other.front().channelCount() == port.channelCount();
    // Stereo in and stereo out on bus 0 name each other with id 0; mono in with stereo out gives
    // invalidId. If bus 0 is disabled on the other side, its front port is a later bus and no pair
    // is offered.
    info.inPlacePair = pairs ? (abi::Id) other.front().busIndex : abi::invalidId;
    return true;
}

void copyName (const juce::String& name, char (&field)[abi::nameSize]) noexcept
{
    const auto* text = name.toRawUTF8();
    // With room for 4 bytes, "abcé" needs 5: the first dropped byte is a continuation byte, so
    // length steps back to 3 and the field holds "abc".
    auto length = std::min (std::strlen (text), abi::nameSize - 1);

    // Never end inside a multi-byte character.
    if (length < std::strlen (text))
        while (length > 0 && (static_cast<unsigned char> (text[length]) & 0xc0) == 0x80)
            --length;

    std::memcpy (field, text, length);
    field[length] = '\0';
}
} // namespace gantrook::rewrite::clap
