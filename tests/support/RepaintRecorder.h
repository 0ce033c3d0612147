#pragma once

// Records every area a component and its children ask to have repainted, in the component's own
// coordinates: the framework hands each repaint to the component's cached image before it reaches
// the window, so a recording cached image sees exactly what would be redrawn.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace gui_test
{
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    /** Installs itself on the component (which owns it from then on) and returns it. */
    static RepaintRecorder& attachTo (juce::Component& component)
    {
        auto* recorder = new RepaintRecorder (component);
        component.setCachedComponentImage (recorder);
        recorder->clear(); // installing it repaints the whole component once
        return *recorder;
    }

    void clear()
    {
        areas.clear();
        everything = false;
    }
    const std::vector<juce::Rectangle<int>>& recorded() const noexcept { return areas; }
    bool wholeComponent() const noexcept { return everything; }

    /** The pixels covered by the recorded areas, overlaps counted once. */
    long long coveredPixels() const
    {
        juce::RectangleList<int> list;
        for (const auto& area : areas)
            list.add (area);
        long long pixels = 0;
        for (const auto& r : list)
            pixels += (long long) r.getWidth() * r.getHeight();
        return pixels;
    }

    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override
    {
        everything = true;
        areas.push_back (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return true;
    }
    void releaseResources() override {}

private:
    explicit RepaintRecorder (juce::Component& component) : owner (component) {}

    juce::Component& owner;
    std::vector<juce::Rectangle<int>> areas;
    bool everything = false;
};

} // namespace gui_test
