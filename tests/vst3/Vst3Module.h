#pragma once

#include "Vst3Sdk.h"

#include <string>

// One VST3 module loaded as a host loads it on Linux (dlopen, ModuleEntry with the library
// handle, GetPluginFactory) and unloaded in reverse order (factory released, ModuleExit, dlclose).
class Vst3Module
{
public:
    explicit Vst3Module (const juce::File& bundle);
    ~Vst3Module();

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    // Empty when loading failed; error() says why.
    Steinberg::IPluginFactory* factory() const { return pluginFactory; }
    const std::string& error() const { return failure; }

    // The shared object inside a bundle, in the folder named after this machine's architecture.
    static juce::File binaryOf (const juce::File& bundle);

    // Whether the shared object is mapped into this process now.
    static bool isMapped (const juce::File& binary);

private:
    void* library = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* pluginFactory = nullptr;
    std::string failure;
};
