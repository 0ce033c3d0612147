/*
 * Draws the popup from the state ChatPopup holds and the rectangles that the layout functions
 * supply, and changes none of that state. paint returns early without a palette or while the popup
 * is closed, and the other paint methods rely on that check, so they must be reached through it.
 * Painting goes from back to front: box and header, the rows under a clip, then the controls and
 * the overlays above them. paintRow picks the author's colour once and passes it on to the file
 * chip or the bar chip, so a row keeps one colour throughout.
 */
#include "ChatColours.h"
#include "ChatPopup.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr float corner = 5.0f;
constexpr float buttonCorner = 4.0f;
// Typed as bytes so that withAlpha reads them on the 0 to 255 scale and not as a fraction: 0x24 is
// about 14 % and 0x8c about 55 %.
constexpr juce::uint8 tintAlpha = 0x24;
constexpr juce::uint8 outlineAlpha = 0x8c;

/** A 1 px line just inside the area's edge. */
void outline (juce::Graphics& g, juce::Rectangle<int> area, float cornerSize)
{
    // Half a pixel in, the middle of the stroke runs through pixel centres, so at a scale of 1 the
    // straight edges fill one whole pixel and don't blur over two.
    g.drawRoundedRectangle (area.toFloat().reduced (0.5f), cornerSize, 1.0f);
}

