/*
 * Collects hardware identifiers from text files that the Linux kernel provides. A source that
 * cannot be read yields an empty string, so machineHardwareIdentifiers returns five entries, each
 * at its fixed position.
 */
#include "MachineIdentity.h"

namespace gantrook::rewrite::platform
{
namespace
{
juce::String cpuInfoField (const juce::StringArray& lines, const juce::String& name)
{
    // The fields can repeat for each processor; the first match is taken.
    for (const auto& line : lines)
        if (line.upToFirstOccurrenceOf (":", false, false).trim() == name)
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

juce::String firmwareField (const char* name)
{
    return juce::File ("/sys/class/dmi/id").getChildFile (name).loadFileAsString().trim();
}

juce::String firstAdapterAddress()
{
    auto adapters = juce::File ("/sys/class/net").findChildFiles (juce::File::findDirectories, false, "*");
    // Folder listings come in no fixed order; sorting keeps the choice the same between runs.
    adapters.sort();
    for (const auto& adapter : adapters)
    {
        const auto address = adapter.getChildFile ("address").loadFileAsString().trim().toLowerCase();
        // An address of zeros alone, as the loopback adapter reports, has nothing left after this
        // removal and is skipped.
        if (address.isNotEmpty() && address.removeCharacters (":0").isNotEmpty())
            return address;
    }
    return {};
}
} // namespace

juce::StringArray machineHardwareIdentifiers()
{
    juce::StringArray cpuInfo;
    juce::File ("/proc/cpuinfo").readLines (cpuInfo);
    return { cpuInfoField (cpuInfo, "vendor_id"), cpuInfoField (cpuInfo, "model name"),
             firmwareField ("sys_vendor"), firmwareField ("product_name"), firstAdapterAddress() };
}
} // namespace gantrook::rewrite::platform
