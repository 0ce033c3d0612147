#include "FuzzCheck.h"

#include <base/SettingsFile.h>

#include <cstddef>
#include <cstdint>

using namespace gantrook::rewrite;

// Whatever the bytes of a settings file, reading them returns (never crashes or recurses without
// bound), and values that were read are written as a document that reads back the same.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto values = parseSettingsDocument (data, size);
    if (! values)
        return 0;
    for (const auto& entry : *values)
        fuzzRequire (entry.first.isNotEmpty());
    const auto document = settingsDocument (*values);
    fuzzRequire (parseSettingsDocument (document.data(), document.size()) == values);
    return 0;
}
