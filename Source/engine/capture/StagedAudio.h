#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace gantrook::rewrite::engine
{
/** A two-channel queue of samples: appended at the back, dropped from the front.

    Dropping only moves a start index, so cutting a long backlog into frames costs
    one copy per sample rather than one per frame. The storage grows as needed and
    is never shrunk, so a running encoder stops allocating once it has seen its
    largest pass. */
class StagedAudio
{
public:
    static constexpr int channels = 2;

    int size() const noexcept { return count; }
    bool isEmpty() const noexcept { return count == 0; }

    /** Appends the first n samples of source; a mono source fills both channels. */
    void append (const juce::AudioBuffer<float>& source, int n);

    /** Removes the first n samples (all of them when n exceeds the size). */
    void dropFront (int n) noexcept;

    /** Puts n zero samples in front of the first one. */
    void prependSilence (int n);

    void clear() noexcept { start = 0; count = 0; }

    /** The first sample of a channel (0 or 1); valid until the next change. */
    const float* channel (int index) const noexcept { return storage.getReadPointer (index, start); }

    /** The samples as a buffer whose first sample is the front of the queue; its
        length may exceed size(). Valid until the next change. */
    const juce::AudioBuffer<float>& packed();

private:
    void moveToFront (int leadingGap);
    void reserve (int total);

    juce::AudioBuffer<float> storage { channels, 0 };
    int start = 0;
    int count = 0;
};
} // namespace gantrook::rewrite::engine
