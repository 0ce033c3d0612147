#pragma once

// What a user would see on an X display: the pixels of part of a window, child windows included,
// read back from the server, and where the editor tests leave them as PNG files.

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <set>

namespace x_shot
{
/** The area (in the window's coordinates) as the server shows it; a null image when it cannot be
    read. Child windows of the same depth, such as an embedded plug-in editor, are included. */
inline juce::Image grab (Display* display, Window window, juce::Rectangle<int> area)
{
    XSync (display, False);
    auto* image = XGetImage (display, window, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(),
                             AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    juce::Image shot (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (image, x, y);
            shot.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel & image->red_mask) >> 16), (juce::uint8) ((pixel & image->green_mask) >> 8),
                                                 (juce::uint8) (pixel & image->blue_mask)));
        }
    XDestroyImage (image);
    return shot;
}

/** How many different colours the image holds, counting up to the limit: a window that painted
    nothing holds one. */
inline int distinctColours (const juce::Image& image, int limit = 64)
{
    std::set<juce::uint32> seen;
    for (int y = 0; y < image.getHeight() && (int) seen.size() < limit; y += 3)
        for (int x = 0; x < image.getWidth() && (int) seen.size() < limit; x += 3)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return (int) seen.size();
}

/** True when a 1056 by 984 shot of the editor shows its interface rather than the splash: the
    header's bottom line is drawn, and the splash's logo (its mark's lowest block) is gone. The
    body's colour is read at its left edge, beside the start screen's cards. */
inline bool showsEditorInterface (const juce::Image& shot)
{
    if (shot.getWidth() < 1056 || shot.getHeight() < 984)
        return false;
    const auto body = shot.getPixelAt (40, 600);
    return shot.getPixelAt (500, 51) != body && shot.getPixelAt (324, 552) == body;
}

/** Writes the image as <name>.png into the folder VANTROPE_SHOTS_DIR names, when it is set. */
inline void keep (const juce::Image& image, const juce::String& name)
{
    const auto* folder = std::getenv ("VANTROPE_SHOTS_DIR");
    if (folder == nullptr || *folder == 0 || image.isNull())
        return;
    const auto file = juce::File (folder).getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace x_shot
