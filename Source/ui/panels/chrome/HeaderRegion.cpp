/*
 * Keeps the header's state, places its child widgets and paints the wordmark and status box behind
 * them. Changes to the status texts, the masking or the reveal go through relayout(), which
 * measures the texts as currently shown, asks layoutHeader() for rectangles and hands them to the
 * children. paint() then reuses the stored layout and wordmark width, so a change to shown text
 * needs relayout() before repaint(). The chips and buttons call the editor's callbacks directly;
 * only the reveal button is handled here, together with a one-shot timer.
 */
#include "HeaderRegion.h"

#include <ui/widgets/Fonts.h>
#include <ui/widgets/Icons.h>

namespace gantrook::rewrite::shell
{
namespace
{
const juce::String wordmarkText { "Vantrope" };
const juce::String annotateTip { "Annotate - draw on the playlist" };
const juce::String annotateUnavailableTip { "Annotate - available once the playlist is on screen" };
const juce::String revealTip { "Show code briefly" };
const juce::String hideTip { "Hide code" };
const juce::String separator = juce::String::fromUTF8 (" \xc2\xb7 ");

void setButton (widgets::GKButton& button, int variant, const juce::String& caption)
{
    button.setVariant (variant);
    button.setSizeVariant (widgets::GKButton::small);
    button.setText (caption);
}

// An empty rectangle is how the layout says that a part is not shown, so visibility follows from
// the bounds alone.
void placeOrHide (juce::Component& component, juce::Rectangle<int> bounds)
{
    component.setVisible (! bounds.isEmpty());
    component.setBounds (bounds);
}
} // namespace

HeaderRegion::HeaderRegion()
{
    send.setText ("Send");
    receive.setText ("Receive");
    receive.setTooltip ("Take in what the session shares");
    receive.setOn (true);
    freeze.setText ("Freeze");
    freeze.setTooltip ("Keep playback stable while new audio caches behind it");

    annotate.setIcon (widgets::icon::pencil);
    annotate.setTooltip (annotateTip);
    setButton (invite, widgets::GKButton::primary, "Invite");
    setButton (join, widgets::GKButton::secondary, "Join");
    cloud.setIcon (widgets::icon::cloud);
    cloud.setTooltip (cloudSyncTooltipText (true, false, {}));
    settings.setIcon (widgets::icon::settings);
    settings.setTooltip ("Settings");
    reveal.setIcon (widgets::icon::eye);
    reveal.setTooltip (revealTip);
    reveal.onClick = [this] { toggleReveal(); };

    for (auto* child : std::initializer_list<juce::Component*> { &send, &receive, &freeze, &annotate, &invite, &join, &cloud, &settings })
        addAndMakeVisible (child);
    // Added without being made visible: relayout() shows it once there is a masked code to reveal.
    addChildComponent (reveal);
}

HeaderRegion::~HeaderRegion()
{
    timer.stopTimer();
}

// Scales with the header but never drops below 17.92: a height of 50 gives 19, while 40 would give
// 15.2 and is raised to the minimum.
juce::Font HeaderRegion::wordmarkFont (int headerHeight)
{
    return widgets::monoFont (juce::jmax (0.38f * (float) headerHeight, 17.92f), true);
}

juce::Font HeaderRegion::statusFont()
{
    return widgets::monoFont (12.32f);
}

juce::String HeaderRegion::shownStatusName() const { return maskedText (statusName, masksNow()); }
juce::String HeaderRegion::shownStatusCode() const { return maskedText (statusCode, masksNow()); }

void HeaderRegion::setStatusTexts (const juce::String& name, const juce::String& code)
{
    statusName = name;
    statusCode = code;
    relayout();
    repaint();
}

void HeaderRegion::setStreamerMasking (bool shouldMask)
{
    if (masked == shouldMask)
        return;
    masked = shouldMask;
    // A reveal must not outlive a change of masking, so the flag, the timer and the button's icon
    // are all reset before the texts are measured again.
    revealed = false;
    timer.stopTimer();
    showRevealIdle();
    relayout();
    repaint();
}

void HeaderRegion::setSendState (bool on, const juce::String& tooltip)
{
    // The chip's own state is compared as well as the last values set here, so a chip that has
    // since changed by other means is still brought back to the requested state.
    if (on == sendMirrorOn && tooltip == sendMirrorTooltip && send.isOn() == on)
        return;
    sendMirrorOn = on;
    sendMirrorTooltip = tooltip;
    send.setOn (on);
    send.setEnabled (true);
    send.setTooltip (tooltip);
}

void HeaderRegion::setReceiveOn (bool on) { receive.setOn (on); }
void HeaderRegion::setFreezeOn (bool on) { freeze.setOn (on); }

void HeaderRegion::setAnnotateAvailable (bool available)
{
    if (annotate.isEnabled() == available)
        return;
    annotate.setEnabled (available);
    annotate.setTooltip (available ? annotateTip : annotateUnavailableTip);
}

void HeaderRegion::setAnnotateActive (bool active)
{
    annotate.setVariant (active ? widgets::GKIconButton::accent : widgets::GKIconButton::neutral);
}

void HeaderRegion::setCloudSync (bool available, bool on)
{
    // The flag and the enabled state have to be in place before the tooltip is built, because
    // cloudSyncTooltip() reads both. The accent look needs both: a button that is on but
    // unavailable stays neutral.
    cloudOn = on;
    cloud.setEnabled (available);
    cloud.setVariant (available && on ? widgets::GKIconButton::accent : widgets::GKIconButton::neutral);
    cloud.setTooltip (cloudSyncTooltip());
}

void HeaderRegion::setCloudSyncStatus (const juce::String& text)
{
    // Kept even while the button is enabled, when the tooltip ignores it; a later setCloudSync()
    // that disables the button then picks it up.
    cloudStatusText = text;
    cloud.setTooltip (cloudSyncTooltip());
}

juce::String HeaderRegion::cloudSyncTooltip() const
{
    return cloudSyncTooltipText (cloud.isEnabled(), cloudOn, cloudStatusText);
}

void HeaderRegion::setOnSendToggled (std::function<void (bool)> callback) { send.onToggle = std::move (callback); }
void HeaderRegion::setOnReceiveToggled (std::function<void (bool)> callback) { receive.onToggle = std::move (callback); }
void HeaderRegion::setOnFreezeToggled (std::function<void (bool)> callback) { freeze.onToggle = std::move (callback); }
void HeaderRegion::setOnAnnotate (std::function<void()> callback) { annotate.onClick = std::move (callback); }
void HeaderRegion::setOnInvite (std::function<void()> callback) { invite.onClick = std::move (callback); }
void HeaderRegion::setOnJoin (std::function<void()> callback) { join.onClick = std::move (callback); }
void HeaderRegion::setOnCloudSync (std::function<void()> callback) { cloud.onClick = std::move (callback); }
void HeaderRegion::setOnSettings (std::function<void()> callback) { settings.onClick = std::move (callback); }

// The first press reveals the texts and starts the countdown; a second press before it ends hides
// them early. Revealed and masked texts can differ in width, hence the new layout each time.
void HeaderRegion::toggleReveal()
{
    if (revealed)
    {
        hideCode();
        return;
    }
    revealed = true;
    reveal.setIcon (widgets::icon::eyeOff);
    reveal.setTooltip (hideTip);
    timer.startTimer (revealMs);
    relayout();
    repaint();
}

void HeaderRegion::hideCode()
{
    // The timer is stopped even when nothing is revealed, so the call is harmless at any moment.
    // Below, the flag is cleared before relayout(), since masksNow() reads it and the box would
    // otherwise be sized for the unmasked text.
    timer.stopTimer();
    if (! revealed)
        return;
    revealed = false;
    showRevealIdle();
    relayout();
    repaint();
}

void HeaderRegion::showRevealIdle()
{
    reveal.setIcon (widgets::icon::eye);
    reveal.setTooltip (revealTip);
}

void HeaderRegion::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    for (auto* chip : { &send, &receive, &freeze })
        chip->setPalette (newPalette);
    for (auto* button : { &annotate, &cloud, &settings, &reveal })
        button->setPalette (newPalette);
    invite.setPalette (newPalette);
    join.setPalette (newPalette);
    // A null palette is still passed on to the children above, but the chips' own colours then
    // keep their previous values.
    if (newPalette != nullptr)
    {
        const auto& p = *newPalette;
        send.onDotColour = p[tokens::colour::accent];
        receive.onDotColour = p[tokens::colour::info];
        freeze.onDotColour = p[tokens::colour::danger];
        freeze.onTextColour = p[tokens::colour::danger];
    }
    relayout();
}

