/*
 * Decodes a peer's name and version, checks both for control characters and length, then encodes
 * them and decodes the result. Input that the decoder refuses ends the run.
 */
#include "FuzzCheck.h"

#include <engine/chunks/WireProtocol.h>

using namespace gantrook::rewrite::engine;

namespace
{
// Refuses the control ranges on both sides of ASCII and DEL between them: U+0085 fails, while
// U+00A0 passes.
bool isLogSafe (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f || (*p >= 0x80 && *p < 0xa0))
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String name, version;
    if (! WireProtocol::decodePeerIdentity (data, size, name, version))
        return 0;

    // A peer's texts reach log lines and the editor: no line break or other control may survive.
    fuzzRequire (isLogSafe (name) && isLogSafe (version));
    fuzzRequire (name.getNumBytesAsUTF8() <= WireProtocol::maxIdentityNameBytes);
    fuzzRequire (version.getNumBytesAsUTF8() <= WireProtocol::maxIdentityVersionBytes);

    const auto record = WireProtocol::encodePeerIdentity (name, version);
    juce::String nameAgain, versionAgain;
    fuzzRequire (WireProtocol::decodePeerIdentity (record.getData(), record.getSize(), nameAgain, versionAgain));
    // Encoding may shorten the name to its character limit, but the version must come back whole.
    fuzzRequire (nameAgain == name.substring (0, WireProtocol::identityNameCharacters) && versionAgain == version);
    return 0;
}
