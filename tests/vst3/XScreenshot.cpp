/*
 * Copies the pixels of an X display's root window into an RGB image and encodes that as a PNG. The
 * display, its root window's size and the captured image are each checked before the target file
 * is touched, so a failure there leaves an existing file alone. The colour masks that come with
 * the capture drive the unpacking of each pixel.
 */
#include "XScreenshot.h"

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace
{
// The shift that brings a colour mask's lowest bit to bit 0, and the mask's width.
int lowestBit (unsigned long mask)
{
    int shift = 0;
    // The zero test ends the loop for an empty mask, which would otherwise shift forever.
    while (mask != 0 && (mask & 1u) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    // With mask 0xff00 the shift is 8, so pixel 0x123456 gives 0x34.
    return (juce::uint8) ((pixel & mask) >> lowestBit (mask));
}
} // namespace

bool writeXScreenshot (const std::string& displayName, const juce::File& png)
{
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (displayName.c_str()), XCloseDisplay);
    if (display == nullptr)
        return false;

    const auto root = DefaultRootWindow (display.get());
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display.get(), root, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0)
        return false;

    // XDestroyImage is a macro, so the deleter calls it.
    const auto destroy = [] (XImage* picture) { XDestroyImage (picture); };
    const std::unique_ptr<XImage, decltype (destroy)> image (
        XGetImage (display.get(), root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap), destroy);
    if (image == nullptr || image->red_mask == 0 || image->green_mask == 0 || image->blue_mask == 0)
        return false;

    juce::Image picture (juce::Image::RGB, attributes.width, attributes.height, false);
    {
        // The inner scope ends this write access before the picture is encoded.
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto pixel = XGetPixel (image.get(), x, y);
                pixels.setPixelColour (x, y, juce::Colour (channel (pixel, image->red_mask), channel (pixel, image->green_mask),
                                                           channel (pixel, image->blue_mask)));
            }
    }

    // FileOutputStream appends to an existing file, so an old PNG must go first.
    png.deleteFile();
    juce::FileOutputStream stream (png);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, stream);
}
