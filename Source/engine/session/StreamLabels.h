#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace gantrook::rewrite::engine
{
/** "Master" for stream 0, else "Stream " and the number. */
juce::String defaultStreamLabel (uint16_t stream);

/** The display names of every stream this instance knows: slot 0 its own streams, 1..5 those
    of the peer slots. A default name never replaces a given one; a slot holds at most
    maxPerSlot streams. The counters let readers notice a change without locking; they move
    after the table has changed. */
class StreamLabels
{
public:
    static constexpr uint32_t maxSlot = 5;
    static constexpr size_t maxPerSlot = 32;
    static constexpr int maxLabelCharacters = 64;

    struct Entry
    {
        int32_t slot = 0;
        uint16_t stream = 0;
        uint8_t kind = 0;
        juce::String label;
        bool isExplicit = false;

        bool operator== (const Entry& other) const noexcept
        {
            return slot == other.slot && stream == other.stream && kind == other.kind && label == other.label
                && isExplicit == other.isExplicit;
        }
    };

    /** A stream as a received record names it. */
    struct Named
    {
        uint16_t stream = 0;
        uint8_t kind = 0;
        juce::String label;
    };

    StreamLabels() = default;
    StreamLabels (const StreamLabels&) = delete;
    StreamLabels& operator= (const StreamLabels&) = delete;

    /** The one rule by which labels change; the caller holds mutex() and moves the counters
        when it returns true. */
    bool setLocked (uint32_t slot, uint16_t stream, uint8_t kind, const juce::String& label, bool isExplicit);
    std::mutex& mutex() noexcept { return tableMutex; }
    void noteChanged (uint32_t slot) noexcept;

    /** Gives a stream found in a store its default name unless it has one. */
    bool addDefault (uint32_t slot, uint16_t stream, uint8_t kind);
    /** A peer's names for its streams (an empty one: the default); streams it does not
        mention keep theirs. */
    bool applyRemote (uint32_t slot, const std::vector<Named>& named);
    /** Names an own stream (an empty name: the default), cut to maxLabelCharacters. */
    bool nameOwnStream (uint16_t stream, uint8_t kind, const juce::String& name);
    void clearSlot (uint32_t slot);

    std::vector<Entry> allLabels() const;
    std::vector<Entry> labelsOfSlot (int32_t slot) const;
    /** The entry's label; empty when there is none. */
    juce::String label (int32_t slot, uint16_t stream, uint8_t kind) const;
    /** The stream ids the slot has entries for, of any kind. */
    std::set<uint16_t> streamIds (int32_t slot) const;

    uint64_t generation() const noexcept { return changes.load(); }
    uint64_t slotGeneration (uint32_t slot) const noexcept { return slot <= maxSlot ? slotChanges[slot].load() : 0; }

private:
    struct Label
    {
        juce::String text;
        bool isExplicit = false;
    };

    using Key = std::tuple<uint32_t, uint16_t, uint8_t>;

    size_t entriesOf (uint32_t slot) const;

    mutable std::mutex tableMutex;
    std::map<Key, Label> labels;
    std::atomic<uint64_t> changes { 0 };
    std::array<std::atomic<uint64_t>, maxSlot + 1> slotChanges {};
};
} // namespace gantrook::rewrite::engine
