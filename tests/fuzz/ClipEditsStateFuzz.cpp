// The clip edits of a project's saved state, as a host hands them back: any text that passes
// the state blob's checks. What is kept must satisfy the edits' rules and survive a save and reload unchanged.
#include "FuzzCheck.h"

#include <engine/takes/TakeEditor.h>
#include <processor/HostState.h>

using namespace gantrook::rewrite::engine;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    // The edits meet the host's bytes only after the state blob's own checks and parse.
    juce::MemoryBlock blob;
    const uint32_t length = (uint32_t) size;
    const uint8_t header[] = { 0x56, 0x43, 0x32, 0x21, (uint8_t) length, (uint8_t) (length >> 8), (uint8_t) (length >> 16), (uint8_t) (length >> 24) };
    blob.append (header, sizeof (header));
    blob.append (bytes, size);
    blob.append ("", 1);
    const auto document = gantrook::rewrite::decodeStateBlob (blob.getData(), blob.getSize());
    if (document == nullptr)
        return 0;

    ChunkStore store;
    TransportSnapshot transport;
    PlaybackMixer mixer (store, transport);
    PeerSlots slots (transport);
    SyncGate gate;
    TakeEditor editor (store, mixer, slots, gate, {});

    editor.loadState (*document);
    const auto loaded = editor.clipEditsSnapshot();
    for (const auto& [key, ticks] : loaded->clipOffsets())
        fuzzRequire (ticks != 0 && (int64_t) key.tickStart + ticks >= 0 && std::abs (ticks) <= TakeEditor::maxOffsetTicks
                     && key.tickStart < key.tickEnd && key.tickEnd <= TakeEditor::maxKeyTick);
    for (const auto& key : loaded->hiddenRanges())
        fuzzRequire (key.peer >= 1 && key.peer <= 5 && key.kind <= maxChunkKind);

    juce::XmlElement saved ("Vantrope");
    editor.saveState (saved);
    editor.loadState (saved);
    const auto reloaded = editor.clipEditsSnapshot();
    fuzzRequire (reloaded->clipOffsets() == loaded->clipOffsets() && reloaded->hiddenRanges() == loaded->hiddenRanges());
    return 0;
}
