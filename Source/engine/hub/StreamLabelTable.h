#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

namespace gantrook::rewrite::engine
{
/** The names of the streams an instance knows, per slot (0 its own store, 1..5 a peer's). */
class StreamLabelTable
{
public:
    static constexpr size_t maxPerSlot = 32;
    static constexpr size_t maxLabelChars = 64;

    /** Names (slot, id, type) and marks it announced; an empty name takes the id's default. False
        when nothing changed or the slot is full. */
    bool set (int slot, uint16_t streamId, uint8_t streamType, const std::string& name);
    std::string label (int slot, uint16_t streamId, uint8_t streamType) const;
    std::set<uint16_t> streamIds (int slot) const;
    uint64_t changeCount() const noexcept { return changes.load(); }
    void clear();

    static std::string defaultLabel (uint16_t streamId);

private:
    using Key = std::tuple<int, uint16_t, uint8_t>;
    mutable std::mutex mutex;
    std::map<Key, std::string> labels;  // under mutex
    std::atomic<uint64_t> changes { 0 };
};
} // namespace gantrook::rewrite::engine
