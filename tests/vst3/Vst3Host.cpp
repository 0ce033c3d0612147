#include "Vst3Host.h"

std::unique_ptr<juce::PluginDescription> Vst3HostFixture::describe()
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, GetParam().path);
    return found.size() == 1 ? std::unique_ptr<juce::PluginDescription> (found.removeAndReturn (0)) : nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> Vst3HostFixture::createInstance()
{
    const auto description = describe();
    if (description == nullptr)
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, 44100.0, largestBlock, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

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
    if (size > 0)
        stream->write (const_cast<void*> (data), static_cast<Steinberg::int32> (size), &written);
    stream->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return component->setState (stream.get());
}

std::vector<int> varyingBlockSizes (std::int64_t seed, size_t count)
{
    std::vector<int> sizes { 1, largestBlock, 2, largestBlock - 1, 3, 512, 1, largestBlock, 17 };
    juce::Random random (seed);
    while (sizes.size() < count)
        sizes.push_back (random.nextBool() ? 1 + random.nextInt (32) : 1 + random.nextInt (largestBlock));
    return sizes;
}
