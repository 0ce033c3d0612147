#pragma once

#include <cstdint>

namespace gantrook::rewrite::shell
{
/** The playlist's shared horizontal state. The view owns it; lanes and the annotation overlay read
    it through a pointer, so one zoom or scroll moves all of them together. */
struct TimelineView
{
    static constexpr float minimumLength = 16.0f;

    std::int32_t zoom = 2;     // 0..3: 2, 4, 8 or 16 pixels per beat
    float firstBeat = 0.0f;    // the beat at the timeline's left edge
    float length = minimumLength;

    /** Pixels per beat of a zoom index, clamped to 0..3. */
    static float pixelsPerBeatAt (int zoomIndex) noexcept
    {
        const auto clamped = zoomIndex < 0 ? 0 : (zoomIndex > 3 ? 3 : zoomIndex);
        return (float) (2 << clamped);
    }

    float pixelsPerBeat() const noexcept { return pixelsPerBeatAt (zoom); }
    /** x of a beat from the timeline's left edge. */
    float beatToX (float beat) const noexcept { return (beat - firstBeat) * pixelsPerBeat(); }
    float pixelsToBeats (float pixels) const noexcept { return pixels / pixelsPerBeat(); }

    /** Keeps the view from scrolling past the end; it only ever moves the view back. */
    void clampFirstBeat (float visibleWidth) noexcept
    {
        if (firstBeat < 0.0f)
        {
            firstBeat = 0.0f;
            return;
        }
        const auto lastFirst = length - visibleWidth / pixelsPerBeat();
        firstBeat = firstBeat < lastFirst ? firstBeat : (lastFirst > 0.0f ? lastFirst : 0.0f);
    }
};

} // namespace gantrook::rewrite::shell
