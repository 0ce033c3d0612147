/*
 * Draws the cloud-sync card over a dimmed editor and passes presses on to callbacks. openAt stores
 * the anchor and a copy of the status, and setStatus replaces that copy while the popover is
 * visible; both then update the child controls before placing them. The cloudcard helpers derive
 * size and position from the same status, so painting, control placement and the outside-press
 * test share one rectangle. The heights in contentHeight, the offsets in layoutContent and the
 * steps in paint describe one vertical plan and must change together.
 */
#include "CloudSyncPopover.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell
{
namespace cloudcard
{
namespace
{
constexpr int inset = 14;
constexpr int edge = 8;

// Needs low <= high: with high below low, a value at or above low would come back as high.
int clampBetween (int value, int low, int high)
{
    return value < low ? low : juce::jmin (value, high);
}
} // namespace

int contentHeight (const CloudSyncStatus& status)
{
    // Follows paint's steps from the card's top: 137 px down to the first line under the divider,
    // then three 18 px rows make 191, or one 32 px detail text makes 169. An error adds a 10 px
    // gap and 32 px of text, the retry row a 10 px gap and the 28 px button.
    auto c = status.available ? 191 : 169;
    if (status.error.isNotEmpty())
        c += 42;
    if (showsRetry (status))
        c += 38;
    return c;
}

int cardHeight (const CloudSyncStatus& status)
{
    return contentHeight (status) + 14;
}

bool showsRetry (const CloudSyncStatus& status)
{
    return status.available && status.error.isNotEmpty();
}

juce::Rectangle<int> cardBounds (juce::Point<int> anchor, int editorWidth, int editorHeight, const CloudSyncStatus& status)
{
    const auto h = cardHeight (status);
    // The card is 300 wide, so the anchor sits 24 px in from its right edge unless clamping moves
    // it: in a 1000 px editor, anchor x 950 gives 674, while 990 gives 714 and is pulled back to
    // 692. The jmax keeps the upper limit from falling below the edge, so an editor too small for
    // the card pins it at 8.
    const auto x = clampBetween (anchor.x - 276, edge, juce::jmax (editorWidth - width - edge, edge));
    const auto y = clampBetween (anchor.y + 10, edge, juce::jmax (editorHeight - h - edge, edge));
    return { x, y, width, h };
}

juce::String rightNowText (const CloudSyncStatus& status)
{
    return status.state.isEmpty() ? juce::String ("Unknown") : status.state;
}

juce::String waitingText (int queued)
{
    return juce::String (queued) + (queued == 1 ? " chunk" : " chunks");
}

juce::String sessionCountsText (std::uint64_t uploaded, std::uint64_t downloaded)
{
    // The separator is a middle dot, two bytes in UTF-8, so it goes through fromUTF8 rather than
    // the plain char constructor.
    return juce::String (uploaded) + " up" + juce::String::fromUTF8 (" \xc2\xb7 ") + juce::String (downloaded) + " down";
}
} // namespace cloudcard

CloudSyncPopover::CloudSyncPopover()
{
    toggle.setLabels ("Cloud sync", "Back up this session's audio");
    toggle.setOnChange ([this] (bool on)
    {
        if (onEnabledChanged)
            onEnabledChanged (on);
    });
    retry.setVariant (widgets::GKButton::secondary);
    retry.setSizeVariant (widgets::GKButton::small);
    retry.setText ("Try again");
    retry.onClick = [this]
    {
        if (onRetry)
            onRetry();
    };
    addAndMakeVisible (toggle);
    addChildComponent (retry);
}

juce::Rectangle<int> CloudSyncPopover::cardBounds() const
{
    return cloudcard::cardBounds (anchor, getWidth(), getHeight(), current);
}

void CloudSyncPopover::openAt (juce::Point<int> newAnchor, const CloudSyncStatus& newStatus)
{
    anchor = newAnchor;
    current = newStatus;
    // Has to come before layoutContent, which places the retry button only if it is already
    // visible.
    refreshState();
    setVisible (true);
    layoutContent();
    repaint();
}

void CloudSyncPopover::setStatus (const CloudSyncStatus& newStatus)
{
    if (! isVisible())
        return;
    current = newStatus;
    refreshState();
    // The card's height depends on the status, so it may also move: in a 400 px editor with anchor
    // y 120, a card 205 tall sits at 130, but with an error and the retry row it is 285 tall and
    // moves up to 107.
    layoutContent();
    repaint();
}

void CloudSyncPopover::refreshState()
{
    toggle.setEnabled (current.available);
    if (toggle.isOn() != current.enabled)
        toggle.setOn (current.enabled, false);
    retry.setVisible (cloudcard::showsRetry (current));
}

void CloudSyncPopover::layoutContent()
{
    const auto card = cardBounds();
    const auto x0 = card.getX() + cloudcard::inset;
    const auto w = cloudcard::width - 2 * cloudcard::inset;
    toggle.setBounds (x0, card.getY() + 80, w, 36);
    if (retry.isVisible())
        retry.setBounds (x0, card.getBottom() - 42, juce::jmax (retry.getIdealWidth(), 96), 28);
}

void CloudSyncPopover::resized()
{
    if (isVisible())
        layoutContent();
}

void CloudSyncPopover::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    toggle.setPalette (newPalette);
    retry.setPalette (newPalette);
}

