// Host state from a project file, all the way: the blob check, our own XML reader and the
// document's values. Whatever is accepted must write back into a document that reads the same.
#include "FuzzCheck.h"

#include <processor/HostState.h>
#include <processor/StateXmlReader.h>

#include <cstddef>
#include <cstdint>

using namespace gantrook::rewrite;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The same bytes as bare text, so that the reader sees inputs the blob check would stop.
    const auto text = readStateXml (reinterpret_cast<const char*> (data), size);
    fuzzRequire ((text.document == nullptr) != text.refusal.isEmpty());

    const auto blob = readStateBlob (data, size);
    if (blob.document == nullptr)
        return 0;

    for (const auto variant : { DeliverableVariant::audio, DeliverableVariant::midi })
    {
        const auto state = readHostState (*blob.document, variant);
        if (! state)
            continue;

        const auto written = encodeStateBlob (*writeHostState (*state, variant));
        const auto reread = readStateBlob (written.getData(), written.getSize());
        fuzzRequire (reread.document != nullptr);
        const auto again = readHostState (*reread.document, variant);
        fuzzRequire (again.has_value() && again->fileAttachments == state->fileAttachments && again->clipOffsets == state->clipOffsets
                     && again->peers == state->peers && again->projectCacheId == state->projectCacheId);
    }

    return 0;
}
