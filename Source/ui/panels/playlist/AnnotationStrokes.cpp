/*
 * Keeps a bounded list of strokes in arrival order and hands out ids for new ones. Because add
 * appends at the back, the first match from the front is the oldest, and both limits rely on this
 * when they drop a stroke. Ids are not checked for duplicates on add, so remove takes out every
 * match.
 */
#include "AnnotationStrokes.h"

#include <algorithm>
#include <memory>

namespace gantrook::rewrite::shell
{
bool AnnotationStrokeList::add (std::int32_t author, std::uint32_t strokeId, std::vector<AnnotationPoint> points)
{
    if (points.empty() || points.size() > maxPoints)
        return false;
    // The author's own limit goes first: with 256 strokes stored and 64 of them by this author,
    // dropping one of theirs leaves 255, and no other author loses a stroke.
    if (countOf (author) >= maxPerAuthor)
        list.erase (std::find_if (list.begin(), list.end(), [author] (const AnnotationStroke& s) { return s.author == author; }));
    if (list.size() >= maxStrokes)
        list.erase (list.begin());

    // Dereferencing the results needs at least one point, which the check at the top ensures.
    const auto [lowest, highest] = std::minmax_element (points.begin(), points.end(), [] (const AnnotationPoint& a, const AnnotationPoint& b)
                                                        { return a.beat < b.beat; });
    AnnotationStroke stroke;
    stroke.author = author;
    stroke.strokeId = strokeId;
    stroke.minBeat = lowest->beat;
    stroke.maxBeat = highest->beat;
    stroke.points = std::move (points);
    list.push_back (std::move (stroke));
    return true;
}

bool AnnotationStrokeList::remove (std::int32_t author, std::uint32_t strokeId)
{
    const auto before = list.size();
    list.erase (std::remove_if (list.begin(), list.end(), [&] (const AnnotationStroke& s) { return s.author == author && s.strokeId == strokeId; }),
                list.end());
    return list.size() != before;
}

bool AnnotationStrokeList::removeAuthor (std::int32_t author)
{
    const auto before = list.size();
    list.erase (std::remove_if (list.begin(), list.end(), [author] (const AnnotationStroke& s) { return s.author == author; }), list.end());
    return list.size() != before;
}

int AnnotationStrokeList::countOf (std::int32_t author) const
{
    return (int) std::count_if (list.begin(), list.end(), [author] (const AnnotationStroke& s) { return s.author == author; });
}

std::function<std::uint32_t()> randomlySeededStrokeIds()
{
    auto next = std::make_shared<std::uint32_t> ((std::uint32_t) juce::Random::getSystemRandom().nextInt64());
    // Copies of the returned function share one counter through the pointer, so they do not repeat
    // each other's ids.
    return [next]
    {
        // Zero comes up as a random start or after the counter wraps past its largest value, and
        // is skipped to 1.
        if (*next == 0)
            ++*next;
        return (*next)++;
    };
}

} // namespace gantrook::rewrite::shell
