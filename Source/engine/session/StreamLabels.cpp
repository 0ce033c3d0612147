/*
 * Keeps stream names in one ordered table keyed by slot, stream and kind, so a slot's entries lie
 * next to each other and can be counted, listed or erased as a range. Default names, received
 * names and own names all pass through setLocked, which decides whether the table changes. The
 * public methods change the table under the lock and move the counters after releasing it, so a
 * reader who sees a new count finds the change already made.
 */
#include "StreamLabels.h"

namespace gantrook::rewrite::engine
{
juce::String defaultStreamLabel (uint16_t stream)
{
    return stream == 0 ? juce::String ("Master") : "Stream " + juce::String (stream);
}

size_t StreamLabels::entriesOf (uint32_t slot) const
{
    // Keys sort by slot first, so the range from { slot, 0, 0 } up to { slot + 1, 0, 0 } holds
    // exactly this slot's entries.
    const auto first = labels.lower_bound ({ slot, 0, 0 });
    const auto last = labels.lower_bound ({ slot + 1, 0, 0 });
    return (size_t) std::distance (first, last);
}

bool StreamLabels::setLocked (uint32_t slot, uint16_t stream, uint8_t kind, const juce::String& label, bool isExplicit)
{
    const Key key { slot, stream, kind };

    if (const auto existing = labels.find (key); existing != labels.end())
    {
        auto& current = existing->second;
        // A default never touches an existing entry. An explicit name equal to a default's text
        // still counts as a change, because the entry becomes explicit and later defaults cannot
        // undo that.
        if (! isExplicit || (current.isExplicit && current.text == label))
            return false;
        current = { label, true };
        return true;
    }

    // Checked only for new keys, so a full slot can still have its existing streams renamed. Each
    // kind of a stream takes its own entry.
    if (entriesOf (slot) >= maxPerSlot)
        return false;

    labels.emplace (key, Label { label, isExplicit });
    return true;
}

void StreamLabels::noteChanged (uint32_t slot) noexcept
{
    // The array has one counter for each slot from 0 to 5, so a higher slot moves only the overall
    // counter.
    if (slot <= maxSlot)
        slotChanges[slot].fetch_add (1);
    changes.fetch_add (1);
}

bool StreamLabels::addDefault (uint32_t slot, uint16_t stream, uint8_t kind)
{
    if (slot > maxSlot)
        return false;

    bool changed = false;
    {
        const std::lock_guard lock (tableMutex);
        changed = setLocked (slot, stream, kind, defaultStreamLabel (stream), false);
    }
    if (changed)
        noteChanged (slot);
    return changed;
}

bool StreamLabels::applyRemote (uint32_t slot, const std::vector<Named>& named)
{
    if (slot > maxSlot)
        return false;

    bool changed = false;
    {
        const std::lock_guard lock (tableMutex);
        // The |= evaluates setLocked for every entry, so one that is refused or unchanged does not
        // stop the rest. The whole record is applied under one lock, and the counters move once
        // for it.
        for (const auto& entry : named)
            changed |= setLocked (slot, entry.stream, entry.kind,
                                  entry.label.isNotEmpty() ? entry.label : defaultStreamLabel (entry.stream), true);
    }
    if (changed)
        noteChanged (slot);
    return changed;
}

bool StreamLabels::nameOwnStream (uint16_t stream, uint8_t kind, const juce::String& name)
{
    const auto label = name.isNotEmpty() ? name.substring (0, maxLabelCharacters) : defaultStreamLabel (stream);
    bool changed = false;
    {
        const std::lock_guard lock (tableMutex);
        changed = setLocked (0, stream, kind, label, true);
    }
    if (changed)
        noteChanged (0);
    return changed;
}

void StreamLabels::clearSlot (uint32_t slot)
{
    if (slot > maxSlot)
        return;

    size_t removed = 0;
    {
        const std::lock_guard lock (tableMutex);
        const auto first = labels.lower_bound ({ slot, 0, 0 });
        const auto last = labels.lower_bound ({ slot + 1, 0, 0 });
        removed = (size_t) std::distance (first, last);
        labels.erase (first, last);
    }
    // Clearing a slot that was already empty moves no counter, so readers do not refresh for
    // nothing.
    if (removed > 0)
        noteChanged (slot);
}

std::vector<StreamLabels::Entry> StreamLabels::allLabels() const
{
    const std::lock_guard lock (tableMutex);
    std::vector<Entry> entries;
    // Entries come out sorted by slot, then stream, then kind, which is the order of the table's
    // keys.
    for (const auto& [key, label] : labels)
        entries.push_back ({ (int32_t) std::get<0> (key), std::get<1> (key), std::get<2> (key), label.text, label.isExplicit });
    return entries;
}

std::vector<StreamLabels::Entry> StreamLabels::labelsOfSlot (int32_t slot) const
{
    std::vector<Entry> entries;
    // The negative test comes first, since the cast would turn -1 into a huge unsigned number.
    if (slot < 0 || (uint32_t) slot > maxSlot)
        return entries;

    const std::lock_guard lock (tableMutex);
    for (auto it = labels.lower_bound ({ (uint32_t) slot, 0, 0 }); it != labels.end() && std::get<0> (it->first) == (uint32_t) slot; ++it)
        entries.push_back ({ slot, std::get<1> (it->first), std::get<2> (it->first), it->second.text, it->second.isExplicit });
    return entries;
}

juce::String StreamLabels::label (int32_t slot, uint16_t stream, uint8_t kind) const
{
    if (slot < 0 || (uint32_t) slot > maxSlot)
        return {};

    const std::lock_guard lock (tableMutex);
    const auto found = labels.find ({ (uint32_t) slot, stream, kind });
    return found != labels.end() ? found->second.text : juce::String();
}

std::set<uint16_t> StreamLabels::streamIds (int32_t slot) const
{
    std::set<uint16_t> ids;
    // labelsOfSlot takes the lock itself, so it must not be held here. The set merges a stream
    // that has entries under several kinds.
    for (const auto& entry : labelsOfSlot (slot))
        ids.insert (entry.stream);
    return ids;
}
} // namespace gantrook::rewrite::engine
