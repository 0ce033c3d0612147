#pragma once

#include <engine/chunks/WireProtocol.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace gantrook::rewrite::shell
{
using AnnotationPoint = engine::WireProtocol::AnnotationPoint;

/** One freehand mark, in beats and lane terms so it stays on its material. */
struct AnnotationStroke
{
    std::int32_t author = 0;   // 0 the user, 1..5 the peer slot it came from
    std::uint32_t strokeId = 0;
    std::vector<AnnotationPoint> points;
    float minBeat = 0.0f;
    float maxBeat = 0.0f;
};

/** The strokes of the user and the peers, oldest first, within fixed limits: a stroke holds at most
    512 points, an author at most 64 strokes, all authors together at most 256. */
class AnnotationStrokeList
{
public:
    static constexpr size_t maxPoints = 512;
    static constexpr int maxPerAuthor = 64;
    static constexpr size_t maxStrokes = 256;

    /** Appends a stroke, first making room by dropping the author's oldest and then the oldest of
        all; refuses (storing nothing) a stroke without points or with too many. */
    bool add (std::int32_t author, std::uint32_t strokeId, std::vector<AnnotationPoint> points);
    /** Removes every stroke of the author with that id; true when one was removed. */
    bool remove (std::int32_t author, std::uint32_t strokeId);
    /** Removes every stroke of the author; true when one was removed. */
    bool removeAuthor (std::int32_t author);
    int countOf (std::int32_t author) const;

    const std::vector<AnnotationStroke>& strokes() const noexcept { return list; }
    size_t size() const noexcept { return list.size(); }

private:
    std::vector<AnnotationStroke> list;
};

/** A source of stroke ids that differs between editors and between runs: a counter from a random
    start, never 0. Ids that restarted at 1 with each editor would let erasing a new stroke also
    erase an old one with the same id on every peer. */
std::function<std::uint32_t()> randomlySeededStrokeIds();

} // namespace gantrook::rewrite::shell
