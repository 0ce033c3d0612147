/*
 * Keeps display names for streams in one mutex-guarded map keyed by slot, stream id and stream
 * type. A writer settles the final text before taking the lock and moves the change counter after
 * releasing it, so a reader that sees a new count finds the change already in the map. Lookups
 * hand out copies, which stay valid when another thread renames or clears entries.
 */
#include "StreamLabelTable.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace gantrook::rewrite::engine
{
namespace
{
// Cut on a character, never inside one, so the label stays valid UTF-8.
std::string firstCharacters (const std::string& text, size_t count)
{
    const auto cut = juce::String::fromUTF8 (text.data(), (int) text.size()).substring (0, (int) count);
    return cut.toStdString();
}
} // namespace

std::string StreamLabelTable::defaultLabel (uint16_t streamId)
{
    return streamId == 0 ? std::string ("Master") : "Stream " + std::to_string (streamId);
}

bool StreamLabelTable::set (int slot, uint16_t streamId, uint8_t streamType, const std::string& name)
{
    const auto label = name.empty() ? defaultLabel (streamId) : firstCharacters (name, maxLabelChars);
    bool changed = false;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        const Key key { slot, streamId, streamType };
        const auto found = labels.find (key);

        if (found == labels.end())
        {
            // The limit applies to new keys only: with 32 labels in a slot a 33rd is refused,
            // while renaming one of the 32 still works. One id under two types counts twice.
            const auto inSlot = std::count_if (labels.begin(), labels.end(),
                                               [slot] (const auto& entry) { return std::get<0> (entry.first) == slot; });
            if ((size_t) inSlot >= maxPerSlot)
                return false;
            labels.emplace (key, label);
            changed = true;
        }
        else if (found->second != label)
        {
            found->second = label;
            changed = true;
        }
    }

    if (changed)
        changes.fetch_add (1);
    return changed;
}

std::string StreamLabelTable::label (int slot, uint16_t streamId, uint8_t streamType) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto found = labels.find ({ slot, streamId, streamType });
    return found != labels.end() ? found->second : std::string();
}

std::set<uint16_t> StreamLabelTable::streamIds (int slot) const
{
    // An id labelled under several types appears once.
    std::set<uint16_t> ids;
    const std::lock_guard<std::mutex> lock (mutex);
    for (const auto& [key, label] : labels)
        if (std::get<0> (key) == slot)
            ids.insert (std::get<1> (key));
    return ids;
}

void StreamLabelTable::clear()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        labels.clear();
    }
    // Counts even when the table was already empty, unlike set(), which counts only real changes.
    changes.fetch_add (1);
}
} // namespace gantrook::rewrite::engine
