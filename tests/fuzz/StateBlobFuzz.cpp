// The pre-check that host state from a project file passes before anything parses it.
#include <processor/HostState.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    gantrook::rewrite::isPlausibleStateBlob (data, size);
    return 0;
}