void strokeIcon (juce::Graphics& g, const juce::Path& icon, juce::Rectangle<float> area, juce::Colour colour)
{
    // Works on a copy, as the transform changes the path. Scaling comes before stroking, so the
    // line stays 1.7 px wide whatever size the icon was drawn at.
    auto fitted = icon;
    fitted.applyTransform (icon.getTransformToScaleToFit (area, true, juce::Justification::centred));
    g.setColour (colour);
    g.strokePath (fitted, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

/** A page with its upper right corner folded down. */
juce::Path documentIcon (juce::Rectangle<float> page)
{
    constexpr float fold = 4.0f;
    juce::Path path;
    path.startNewSubPath (page.getX(), page.getY());
    path.lineTo (page.getRight() - fold, page.getY());
    path.lineTo (page.getRight(), page.getY() + fold);
    path.lineTo (page.getRight(), page.getBottom());
    path.lineTo (page.getX(), page.getBottom());
    path.closeSubPath();
    // The fold is a second, open subpath: its two lines meet the cut corner of the outline, whose
    // slanted edge is already there.
    path.startNewSubPath (page.getRight() - fold, page.getY());
    path.lineTo (page.getRight() - fold, page.getY() + fold);
    path.lineTo (page.getRight(), page.getY() + fold);
    return path;
}

// Fill, outline and caption come from one colour at three strengths, so a caller changes the whole
// button's look, for example to the danger colour, with a single argument.
void chipButton (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& caption, juce::Colour colour)
{
    g.setColour (colour.withAlpha (tintAlpha));
    g.fillRoundedRectangle (area.toFloat(), buttonCorner);
    g.setColour (colour.withAlpha (outlineAlpha));
    outline (g, area, buttonCorner);
    g.setColour (colour);
    g.setFont (chatpopup::captionFont());
    g.drawText (caption, area, juce::Justification::centred, false);
}
} // namespace

void ChatPopup::paint (juce::Graphics& g)
{
    if (palette == nullptr || ! open)
        return;
    const auto& p = *palette;
    const auto f = frame();
    const auto box = f.box.toFloat();

    juce::Path boxShape;
    boxShape.addRoundedRectangle (box, corner);
    // The shadow goes first because it also falls inside the shape, where the surface fill then
    // covers it.
    juce::DropShadow (juce::Colours::black.withAlpha (0.45f), 30, { 0, 10 }).drawForPath (g, boxShape);
    g.setColour (p[tokens::colour::surface]);
    g.fillPath (boxShape);
    g.setColour (p[tokens::colour::borderStrong]);
    outline (g, f.box, corner);

    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (widgets::sansFont (14.56f, true));
    g.drawText ("Session chat", f.title, juce::Justification::centredLeft, true);
    g.setColour (p[closeHover ? tokens::colour::textPrimary : tokens::colour::textMuted]);
    g.setFont (chatpopup::textFont());
    g.drawText ("-", f.closeControl, juce::Justification::centred, false);

    if (restorableCount > 0)
    {
        g.setColour (p[restoreHover ? tokens::colour::surfaceHover : tokens::colour::surface]);
        g.fillRoundedRectangle (f.restoreButton.toFloat(), corner);
        g.setColour (p[tokens::colour::border]);
        outline (g, f.restoreButton, corner);
        g.setColour (p[restoreHover ? tokens::colour::textPrimary : tokens::colour::textMuted]);
        g.setFont (chatpopup::captionFont());
        g.drawText ("Restore " + juce::String (restorableCount), f.restoreButton, juce::Justification::centred, true);
    }

    g.setColour (p[tokens::colour::border]);
    g.fillRect (f.headerDivider);

    if (list.messages().empty())
    {
        g.setColour (p[tokens::colour::textMuted]);
        g.setFont (chatpopup::captionFont());
        g.drawText ("No messages yet. Say hi.", f.list, juce::Justification::centred, true);
    }
    else
    {
        // visibleRows also returns rows that only partly reach into the list, so they are cut at
        // its edges. The clip is 1 px narrower than the list on each side, which spares the box's
        // outline, and it ends with this block so that the divider and controls are drawn
        // unclipped.
        juce::Graphics::ScopedSaveState clipped (g);
        g.reduceClipRegion (f.listClip);
        for (const auto& row : visibleRows())
            paintRow (g, row);
    }

    g.setColour (p[tokens::colour::border]);
    g.fillRect (f.inputDivider);
    paintControls (g, f);
}

// Has to run after the rows: the pin strip and the drop overlay lie over the list and would
// otherwise be painted over.
void ChatPopup::paintControls (juce::Graphics& g, const chatpopup::Frame& f) const
{
    const auto& p = *palette;
    const auto accent = p[tokens::colour::accent];

    if (pinArmed)
    {
        g.setColour (accent.withAlpha (tintAlpha));
        g.fillRoundedRectangle (f.pin.toFloat(), corner);
        g.setColour (accent);
    }
    else
    {
        g.setColour (p[pinHover ? tokens::colour::surfaceHover : tokens::colour::surface]);
        g.fillRoundedRectangle (f.pin.toFloat(), corner);
        g.setColour (p[tokens::colour::border]);
    }
    outline (g, f.pin, corner);
    const auto pinColour = pinArmed ? accent : p[pinHover ? tokens::colour::textSecondary : tokens::colour::textMuted];
    // The trims centre the icon in the 30 px button: (30 - 15.6) / 2 = 7.2. The clip icon below
    // uses 7.8 for its 14.4 px in the same way, so offset and size must change together.
    strokeIcon (g, pinIcon, f.pin.toFloat().withTrimmedLeft (7.2f).withTrimmedTop (7.2f).withSize (15.6f, 15.6f), pinColour);

    // Hover counts only while a hub is reachable, so the dimmed button doesn't light up under the
    // pointer.
    const auto attachHot = hubReachable && attachHover;
    g.setColour (p[attachHot ? tokens::colour::surfaceHover : tokens::colour::surface]);
    g.fillRoundedRectangle (f.attach.toFloat(), corner);
    g.setColour (p[tokens::colour::border]);
    outline (g, f.attach, corner);
    auto clipColour = p[attachHot ? tokens::colour::textSecondary : tokens::colour::textMuted];
    if (! hubReachable)
        clipColour = clipColour.withMultipliedAlpha (0.4f);
    strokeIcon (g, clipIcon, f.attach.toFloat().withTrimmedLeft (7.8f).withTrimmedTop (7.8f).withSize (14.4f, 14.4f), clipColour);

    if (pinArmed)
    {
        const auto strip = f.pinStrip.toFloat();
        // The surface colour goes under the tint, which at about 12 % would let the rows behind
        // the strip show through and make its text hard to read.
        g.setColour (p[tokens::colour::surface]);
        g.fillRoundedRectangle (strip, corner);
        g.setColour (accent.withAlpha ((juce::uint8) 0x1f));
        g.fillRoundedRectangle (strip, corner);
        g.setColour (accent.withAlpha ((juce::uint8) 0x80));
        outline (g, f.pinStrip, corner);
        // The line goes to bar 0 at the earliest, so the strip never names a bar before the first.
        const auto bar = juce::jmax (getCurrentBar ? getCurrentBar() : 0, 0);
        g.setColour (accent);
        g.setFont (chatpopup::textFont());
        // Bars are counted from 0 inside and from 1 on screen, so bar 0 reads "bar 1". The middle
        // dot is two bytes in UTF-8 and needs fromUTF8, as a plain juce::String literal is taken
        // as ASCII.
        g.drawText ("Pinning next message to bar " + juce::String (bar + 1) + juce::String::fromUTF8 (" \xc2\xb7 pin again cancels"),
                    f.pinStrip, juce::Justification::centred, true);
    }

    if (dropHover)
    {
        // Comes last so that the tint, about 10 %, covers the whole box with its controls while
        // they stay visible beneath it.
        g.setColour (accent.withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (f.box.toFloat(), corner);
        g.setColour (accent);
        g.drawRoundedRectangle (f.box.toFloat().reduced (1.5f), corner, 2.0f);
        g.setFont (widgets::sansFont (14.56f, true));
        g.drawText ("Drop to share", f.box, juce::Justification::centred, false);
    }
}

void ChatPopup::paintRow (juce::Graphics& g, const chatpopup::RowPlacement& row) const
{
    const auto& p = *palette;
    const auto& m = *row.message;
    const auto author = p[authorPaletteIndex (m.isSystem, m.colourIndex)];

    // An id of 0 means that nothing is revealed. The highlight is drawn before the row's own parts
    // and so lies behind them.
    if (revealedId != 0 && m.id == revealedId)
    {
        const auto content = m.isFile ? row.chip : row.bubble;
        // Reaches 3 px beyond the row's content above and below: a file row at 100 has its chip's
        // bottom at 160, so the highlight runs from 97 to 163. It ends at the chip or bubble and
        // leaves out most of the row's padding.
        const juce::Rectangle<int> highlight (frame().box.getX() + 4, row.top - 3, 292, content.getBottom() + 3 - (row.top - 3));
        g.setColour (author.withAlpha (tintAlpha));
        g.fillRoundedRectangle (highlight.toFloat(), corner);
        g.setColour (author.withAlpha (outlineAlpha));
        outline (g, highlight, corner);
    }

    g.setColour (author);
    g.setFont (widgets::sansFont (13.44f, true));
    g.drawText (m.author, row.author, chatpopup::isOwn (m) ? juce::Justification::centredRight : juce::Justification::centredLeft, true);

    if (m.isFile)
    {
        paintFileChip (g, row, author);
        return;
    }
    // The layout fills this rectangle only for a message with a bar of 0 or more, so an empty one
    // means there is no bar to show.
    if (! row.barChip.isEmpty())
        paintBarChip (g, row.barChip, m.bar, author);
    paintBubble (g, row);
}

void ChatPopup::paintFileChip (juce::Graphics& g, const chatpopup::RowPlacement& row, juce::Colour author) const
{
    const auto& p = *palette;
    const auto& m = *row.message;
    // Null when the file has no chip state. Such a chip counts as neither failed nor complete,
    // gets the neutral colours and shows no progress line.
    const auto* state = chipFor (m.fileId);
    const auto failed = state != nullptr && state->failedVerification;
    const auto complete = state != nullptr && state->complete;
    const auto isArmed = armed.isArmed (m.fileId);
    const auto chip = row.chip;
    const auto danger = p[tokens::colour::danger];

    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (chip.toFloat(), corner);
    // A failed verification takes precedence over completeness, here and for the icon, so a file
    // with both flags shows as failed.
    g.setColour (failed ? danger.withAlpha (0.7f) : complete ? author.withAlpha (0.55f) : p[tokens::colour::border]);
    outline (g, chip, corner);

    const auto iconColour = failed ? danger : complete ? author : p[tokens::colour::textMuted];
    g.setColour (iconColour);
    g.strokePath (documentIcon ({ (float) chip.getX() + 12.0f, (float) chip.getCentreY() - 9.0f, 13.0f, 18.0f }),
                  juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The text ends 6 px before the leftmost button, and retry lies left of the second one, so it
    // is checked first. From its start at 34, the text gets 237 - 10 - 34 = 193 px without
    // buttons, and 207 - 6 - 34 = 167 beside a narrow second button.
    auto textRight = chip.getRight() - 10;
    if (! row.firstButton.isEmpty())
        textRight = juce::jmin (textRight, row.firstButton.getX() - 6);
    else if (! row.secondButton.isEmpty())
        textRight = juce::jmin (textRight, row.secondButton.getX() - 6);
    const auto textWidth = juce::jmax (0, textRight - (chip.getX() + 34));

    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (widgets::sansFont (13.44f, true));
    g.drawText (m.fileName, chip.getX() + 34, chip.getY() + 6, textWidth, 16, juce::Justification::centredLeft, true);
    g.setColour (failed ? danger : p[tokens::colour::textMuted]);
    g.setFont (chatpopup::captionFont());
    g.drawText (filechip::subtitle ((std::int64_t) m.fileSize, state, isArmed), chip.getX() + 34, chip.getY() + 23, textWidth, 14,
                juce::Justification::centredLeft, true);

    if (row.buttons.retry)
        chipButton (g, row.firstButton, "Retry", author);
    if (row.buttons.second)
        chipButton (g, row.secondButton, filechip::secondButtonCaption (row.buttons, isArmed),
                    isArmed ? danger : p[tokens::colour::textMuted]);

    // Progress shows only while parts are still being gathered; the test for a total of 0 keeps
    // the division below defined.
    if (state != nullptr && ! complete && ! failed && state->partsTotal != 0)
    {
        const auto share = juce::jlimit (0.0f, 1.0f, (float) state->partsPresent / (float) state->partsTotal);
        g.setColour (author.withAlpha (0.8f));
        // The full length is 237 - 3 = 234 px, so 3 of 12 parts give 58.5. The line sits 1 px
        // above the chip's lower edge and leaves the outline visible.
        g.fillRect (juce::Rectangle<float> ((float) chip.getX() + 1.5f, (float) chip.getBottom() - 3.0f,
                                            ((float) chip.getWidth() - 3.0f) * share, 2.0f));
    }
}

void ChatPopup::paintBarChip (juce::Graphics& g, juce::Rectangle<int> chip, int bar, juce::Colour author) const
{
    g.setColour (author.withAlpha (0.12f));
    g.fillRoundedRectangle (chip.toFloat(), buttonCorner);
    g.setColour (author.withAlpha (0.45f));
    outline (g, chip, buttonCorner);

    juce::Path diamond;
    diamond.addRoundedRectangle (-3.0f, -3.0f, 6.0f, 6.0f, 1.05f);
    // The square is centred on the origin because the rotation turns about that point; moving it
    // first would swing it away from the chip. On its corner it is at most 8.5 px wide, so around
    // x + 10 it ends before the label at 17.
    diamond.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi / 4.0f)
                                .translated ((float) chip.getX() + 10.0f, (float) chip.getCentreY()));
    g.setColour (author);
    g.fillPath (diamond);
    g.setFont (chatpopup::captionFont());
    g.drawText (chatpopup::barChipLabel (bar), chip.withTrimmedLeft (17), juce::Justification::centredLeft, false);
}

void ChatPopup::paintBubble (juce::Graphics& g, const chatpopup::RowPlacement& row) const
{
    const auto& p = *palette;
    const auto& m = *row.message;
    // Any failure value other than deliveredOrPending turns the outline red and mutes the text, so
    // a message still on its way looks the same as a delivered one.
    const auto failed = m.failure != ChatMessage::deliveredOrPending;
    const auto bubble = row.bubble;

    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (bubble.toFloat(), corner);
    g.setColour (failed ? p[tokens::colour::danger].withAlpha (0.7f) : p[tokens::colour::border]);
    outline (g, bubble, corner);

    // The glyphs carry their own font but are drawn in the context's current colour, so it has to
    // be set before draw.
    g.setColour (p[failed ? tokens::colour::textSecondary : tokens::colour::textPrimary]);
    // Wrapped at the width the bubble was measured with, so the lines break where they were counted.
    chatpopup::bubbleText (m.text, { (float) bubble.getX() + 10.0f, (float) (bubble.getY() + chatpopup::firstBaselineInBubble) },
                           row.shape.wrapWidth)
        .draw (g);

    if (failed)
    {
        g.setColour (p[tokens::colour::danger]);
        g.setFont (chatpopup::captionFont());
        // Uses the text and rectangle stored with the row, for which bubbleFor has already added a
        // line of height below the message.
        g.drawText (row.shape.failureLine, row.failureLine, juce::Justification::centredLeft, true);
    }
}

} // namespace gantrook::rewrite::shell
