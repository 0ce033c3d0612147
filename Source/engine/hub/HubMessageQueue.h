#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace gantrook::rewrite::engine
{
/** One chat line held by a Hub for the instances of its process. Standard types only: lines are
    copied out by instances of other plug-in modules. */
struct HubMessage
{
    uint64_t sequence = 0;
    uint64_t sender = 0;  // registration id of the posting instance; 0 for a line from a network peer
    int32_t kind = 0;     // 0 typed in this process; 1..5 from the network peer in that slot
    std::string author;
    std::string text;
    int32_t bar = -1;
};

/** The Hub's newest chat lines. It has no lock of its own: only visits reach it, and the
    registry's mutex serialises them. */
class HubMessageQueue
{
public:
    static constexpr size_t capacity = 256;

    void append (HubMessage message);
    /** Copies every line newer than mark that another instance than reader posted, and moves mark
        past every newer line, the reader's own included. */
    void readSince (uint64_t& mark, uint64_t reader, std::vector<HubMessage>& out) const;
    void clear() { lines.clear(); }
    size_t size() const noexcept { return lines.size(); }

private:
    std::deque<HubMessage> lines;
};
} // namespace gantrook::rewrite::engine
