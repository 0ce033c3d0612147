/*
 * Paints the footer and handles the pointer for its texts, chips and mix badge. Setters that
 * affect sizes or which chips are offered call relayout, which measures the texts, asks
 * layoutFooter for the rectangles and keeps them in layout. Painting and mouse handling read those
 * stored rectangles, so a change that alters a label or its width has to go through relayout
 * before they agree again. Hover state is gathered in one Hover value, compared as a whole to
 * avoid needless repaints.
 */
#include "FooterRegion.h"

#include <ui/shell/BuildInfo.h>
#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell
{
namespace
{
// Shared by relayout and paint, so a chip is measured with the very text it shows.
const juce::String updatesLabel { "Updates" };
const juce::String sessionsLabel { "Sessions" };
} // namespace

FooterRegion::FooterRegion() : versionText ("v" + productVersion())
{
    // The footer itself tracks the pointer over the badge.
    badge.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (badge);
}

juce::Font FooterRegion::footerFont()
{
    return widgets::monoFont (12.32f);
}

void FooterRegion::setStatusText (const juce::String& text)
{
    statusText = text;
    relayout();
    repaint();
}

void FooterRegion::setVersionText (const juce::String& text)
{
    versionText = text;
    relayout();
    repaint();
}

void FooterRegion::setUnreadChat (int count)
{
    if (unreadChat == count)
        return;
    unreadChat = count;
    // The count is part of the label, so going from 9 to 10 widens the chip and pushes the ones to
    // its left.
    relayout();
    repaint();
}

void FooterRegion::setUpdatesAvailable (bool available)
{
    if (updatesAvailable == available)
        return;
    updatesAvailable = available;
    relayout();
    repaint();
}

void FooterRegion::setSessionsVisible (bool visible)
{
    if (sessionsVisible == visible)
        return;
    sessionsVisible = visible;
    relayout();
    repaint();
}

void FooterRegion::setPeerMixLive (bool live)
{
    badge.setPeerMixLive (live);
    // The badge is measured again here, as the chips are placed leftward from it.
    relayout();
}

void FooterRegion::setPeersPresent (bool present)
{
    if (peersPresent == present)
        return;
    peersPresent = present;
    badge.setPeersPresent (present);
    if (! present)
    {
        // Without peers the badge takes no presses, and no mouse move may follow to clear its
        // hover. hover.badge is reset before any() is asked, so the hand cursor stays only if
        // another target is under the pointer.
        badge.setHovered (false);
        hover.badge = false;
        setMouseCursor (hover.any() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    }
    relayout();
}

void FooterRegion::setOnLeftTexts (std::function<void()> callback)
{
    // No relayout: the left texts are laid out with or without a callback, which matters only for
    // hover and presses.
    onLeftTexts = std::move (callback);
}

// A chip is offered only with its callback, so setting one lays the footer out again.

void FooterRegion::setOnChat (std::function<void()> callback)
{
    onChat = std::move (callback);
    relayout();
}

void FooterRegion::setOnUpdates (std::function<void()> callback)
{
    onUpdates = std::move (callback);
    relayout();
}

void FooterRegion::setOnSessions (std::function<void()> callback)
{
    onSessions = std::move (callback);
    relayout();
}

void FooterRegion::setOnMixBadge (std::function<void()> callback)
{
    onMixBadge = std::move (callback);
}

void FooterRegion::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    badge.setPalette (newPalette);
}

std::vector<FooterText> FooterRegion::leftTexts() const
{
    return footerLeftTexts (getWidth(), versionText, statusText, buildStamp());
}

juce::StringArray FooterRegion::drawnLeftTexts() const
{
    // Applies the limit from the last relayout, so the answer matches what paint draws.
    const auto texts = leftTexts();
    std::vector<int> widths;
    for (const auto& t : texts)
        widths.push_back (widgets::textWidth (footerFont(), t.text));
    juce::StringArray drawn;
    const auto count = footerLeftTextsThatFit (widths, layout.leftTextLimit);
    for (int i = 0; i < count; ++i)
        drawn.add (texts[(size_t) i].text);
    return drawn;
}

void FooterRegion::resized()
{
    relayout();
}

void FooterRegion::relayout()
{
    const auto font = footerFont();
    FooterMeasures m;
    m.width = getWidth();
    m.height = getHeight();
    m.badgeIdealWidth = badge.getIdealWidth();
    // A width left at 0 tells layoutFooter to omit the chip, so taking its callback or flag away
    // gives an empty rectangle that is neither drawn nor hit.
    if (onChat)
        m.chatTextWidth = widgets::textWidth (font, footerChatLabel (unreadChat));
    if (onUpdates && updatesAvailable)
        m.updatesTextWidth = widgets::textWidth (font, updatesLabel);
    if (onSessions && sessionsVisible)
        m.sessionsTextWidth = widgets::textWidth (font, sessionsLabel);
    for (const auto& t : leftTexts())
        m.leftTextWidths.push_back (widgets::textWidth (font, t.text));
    layout = layoutFooter (m);
    badge.setBounds (layout.badge);
}

void FooterRegion::paintChip (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& label, juce::Colour labelColour,
                              bool hovered) const
{
    // Needs a palette; paint returns early without one, before it gets to the chips.
    const auto& p = *palette;
    const auto f = area.toFloat();
    g.setColour (p[hovered ? tokens::colour::surfaceHover : tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (f, 5.0f);
    g.setColour (p[tokens::colour::border]);
    g.drawRoundedRectangle (f.getX() + 0.5f, f.getY() + 0.5f, juce::jmax (0.0f, f.getWidth() - 1.0f), juce::jmax (0.0f, f.getHeight() - 1.0f),
                            5.0f, 1.0f);
    g.setColour (labelColour);
    g.setFont (footerFont());
    g.drawText (label, area, juce::Justification::centred, false);
}

void FooterRegion::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto w = getWidth(), h = getHeight();
    g.fillAll (p[tokens::colour::raisedBackground]);
    g.setColour (p[tokens::colour::border]);
    g.fillRect (0, 0, w, 1);

    const auto font = footerFont();
    g.setFont (font);
    const auto quietColour = p[hover.leftTexts && onLeftTexts ? tokens::colour::textSecondary : tokens::colour::textMuted];
    // The start at 20 and the step of 25 repeat firstLeftTextX and leftTextStep from the layout
    // code; if they differ, drawnLeftTexts and the text area no longer match what is painted. The
    // divider falls 12 px after the text, about the middle of the step.
    auto x = 20;
    for (const auto& t : leftTexts())
    {
        const auto tw = widgets::textWidth (font, t.text);
        if (x + tw > layout.leftTextLimit)
            break;
        g.setColour (t.isStatus ? p[tokens::colour::info] : quietColour);
        g.drawText (t.text, x, 0, tw + 2, h, juce::Justification::centredLeft, true);
        g.setColour (p[tokens::colour::border]);
        g.fillRect (x + tw + 12, (h - 14) / 2, 1, 14);
        x += tw + 25;
    }

    const auto quietChip = [&p] (bool hovered) { return p[hovered ? tokens::colour::textSecondary : tokens::colour::textMuted]; };
    if (! layout.sessions.isEmpty())
        paintChip (g, layout.sessions, sessionsLabel, quietChip (hover.sessions), hover.sessions);
    if (! layout.updates.isEmpty())
        paintChip (g, layout.updates, updatesLabel, p[tokens::colour::accent], hover.updates);
    if (! layout.chat.isEmpty())
        paintChip (g, layout.chat, footerChatLabel (unreadChat), unreadChat > 0 ? p[tokens::colour::accent] : quietChip (hover.chat),
                   hover.chat);
}

void FooterRegion::setHover (const Hover& next)
{
    // Set before the early return, so the cursor is put right even when the hover state is
    // unchanged.
    setMouseCursor (next.any() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (next == hover)
        return;
    if (next.badge != hover.badge)
        badge.setHovered (next.badge);
    hover = next;
    repaint();
}

void FooterRegion::mouseMove (const juce::MouseEvent& event)
{
    const auto at = event.getPosition();
    Hover next;
    next.leftTexts = onLeftTexts && layout.leftTextArea.contains (at);
    next.chat = onChat && layout.chat.contains (at);
    // No callback check is needed: relayout leaves this chip and the sessions chip empty without
    // one, and an empty rectangle contains no point.
    next.updates = layout.updates.contains (at);
    next.sessions = layout.sessions.contains (at);
    next.badge = onMixBadge && peersPresent && layout.badge.contains (at);
    setHover (next);
}

void FooterRegion::mouseExit (const juce::MouseEvent&)
{
    setHover ({});
}

void FooterRegion::mouseDown (const juce::MouseEvent& event)
{
    const auto at = event.getPosition();
    // Chips and badge are tested before the left texts, because leftTextArea also counts texts
    // that were dropped for lack of room and can reach under them. Presses on the badge arrive
    // here since it doesn't intercept clicks.
    if (layout.sessions.contains (at))
    {
        if (onSessions)
            onSessions();
    }
    else if (layout.updates.contains (at))
    {
        if (onUpdates)
            onUpdates();
    }
    else if (onChat && layout.chat.contains (at))
        onChat();
    else if (onMixBadge && peersPresent && layout.badge.contains (at))
        onMixBadge();
    else if (onLeftTexts && layout.leftTextArea.contains (at))
        onLeftTexts();
}

} // namespace gantrook::rewrite::shell
