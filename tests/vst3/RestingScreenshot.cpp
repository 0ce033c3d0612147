/*
 * Polls the root window of an X display, keeping the latest picture that differed from the one
 * before and the time it was read. The wait ends once that time is far enough back, the limit
 * passes or a reading fails. The kept picture is then converted pixel by pixel through its colour
 * masks and encoded as PNG. Owning pointers release the display and the pictures on each return
 * path.
 */
#include "RestingScreenshot.h"

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>
#include <thread>

namespace
{
// XDestroyImage is a macro, so the deleter calls it.
struct ImageDeleter
{
    void operator() (XImage* picture) const { XDestroyImage (picture); }
};
using ScreenImage = std::unique_ptr<XImage, ImageDeleter>;

// The sizes are compared before the bytes, so that memcmp, whose length comes from a, does not run
// past the end of a smaller b.
bool samePixels (const XImage& a, const XImage& b)
{
    const auto bytes = (size_t) a.bytes_per_line * (size_t) a.height;
    return a.width == b.width && a.height == b.height && a.bytes_per_line == b.bytes_per_line
           && std::memcmp (a.data, b.data, bytes) == 0;
}

// The shift that brings a colour mask's lowest bit to bit 0.
int lowestBit (unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// For a mask of 0xff00 the shift is 8, so pixel 0x123456 gives 0x34. The result spans 0 to 255
// only with masks eight bits wide.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    return (juce::uint8) ((pixel & mask) >> lowestBit (mask));
}

bool writePng (XImage& image, const juce::File& png)
{
    if (image.red_mask == 0 || image.green_mask == 0 || image.blue_mask == 0)
        return false;
    juce::Image picture (juce::Image::RGB, image.width, image.height, false);
    {
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
            {
                const auto pixel = XGetPixel (&image, x, y);
                pixels.setPixelColour (x, y, juce::Colour (channel (pixel, image.red_mask), channel (pixel, image.green_mask),
                                                           channel (pixel, image.blue_mask)));
            }
    }
    // A JUCE file stream appends to a file that exists, so an old picture has to go first.
    png.deleteFile();
    juce::FileOutputStream stream (png);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, stream);
}
} // namespace

bool writeRestingXScreenshot (const std::string& displayName, const juce::File& png,
                              std::chrono::milliseconds still, std::chrono::milliseconds limit)
{
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (displayName.c_str()), XCloseDisplay);
    if (display == nullptr)
        return false;

    const auto root = DefaultRootWindow (display.get());
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display.get(), root, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0)
        return false;

    const auto read = [&] {
        return ScreenImage (XGetImage (display.get(), root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                                       AllPlanes, ZPixmap));
    };

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto last = read();
    auto lastChange = Clock::now();
    bool rested = false;
    while (last != nullptr && ! rested && Clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        auto next = read();
        // A failed reading replaces the last picture with null, which ends the loop and leaves
        // nothing to write.
        if (next == nullptr || ! samePixels (*last, *next))
        {
            last = std::move (next);
            lastChange = Clock::now();
        }
        rested = Clock::now() - lastChange >= still;
    }
    // The PNG is written before rested is tested, so a screen still moving at the deadline is kept
    // too.
    return last != nullptr && writePng (*last, png) && rested;
}
