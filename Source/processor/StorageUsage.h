#pragma once

#include <engine/chunks/ChunkStore.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace gantrook::rewrite
{
/** What the instance keeps in its stores, for the editor's storage figures: its own captures,
    the peers' material slot by slot, and the cache budget.

    The budget bounds each peer slot's store (a fifth of it, at least 1 MiB, evicting the least
    recently stored) but never the own captures: the own store keeps every take it was given,
    so ownBytes may exceed budgetBytes. */
struct StorageUsage
{
    struct SlotRow
    {
        int slot = 0;
        juce::String name;
        int chunks = 0;
        int64_t totalBytes = 0;
        int64_t audioBytes = 0;
        int64_t midiBytes = 0;
        int64_t fileBytes = 0;
    };

    int ownChunks = 0;
    int64_t ownBytes = 0;
    bool hasPeers = false;
    /** The one counted slot's name, "<n> peers" for more, empty for none. */
    juce::String peersLabel;
    int peerChunks = 0;
    int64_t peerBytes = 0;
    int64_t budgetBytes = 0;
    int64_t ownAudioBytes = 0;
    int64_t ownMidiBytes = 0;
    int64_t ownFileBytes = 0;
    int64_t peerAudioBytes = 0;
    int64_t peerMidiBytes = 0;
    int64_t peerFileBytes = 0;
    int peerCount = 0;
    std::vector<SlotRow> slots; // counted slots, in slot order
};

/** One occupied peer slot as the summary sees it. */
struct SlotStorageFacts
{
    int slot = 0;
    juce::String peerName;
    bool live = false;
    int chunks = 0;
    engine::ChunkStore::KindBytes bytes;
};

/** A slot counts while its peer is connected or its store holds something; an unnamed one is
    called "Peer <n>". slots are in slot order. */
StorageUsage summariseStorage (int ownChunks, const engine::ChunkStore::KindBytes& ownBytes, int64_t budgetBytes,
                               const std::vector<SlotStorageFacts>& slots);
} // namespace gantrook::rewrite
