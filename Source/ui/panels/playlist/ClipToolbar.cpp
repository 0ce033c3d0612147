/*
 * Lays out, draws and runs a row of text buttons whose labels, widths and enabled flags are
 * derived from the current state. Each state change rebuilds the whole row, and measuring, hit
 * testing and painting then read the stored widths. Mouse presses go through buttonAt to find an
 * index and through press to run its action. The hovered index is kept apart from the row and
 * survives a rebuild.
 */
#include "ClipToolbar.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell
{
namespace
{
juce::Font buttonFont() { return widgets::sansFont (13.44f); }

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
} // namespace

ClipToolbar::ClipToolbar()
{
    rebuildButtons();
}

void ClipToolbar::setState (const State& newState)
{
    state = newState;
    rebuildButtons();
    repaint();
}

void ClipToolbar::rebuildButtons()
{
    // The action is taken by reference and stored as a pointer to the callback member, so a
    // callback assigned after the row was built still runs without a rebuild. Passing a temporary
    // here would leave the pointer dangling.
    const auto make = [] (juce::String label, bool enabled, bool danger, const std::function<void()>& action)
    {
        // The 18 extra pixels leave 9 on each side of the centred label.
        const auto width = widgets::textWidth (buttonFont(), label) + 18;
        return Button { std::move (label), enabled, danger, width, &action };
    };
    buttonList.clear();
    // The space after each escape sequence also ends it: without it the A of Audition and the D of
    // Delete would be read as further hex digits.
    buttonList.push_back (make (state.auditioning ? utf8 ("\xe2\x96\xa0 Stop") : utf8 ("\xe2\x96\xb8 Audition"), state.canAudition, false, onAudition));
    buttonList.push_back (make (utf8 ("\xe2\x86\xa9 Restore"), state.canRestore, false, onRestore));
    buttonList.push_back (make (state.pinned ? utf8 ("\xe2\x97\x86 Unpin") : utf8 ("\xe2\x97\x86 Pin"), state.canPin, false, onPin));
    buttonList.push_back (make (utf8 ("\xe2\x9c\x95 Delete"), state.canDelete, true, onDelete));
}

int ClipToolbar::preferredWidth() const
{
    auto sum = 0;
    for (const auto& button : buttonList)
        sum += button.width + 1;
    // The loop counts a separator after every button, so the last one is taken off again before
    // the two border pixels are added. Widths 60, 70, 60 and 70 sum to 264 and give 265.
    return juce::jmax (sum - 1, 1) + 2;
}

int ClipToolbar::buttonAt (juce::Point<int> point) const
{
    if (point.y < 0 || point.y >= getHeight())
        return -1;
    // Walks the same positions as paint, and the two must change together. A first button 60 wide
    // covers x 1 to 60, x 61 is the separator, and the second starts at 62.
    auto start = 1;
    for (int i = 0; i < (int) buttonList.size(); ++i)
    {
        const auto end = start + buttonList[(size_t) i].width;
        if (point.x >= start && point.x < end)
            return i;
        start = end + 1;
    }
    return -1;
}

void ClipToolbar::mouseMove (const juce::MouseEvent& event)
{
    // Disabled buttons are tracked as hovered too; paint leaves out their highlight.
    const auto now = buttonAt (event.getPosition());
    if (now == hovered)
        return;
    hovered = now;
    repaint();
}

void ClipToolbar::mouseExit (const juce::MouseEvent&)
{
    if (hovered == -1)
        return;
    hovered = -1;
    repaint();
}

bool ClipToolbar::press (int index)
{
    // Also turns away the -1 that buttonAt gives for a press between buttons.
    if (! juce::isPositiveAndBelow (index, (int) buttonList.size()))
        return false;
    const auto& button = buttonList[(size_t) index];
    if (! button.enabled || button.action == nullptr || ! *button.action)
        return false;
    (*button.action)();
    // The action may have called setState, which rebuilds the list and invalidates the button
    // reference, so nothing is read from it after the call.
    return true;
}

void ClipToolbar::mouseDown (const juce::MouseEvent& event)
{
    press (buttonAt (event.getPosition()));
}

void ClipToolbar::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto w = getWidth();
    const auto h = getHeight();
    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 5.0f);

    g.setFont (buttonFont());
    auto x = 1;
    for (int i = 0; i < (int) buttonList.size(); ++i)
    {
        const auto& button = buttonList[(size_t) i];
        const juce::Rectangle<int> area (x, 1, button.width, h - 2);
        if (i == hovered && button.enabled)
        {
            g.setColour (p[tokens::colour::surface]);
            g.fillRect (area);
        }
        g.setColour (! button.enabled ? p[tokens::colour::textFaint]
                                      : (button.danger ? p[tokens::colour::danger] : p[tokens::colour::textSecondary]));
        g.drawText (button.label, area, juce::Justification::centred, true);
        x += button.width;
        if (i + 1 < (int) buttonList.size())
        {
            g.setColour (p[tokens::colour::borderStrong]);
            g.fillRect (x, 1, 1, h - 2);
            x += 1;
        }
    }

    g.setColour (p[tokens::colour::borderStrong]);
    // The half pixel inset puts the one pixel outline on whole pixels, and the lower bound of 0
    // keeps the size from going negative.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0), 5.0f, 1.0f);
}

} // namespace gantrook::rewrite::shell