void HeaderRegion::resized()
{
    relayout();
}

void HeaderRegion::relayout()
{
    HeaderMeasures m;
    m.width = getWidth();
    m.height = getHeight();
    m.wordmarkWidth = widgets::textWidth (wordmarkFont (m.height), wordmarkText);
    m.hasStatusName = statusName.isNotEmpty();
    // Name and code are masked separately and joined afterwards, so the separator itself is never
    // replaced by a bullet. The string has to match what paint() draws, or the box would not fit
    // it.
    auto statusText = shownStatusName();
    if (statusCode.isNotEmpty())
        statusText += separator + shownStatusCode();
    m.statusTextWidth = widgets::textWidth (statusFont(), statusText);
    // Tests masked rather than masksNow(), so the button stays in place during a reveal and can be
    // pressed again to hide the code.
    m.showsRevealButton = masked && statusCode.isNotEmpty();
    m.inviteWidth = invite.getIdealWidth();
    m.joinWidth = join.getIdealWidth();
    // These captions repeat the ones set in the constructor and must change with them, or the
    // chips get the wrong width.
    m.chipCaptionWidths = { widgets::textWidth (widgets::bodyFont(), "Send"), widgets::textWidth (widgets::bodyFont(), "Receive"),
                            widgets::textWidth (widgets::bodyFont(), "Freeze") };
    wordmarkWidth = m.wordmarkWidth;
    layout = layoutHeader (m);

    for (auto* chip : { &send, &receive, &freeze })
    {
        if (chip->dotOnly != layout.dotOnlyChips)
        {
            chip->dotOnly = layout.dotOnlyChips;
            chip->repaint();
        }
    }
    send.setBounds (layout.chips[0]);
    receive.setBounds (layout.chips[1]);
    freeze.setBounds (layout.chips[2]);
    // Only these two can come back empty from the layout; the other children are given a rectangle
    // at every width.
    placeOrHide (annotate, layout.annotate);
    placeOrHide (reveal, layout.reveal);
    invite.setBounds (layout.invite);
    join.setBounds (layout.join);
    cloud.setBounds (layout.cloud);
    settings.setBounds (layout.settings);
}

