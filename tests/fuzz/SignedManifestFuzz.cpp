/*
 * Parses any well-formed text as a manifest against a fixed key ring and checks what an accepted
 * one may hold. The same text then goes through the signature check, with its own first 200
 * characters as the second argument.
 */
#include "FuzzCheck.h"

#include <base/Utf8.h>
#include <engine/web/JsonReaders.h>
#include <engine/web/UpdateCheck.h>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A response body reaches the parser as text, which holds well-formed UTF-8 only.
    if (! isWellFormedUtf8 (data, size))
        return 0;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));

    // Built on the first call and kept for all later inputs in the process.
    static const auto ring = makeKeyRing ("10001,c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00",
                                          "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const auto manifest = parseSignedManifest (text, ring);
    if (manifest.ok)
    {
        fuzzRequire (parseVersion (manifest.latestVersion).ok);
        // An unsigned manifest can be accepted, but only with no URL and no notes.
        fuzzRequire (manifest.isSigned || (manifest.url.isEmpty() && manifest.notes.isEmpty()));
        fuzzRequire (json::isWithinLimits (text, 65536, 16));
    }

    // Whatever the text, the signature check answers without throwing.
    const auto check = verifySignedText (text, text.substring (0, 200), ring);
    fuzzRequire (check.ok == (check.reason == SignatureCheck::verified));
    return 0;
}
