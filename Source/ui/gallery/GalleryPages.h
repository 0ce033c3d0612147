#pragma once

#include <ui/shell/Region.h>

#include <memory>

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

/** The page names in the order the gallery shows them. */
juce::StringArray galleryPageNames();

/** A page by name (ignoring case), or none. */
std::unique_ptr<GalleryPage> makeGalleryPage (const juce::String& name);

} // namespace gantrook::rewrite::gallery