void HeaderRegion::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto w = getWidth(), h = getHeight();

    g.fillAll (p[tokens::colour::raisedBackground]);
    g.setColour (p[tokens::colour::border]);
    g.fillRect (0, h - 1, w, 1);

    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (wordmarkFont (h));
    g.drawText (wordmarkText, 16, 0, wordmarkWidth, h, juce::Justification::centredLeft, false);

    const auto box = layout.statusBox;
    // The status box is painted last, so leaving here when there is none skips nothing else.
    if (box.getWidth() <= 0 || box.getHeight() <= 0)
        return;
    const auto fbox = box.toFloat();
    g.setColour (p[tokens::colour::surface]);
    g.fillRoundedRectangle (fbox, 5.0f);
    g.setColour (p[tokens::colour::borderStrong]);
    // A one pixel line is centred on its path, so the path is inset by half a pixel to keep the
    // whole stroke inside the box.
    g.drawRoundedRectangle (fbox.getX() + 0.5f, fbox.getY() + 0.5f, juce::jmax (0.0f, fbox.getWidth() - 1.0f),
                            juce::jmax (0.0f, fbox.getHeight() - 1.0f), 5.0f, 1.0f);
    g.setColour (p[tokens::colour::info]);
    // The dot covers x 9 to 15 within the box and is centred vertically; the text starts at 21.
    g.fillEllipse ((float) box.getX() + 9.0f, (float) box.getY() + (float) box.getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);

    g.setFont (statusFont());
    const auto name = shownStatusName();
    const auto nameWidth = widgets::textWidth (statusFont(), name);
    g.drawText (name, box.getX() + 21, box.getY(), nameWidth, box.getHeight(), juce::Justification::centredLeft, true);
    if (statusCode.isNotEmpty())
    {
        g.setColour (p[tokens::colour::textSecondary]);
        // Takes what the box has left after the name. With a name of 60 in a text of 110, the box
        // is 140 wide, and the code starts at 81 and gets 50, ending 9 short of the edge.
        g.drawText (separator + shownStatusCode(), box.getX() + 21 + nameWidth, box.getY(), box.getWidth() - nameWidth - 30,
                    box.getHeight(), juce::Justification::centredLeft, true);
    }
}

} // namespace gantrook::rewrite::shell
