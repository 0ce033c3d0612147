#pragma once

#include <ui/shell/Region.h>

#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::gallery
{
/** One page of the gallery: widgets with sample data, laid out at a fixed size. */
class GalleryPage : public shell::Region
{
public:
    /** The size the page is laid out and rendered at. */
    virtual juce::Rectangle<int> preferredBounds() const = 0;

    void paint (juce::Graphics& g) override;
};

/** What the command line may ask of a page beyond its name. */
struct GalleryOptions
{
    int mode = -1; // a page's own state number (e.g. a panel mode); negative: the page's default
};

/** One page a family of panels contributes: its name and how to make it. */
struct GalleryPageEntry
{
    juce::String name;
    std::function<std::unique_ptr<GalleryPage> (const GalleryOptions&)> make;
};

/** The page names in the order the gallery shows them. */
juce::StringArray galleryPageNames();

/** A page by name (ignoring case), or none. */
std::unique_ptr<GalleryPage> makeGalleryPage (const juce::String& name, const GalleryOptions& options = {});

} // namespace gantrook::rewrite::gallery
