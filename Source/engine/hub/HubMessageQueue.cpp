/*
 * Keeps a bounded run of chat lines and lets each reader catch up from its own mark.
 */
#include "HubMessageQueue.h"

namespace gantrook::rewrite::engine
{
void HubMessageQueue::append (HubMessage message)
{
    lines.push_back (std::move (message));
    while (lines.size() > capacity)
        lines.pop_front();
}

void HubMessageQueue::readSince (uint64_t& mark, uint64_t reader, std::vector<HubMessage>& out) const
{
    // Comparing with the starting mark still delivers lines that sit out of sequence order.
    const auto from = mark;
    for (const auto& line : lines)
    {
        if (line.sequence <= from)
            continue;

        mark = std::max (mark, line.sequence);
        if (line.sender != reader)
            out.push_back (line);
    }
}
} // namespace gantrook::rewrite::engine
