#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace gantrook::rewrite::widgets
{
/** The editor's line icons, 24 by 24, by id. */
namespace icon
{
enum Id : int
{
    settings = 0,
    activity = 1,
    copy = 2,
    link = 3,
    plus = 4,
    chevronDown = 5,
    close = 6,
    info = 7,
    check = 8,
    warning = 9,
    microphone = 10,
    microphoneOff = 11,
    play = 12,
    headphones = 13,
    pencil = 14,
    eye = 15,
    eyeOff = 16,
    cloud = 17,
};
} // namespace icon

inline constexpr int iconCount = 18;

/** The icon's SVG document (UTF-8, static storage), drawn in opaque black; empty for an unknown id. */
const char* iconSvg (int iconId);

/** The icon parsed into a drawable with its black replaced by the colour; none for an unknown id.
    Parses on every call: callers keep the result until the id or colour changes. */
std::unique_ptr<juce::Drawable> iconDrawable (int iconId, juce::Colour colour);

/** Draws an icon with its whole 24 by 24 frame fitted and centred in the area, so every icon keeps
    its margins: the framework's own fitting would scale each drawing to its ink, and a chevron
    would come out as large as the gear. */
void drawIconWithin (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> area, float opacity);

} // namespace gantrook::rewrite::widgets