void CloudSyncPopover::mouseDown (const juce::MouseEvent& event)
{
    if (cardBounds().contains (event.getPosition()))
        return;
    // Hidden first, so onDismissed already sees the popover closed.
    setVisible (false);
    if (onDismissed)
        onDismissed();
}

void CloudSyncPopover::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 64));

    const auto card = cardBounds();
    const auto fcard = card.toFloat();
    g.setColour (p[tokens::colour::surface]);
    g.fillRoundedRectangle (fcard, 7.0f);
    g.setColour (p[tokens::colour::border]);
    g.drawRoundedRectangle (fcard.reduced (0.5f), 7.0f, 1.0f);

    const auto x0 = card.getX() + cloudcard::inset;
    const auto w = cloudcard::width - 2 * cloudcard::inset;
    auto y = card.getY() + 14;
    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (widgets::sansFont (14.56f, true));
    g.drawText ("Cloud sync", x0, y, w, 20, juce::Justification::centredLeft, true);
    y += 24;

    const auto body = widgets::sansFont (13.44f);
    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (body);
    g.drawFittedText ("Keeps a copy of this session's chunks in your cloud so peers can pull them when you're offline.", x0, y, w, 32,
                      juce::Justification::topLeft, 2);
    // Steps over the 32 px text and the switch, a child at 80 to 116 px from the card's top, to
    // the divider at 126.
    y += 88;

    g.setColour (p[tokens::colour::border]);
    g.fillRect (x0, y, w, 1);
    y += 11;

    if (! current.available)
    {
        g.setColour (p[tokens::colour::warning]);
        g.setFont (body);
        const auto detail = current.detail.isEmpty() ? juce::String ("Cloud sync isn't available on this install.") : current.detail;
        g.drawFittedText (detail, x0, y, w, 32, juce::Justification::topLeft, 2);
        return;
    }

    // Captures y by reference, so each call moves down 18 px for the next row.
    const auto statusRow = [&] (const juce::String& label, const juce::String& value, juce::Colour valueColour)
    {
        g.setColour (p[tokens::colour::textMuted]);
        g.setFont (body);
        g.drawText (label, x0, y, w / 2, 18, juce::Justification::centredLeft, true);
        g.setColour (valueColour);
        g.setFont (widgets::monoFont (12.32f));
        g.drawText (value, x0 + w / 2, y, w - w / 2, 18, juce::Justification::centredRight, true);
        y += 18;
    };
    statusRow ("Right now", cloudcard::rightNowText (current), p[tokens::colour::textSecondary]);
    statusRow ("Waiting to upload", cloudcard::waitingText (current.queued),
               p[current.queued < 1 ? tokens::colour::textSecondary : tokens::colour::warning]);
    statusRow ("This session", cloudcard::sessionCountsText (current.uploaded, current.downloaded), p[tokens::colour::textSecondary]);

    if (current.error.isNotEmpty())
    {
        y += 10;
        g.setColour (p[tokens::colour::danger]);
        g.setFont (body);
        g.drawFittedText (current.error, x0, y, w, 32, juce::Justification::topLeft, 2);
    }
}

} // namespace gantrook::rewrite::shell
