/*
 * Lays out and paints a notification card with a close button and up to two further buttons.
 * setContent stores the texts, shows or hides the buttons and places them again. preferredHeight
 * turns the same texts into a height at which the rows drawn by paint and the buttons placed by
 * resized do not overlap, so an owner sets the content first and reads the height afterwards. The
 * card paints nothing of its own until a palette is set, and it keeps only a pointer, so the
 * palette must outlive its use here.
 */
#include "GKToast.h"

#include "Fonts.h"
#include "Icons.h"

#include <cmath>

namespace gantrook::rewrite::widgets
{
namespace
{
constexpr float cornerRadius = 10.0f;
constexpr int charactersPerLine = 46;
constexpr int maxBodyLines = 3;
constexpr int textLeft = 48;
constexpr int noIcon = -1;

/** Runs a copy of the callback, so that whatever the callback does to the card (clearing its
    callbacks, pushing it out of its stack) cannot destroy the function while it runs. */
void runCopyOf (const std::function<void()>& callback)
{
    // The copy is tested before the call because invoking an empty std::function throws.
    if (auto copy = callback)
        copy();
}
} // namespace

GKToast::GKToast()
{
    for (auto* button : { &action, &second })
    {
        button->setVariant (GKButton::secondary);
        button->setSizeVariant (GKButton::small);
        // Added hidden; setContent shows a button once it has a label.
        addChildComponent (*button);
    }
    close.setIcon (icon::close);
    addAndMakeVisible (close);

    // Each handler reads its member at the moment of the click, so the owner may assign, replace
    // or clear the callbacks at any time after construction.
    action.onClick = [this] { runCopyOf (onAction); };
    second.onClick = [this] { runCopyOf (onSecond); };
    close.onClick = [this] { runCopyOf (onClose); };
}

void GKToast::setContent (int newKind, const juce::String& newTitle, const juce::String& newBody, const juce::String& newActionLabel,
                          const juce::String& newAvatarName, int newAvatarColour, const juce::String& newSecondLabel)
{
    kind = newKind;
    title = newTitle;
    body = newBody;
    actionLabel = newActionLabel;
    avatarName = newAvatarName;
    avatarColour = newAvatarColour;
    secondLabel = newSecondLabel;

    action.setVisible (actionLabel.isNotEmpty());
    if (actionLabel.isNotEmpty())
        action.setText (actionLabel);
    // The second button depends on the first: a second label without an action label shows
    // neither.
    const auto hasSecond = actionLabel.isNotEmpty() && secondLabel.isNotEmpty();
    second.setVisible (hasSecond);
    if (hasSecond)
        second.setText (secondLabel);
    // JUCE calls resized by itself only when the size changes, but new labels alter the buttons'
    // ideal widths even at the same size.
    resized();
    repaint();
}

void GKToast::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    action.setPalette (newPalette);
    second.setPalette (newPalette);
    close.setPalette (newPalette);
    repaint();
}

void GKToast::clearCallbacks()
{
    onAction = nullptr;
    onSecond = nullptr;
    onClose = nullptr;
}

int GKToast::bodyLineCount() const
{
    const auto characters = body.length();
    if (characters == 0)
        return 0;
    // Rounds up: 46 characters give 1 line, 47 give 2, and 200 would give 5 but are held at 3.
    // This estimates from the length and does not measure the font.
    return juce::jlimit (1, maxBodyLines, (characters + charactersPerLine - 1) / charactersPerLine);
}

int GKToast::preferredHeight() const
{
    // The text ends at 28 with a title alone (12 + 16), or at 30 plus 15 per body line. Below it
    // come 12 of margin, or 48 for a gap of 8, buttons 28 high and the same margin. Two lines with
    // an action make 60 + 48 = 108.
    const auto textHeight = body.isEmpty() ? 28 : 15 * bodyLineCount() + 30;
    const auto buttonsHeight = actionLabel.isNotEmpty() ? 48 : 12;
    return juce::jmax (48, textHeight + buttonsHeight);
}

