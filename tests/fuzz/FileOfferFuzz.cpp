/*
 * Checks the input twice: as a file name that must be made harmless, then as an encoded offer that
 * must decode to valid fields and encode back to the same bytes.
 */
#include "FuzzCheck.h"

#include <cstring>

#include <engine/hub/FileNames.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/hub/FileOffer.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Whatever a peer names its file, the name stays inside the folder it is written to.
    const auto anyName = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto clean = sanitiseFileName (anyName);
    const juce::File folder ("/srv/session/files/1_1");
    // The parent must be the folder itself, so neither a subfolder nor a step upwards is allowed.
    fuzzRequire (sharedFileIn (folder, anyName).getParentDirectory() == folder);
    fuzzRequire (clean.getNumBytesAsUTF8() >= 1 && clean.getNumBytesAsUTF8() <= FileOffer::maxNameBytes);

    FileOffer offer;
    if (! WireProtocol::decodeFileOffer (data, size, offer))
        return 0;

    fuzzRequire (offer.isValid() && sanitiseFileName (offer.name) == offer.name);
    const auto record = encodeFileOffer (offer);
    // Only one encoding of an offer may be accepted; spare trailing bytes, for instance, would
    // fail here.
    fuzzRequire (record.getSize() == size && std::memcmp (record.getData(), data, size) == 0);
    return 0;
}
