/*
 * Loads a VST3 shared object through the dynamic linker and takes it down again. The constructor
 * goes step by step and stops at the first failure, leaving a reason and only the members it
 * reached. The destructor reads those members to undo just the steps that succeeded.
 */
#include "Vst3Module.h"

#include <dlfcn.h>
#include <sys/utsname.h>

namespace
{
using ModuleEntryFunction = bool (*) (void*);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = Steinberg::IPluginFactory* (*)();

template <typename Function>
Function lookUp (void* library, const char* name)
{
    return reinterpret_cast<Function> (dlsym (library, name));
}
} // namespace

Vst3Module::Vst3Module (const juce::File& bundle)
{
    const auto binary = binaryOf (bundle).getFullPathName().toStdString();
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // module's symbols from serving libraries loaded afterwards.
    library = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* reason = dlerror();
        failure = "dlopen failed: " + std::string (reason != nullptr ? reason : "unknown");
        return;
    }

    const auto moduleEntry = lookUp<ModuleEntryFunction> (library, "ModuleEntry");
    const auto getFactory = lookUp<GetFactoryFunction> (library, "GetPluginFactory");
    if (moduleEntry == nullptr || getFactory == nullptr)
    {
        failure = "ModuleEntry or GetPluginFactory is missing";
        return;
    }

    entered = moduleEntry (library);
    if (! entered)
    {
        failure = "ModuleEntry returned false";
        return;
    }

    pluginFactory = getFactory();
    if (pluginFactory == nullptr)
        failure = "GetPluginFactory returned nothing";
}

Vst3Module::~Vst3Module()
{
    if (pluginFactory != nullptr)
        pluginFactory->release();

    // ModuleExit is called only to match a ModuleEntry that returned true.
    if (entered)
        if (const auto moduleExit = lookUp<ModuleExitFunction> (library, "ModuleExit"))
            moduleExit();

    if (library != nullptr)
        dlclose (library);
}

juce::File Vst3Module::binaryOf (const juce::File& bundle)
{
    utsname machine {};
    uname (&machine);
    // On an x86_64 machine, Foo.vst3 gives Contents/x86_64-linux/Foo.so.
    return bundle.getChildFile ("Contents")
        .getChildFile (juce::String (machine.machine) + "-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

bool Vst3Module::isMapped (const juce::File& binary)
{
    // RTLD_NOLOAD loads nothing, but a handle it finds counts as one more reference, which the
    // dlclose below gives back.
    void* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;

    dlclose (handle);
    return true;
}