void GKToast::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    close.setBounds (w - 36, 12, 22, 22);
    if (actionLabel.isEmpty())
        return;

    if (secondLabel.isEmpty())
    {
        action.setBounds (textLeft, h - 40, action.getIdealWidth(), 28);
        return;
    }
    // The 70 is made up of the left edge of 48, the gap of 8 between the buttons and a right
    // margin of 14.
    const auto available = w - 70;
    const auto secondWidth = second.getIdealWidth();
    // The second button may claim its ideal width up to half the space, and the action gets the
    // rest up to its own ideal. At width 320 there are 250 to share: ideals of 180 and 150 become
    // 125 each, while 180 and 60 both fit. Neither goes below 48.
    const auto actionWidth = juce::jmax (48, juce::jmin (action.getIdealWidth(), available - juce::jmin (available / 2, secondWidth)));
    action.setBounds (textLeft, h - 40, actionWidth, 28);
    second.setBounds (actionWidth + 56, h - 40, juce::jmax (48, juce::jmin (available - actionWidth, secondWidth)), 28);
}

// Dereferences the palette, so paint tests it for null before calling. An unlisted kind gets the
// same look as info.
GKToast::Look GKToast::look() const
{
    const auto& p = *palette;
    const auto tinted = [&p] (int toneIndex, int iconId) {
        const auto tone = p[toneIndex];
        return Look { tone, p[tokens::colour::surface].interpolatedWith (tone, 0.08f), tone.withAlpha ((juce::uint8) 102), iconId };
    };
    switch (kind)
    {
        case success: return tinted (tokens::colour::success, icon::check);
        case accent: return tinted (tokens::colour::accent, noIcon);
        case warning: return tinted (tokens::colour::warning, icon::warning);
        case error: return tinted (tokens::colour::danger, icon::warning);
        default: return { p[tokens::colour::textSecondary], p[tokens::colour::surface], p[tokens::colour::border], icon::info };
    }
}

void GKToast::paintBadge (juce::Graphics& g, const Look& l) const
{
    const juce::Rectangle<float> badge (12.0f, 12.0f, 24.0f, 24.0f);
    // A negative colour index selects the kind's badge instead of an avatar. The accent kind has
    // no icon, so its badge stays a plain tinted disc.
    if (avatarColour < 0)
    {
        g.setColour (l.tone.withAlpha ((juce::uint8) 41));
        g.fillEllipse (badge);
        if (l.iconId != noIcon)
            if (auto drawable = iconDrawable (l.iconId, l.tone))
                drawable->drawWithin (g, { 18.0f, 18.0f, 12.0f, 12.0f }, juce::RectanglePlacement::centred, 1.0f);
        return;
    }
    const auto laneColour = palette->lane (avatarColour);
    g.setGradientFill (juce::ColourGradient (laneColour, 12.0f, 12.0f, laneColour.interpolatedWith (juce::Colours::black, 0.4f), 36.0f, 36.0f, false));
    g.fillEllipse (badge);
    g.setColour (juce::Colours::white);
    g.setFont (sansFont (11.0f, true));
    g.drawText (avatarName.substring (0, 1).toUpperCase(), badge, juce::Justification::centred, false);
}

void GKToast::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto l = look();

    g.setColour (juce::Colour (0x4c000000));
    g.fillRoundedRectangle (0.0f, 3.0f, w, h, cornerRadius);
    g.setColour (l.background);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerRadius);
    g.setColour (l.border);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), cornerRadius, 1.0f);
    g.setColour (l.tone.withAlpha ((juce::uint8) 191));
    g.fillRect (0.0f, 8.0f, 3.0f, h - 16.0f);

    paintBadge (g, l);

    // The 86 is 48 to the left of the text and 38 to its right, which ends it 2 before the close
    // button at width - 36.
    const auto textWidth = getWidth() - 86;
    g.setColour ((*palette)[tokens::colour::textPrimary]);
    g.setFont (sansFont (13.0f, true));
    g.drawText (title, textLeft, 12, textWidth, 16, juce::Justification::topLeft, true);

    if (body.isNotEmpty())
    {
        g.setColour ((*palette)[tokens::colour::textSecondary]);
        g.setFont (sansFont (12.0f));
        // Wrapped onto the lines the card made room for, never squeezed onto fewer in a narrower type.
        g.drawFittedText (body, textLeft, 30, textWidth, 15 * bodyLineCount(), juce::Justification::topLeft, bodyLineCount(), 1.0f);
    }
}

} // namespace gantrook::rewrite::widgets
