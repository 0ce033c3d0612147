/*
 * Shows and edits the track's role: a centred content box with headings, buttons, a stream list or
 * stream name, and a guide to the roles. Setters compare the pushed state with the stored one and
 * return early when nothing differs; otherwise they store it and refresh what depends on it.
 * Visibility has to be updated before resized(), because the layout reads which children are
 * visible. Child controls are placed in resized() while the texts around them are drawn in
 * paint(), so both compute the same vertical offsets and must be changed together. User actions
 * leave through optional callbacks.
 */
#include "TrackRoleBody.h"

#include <ui/widgets/Fonts.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace col = tokens::colour;
using namespace rolemodel;
using widgets::monoFont;
using widgets::sansFont;

namespace
{
const auto leftCentred = juce::Justification::centredLeft;
const auto topLeft = juce::Justification::topLeft;

juce::Font smallCaps() { return sansFont (11.2f, true).withExtraKerningFactor (0.08f); }

// Draws one line, vertically centred, and ends it with an ellipsis when the area is too narrow.
void drawLeft (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<int> area)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, area, leftCentred, true);
}

// Unlike drawLeft, this starts at the top and wraps to at most `lines` lines, squeezing the text a
// little if it still does not fit.
void drawFitted (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<int> area, int lines)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawFittedText (text, area, topLeft, lines);
}

int toneColour (int tone) { return tone == 1 ? col::success : tone == 2 ? col::warning : col::textMuted; }

const char* roleDescription (int role)
{
    switch (role)
    {
        case contribute: return "Captures THIS track and shares it to the session.";
        case playback: return "Plays a chosen peer stream here.";
        default: return "Collects everyone's tracks into one synced timeline (you host).";
    }
}
} // namespace

//==============================================================================
void TrackRoleBody::StreamRow::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The integer division followed by the added half puts the centre on a half pixel for odd and
    // even heights alike: a height of 44 gives 21.5 and 45 gives 22.5.
    const auto cy = (float) (juce::jmax (getHeight() - 1, 0) / 2) + 0.5f;
    // Insetting by half a pixel centres the 1 px outline on whole pixels, so it stays sharp and
    // inside the row.
    const juce::Rectangle<float> cardArea (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    g.setColour (vm.selected ? p[col::accent].withAlpha ((juce::uint8) 0x1f) : p[col::surface]);
    g.fillRoundedRectangle (cardArea, 5.0f);
    g.setColour (p[vm.selected ? col::accent : col::border]);
    g.drawRoundedRectangle (cardArea, 5.0f, 1.0f);

    const auto lane = p.lane (vm.colourIndex);
    const juce::Rectangle<float> avatar (12.0f, cy - 10.0f, 20.0f, 20.0f);
    g.setColour (lane.withAlpha ((juce::uint8) 0x29));
    g.fillEllipse (avatar);
    g.setColour (lane);
    g.setFont (sansFont (11.2f, true));
    // An empty name yields an empty initial, which leaves the circle blank.
    g.drawText (vm.name.substring (0, 1).toUpperCase(), avatar, juce::Justification::centred, false);

    const juce::Rectangle<float> dot (w - 19.0f, cy - 3.5f, 7.0f, 7.0f);
    if (vm.active)
    {
        g.setColour (p[col::success]);
        g.fillEllipse (dot);
    }
    else
    {
        g.setColour (p[col::textMuted].withAlpha ((juce::uint8) 0x80));
        // The stroke straddles its path, so the ring is drawn half a pixel further in to match the
        // filled dot's 7 px size.
        g.drawEllipse (dot.reduced (0.5f), 1.0f);
    }

    const auto detailFont = monoFont (13.44f);
    const auto detailWidth = widgets::textWidth (detailFont, vm.detail);
    // From here the row is laid out from right to left, each part starting from the one before. In
    // a row 400 px wide, a detail of 50 px starts at 323; a label of 40 px makes a badge of 52 px
    // starting at 261; the name then gets 261 - 10 - 40 = 211 px.
    const auto detailX = getWidth() - 27 - detailWidth;
    g.setColour (p[col::textMuted]);
    g.setFont (detailFont);
    g.drawText (vm.detail, detailX, 0, detailWidth, getHeight(), juce::Justification::centredRight, false);

    // The colour follows the label's text, not vm.type, so changing the wording of the MIDI label
    // also changes the badge colour.
    const auto badgeColour = p[vm.label == "MIDI" ? col::info : col::textMuted];
    const auto badgeWidth = widgets::textWidth (smallCaps(), vm.label) + 12;
    const auto badgeX = detailX - 10 - badgeWidth;
    g.setColour (badgeColour.withAlpha ((juce::uint8) 0x8c));
    g.drawRoundedRectangle ((float) badgeX + 0.5f, cy - 7.5f, (float) badgeWidth - 1.0f, 15.0f, 4.0f, 1.0f);
    g.setColour (badgeColour);
    g.setFont (smallCaps());
    g.drawText (vm.label, juce::Rectangle<float> ((float) badgeX, cy - 8.0f, (float) badgeWidth, 16.0f), juce::Justification::centred, false);

    g.setColour (p[vm.selected ? col::textPrimary : col::textSecondary]);
    g.setFont (sansFont (14.56f));
    // On a narrow row the badge can reach into the name's space; the limit of 0 keeps the width
    // from going negative.
    g.drawFittedText (vm.name, 40, 0, juce::jmax (0, badgeX - 10 - 40), getHeight(), leftCentred, 2);
}

//==============================================================================
TrackRoleBody::TrackRoleBody()
{
    streamTypeSelector.setItems ({ "AUDIO", "MIDI" });
    streamTypeSelector.setEnabled (false); // no build captures both, so the mode is only shown
    streamTypeSelector.setOnChange ([this] (int index) {
        if (onStreamTypeChanged)
            onStreamTypeChanged (index);
    });
    makeHubButton.setText ("Make this the Hub");
    for (auto* button : { &makeHubButton, &actionButton })
    {
        button->setVariant (widgets::GKButton::primary);
        button->setSizeVariant (widgets::GKButton::medium);
    }
    streamNameEditor.setComponentID ("streamName");
    streamNameEditor.setReturnKeyStartsNewLine (false);
    streamNameEditor.setTextToShowWhenEmpty ("Name this stream (e.g. Bass)", juce::Colour (0xff808080));
    streamNameEditor.onReturnKey = [this] {
        if (onStreamNameCommitted)
            onStreamNameCommitted (streamNameEditor.getText());
    };
    // Leaving the field commits the name just as Return does. This copies the handler, so
    // assigning onReturnKey later would not change it. Pressing Return and then leaving the field
    // reports the same name twice, and the receiver has to accept that.
    streamNameEditor.onFocusLost = streamNameEditor.onReturnKey;
    contributeToggle.setLabels ("Contribute to session",
                                "On: this track's capture is shared. Off: nothing new is captured or sent; anything already shared stays.");
    contributeToggle.setOnChange ([this] (bool on) {
        if (onContributeChanged)
            onContributeChanged (on);
    });
    hubChoiceSelector.setOnChange ([this] (int index) {
        // The selector knows only positions, so the index is checked against the current list
        // before it is turned into a Hub id.
        if (index >= 0 && index < (int) hubChoices.size() && onHubChoiceSelected)
            onHubChoiceSelected (hubChoices[(size_t) index].id);
    });
    // Passing false leaves ownership with this class; with true the viewport would delete a
    // component it does not own.
    streamsViewport.setViewedComponent (&streamsHolder, false);
    streamsViewport.setScrollBarsShown (true, false);

    // addChildComponent leaves the children hidden, so none of them shows before
    // updateVisibility() has applied the rules for the initial role.
    for (auto* child : std::initializer_list<juce::Component*> { &streamTypeSelector, &makeHubButton, &actionButton, &streamNameEditor,
                                                                 &contributeToggle, &hubChoiceSelector, &streamsViewport })
        addChildComponent (child);
    updateVisibility();
}

TrackRoleBody::~TrackRoleBody()
{
    // Destroys the rows while their parent, streamsHolder, is still alive, whatever order the
    // members are declared in.
    rows.clear();
}

void TrackRoleBody::setRole (int newRole)
{
    // Clamped before the comparison, so a value out of range that ends up at the current role
    // changes nothing: 7 while the role is 2 returns at once.
    const auto clamped = clampRole (newRole);
    if (clamped == role)
        return;
    role = clamped;
    // Must come before resized(), which gives places only to children that are visible and moves
    // the rest up or down accordingly.
    updateVisibility();
    resized();
    repaint();
}

void TrackRoleBody::setRoleLocked (bool locked)
{
    if (locked == roleLocked)
        return;
    roleLocked = locked;
    repaint();
}

void TrackRoleBody::setStatus (const Status& newStatus)
{
    if (newStatus.text == status.text && newStatus.detail == status.detail && newStatus.tone == status.tone && newStatus.active == status.active)
        return;
    // Restarts the pulse when the status becomes inactive or switches to active. A new text on a
    // status that stays active keeps the phase, so the dot does not jump.
    if (! newStatus.active || newStatus.active != status.active)
        pulsePhase = 0.0f;
    status = newStatus;
    repaint();
}

void TrackRoleBody::advanceStatusPulse()
{
    // Nothing would move on screen in these cases, so the repaint is saved. The Hub role paints no
    // status line.
    if (! status.active || reduceMotion || (role != contribute && role != playback))
        return;
    // One pulse takes 24 calls, so its speed depends on how often the owner calls this.
    // Subtracting 1 instead of resetting to 0 keeps any remainder.
    pulsePhase += 1.0f / 24.0f;
    if (pulsePhase >= 1.0f)
        pulsePhase -= 1.0f;
    repaint();
}

void TrackRoleBody::setReduceMotion (bool on)
{
    if (on == reduceMotion)
        return;
    reduceMotion = on;
    if (on)
        pulsePhase = 0.0f;
    contributeToggle.setReduceMotion (on);
    repaint();
}

void TrackRoleBody::setHubLink (const HubLinkView& link)
{
    // These are the link fields that visibility and layout depend on. The action text counts
    // because its length sets the button's width and an empty one hides the button.
    const auto layoutChanged = link.offerMakeHub != hubLink.offerMakeHub || link.showStreams != hubLink.showStreams || link.action != hubLink.action;
    const auto looksChanged = layoutChanged || link.title != hubLink.title || link.detail != hubLink.detail || link.tone != hubLink.tone;
    hubLink = link;
    // Set before resized(), which asks the button for its ideal width and would otherwise measure
    // the old caption.
    actionButton.setText (link.action);
    if (layoutChanged)
    {
        updateVisibility();
        resized();
    }
    if (looksChanged)
        repaint();
}

void TrackRoleBody::setHubChoices (std::vector<HubChoice> choices)
{
    auto signature = hubChoicesSignature (choices);
    if (signature == hubChoicesSignatureText)
        return;
    // Compared before the move below replaces the old list. Only the count matters to the layout,
    // as the selector shows from two choices on.
    const auto countChanged = choices.size() != hubChoices.size();
    hubChoicesSignatureText = std::move (signature);
    hubChoices = std::move (choices);

    juce::StringArray labels;
    // If several choices are marked as selected, the last one wins. If none is, the selector is
    // not told to select anything.
    int lastSelected = -1;
    for (size_t i = 0; i < hubChoices.size(); ++i)
    {
        labels.add (hubChoices[i].label);
        if (hubChoices[i].selected)
            lastSelected = (int) i;
    }
    hubChoiceSelector.setItems (labels);
    if (lastSelected >= 0)
        hubChoiceSelector.setSelectedIndex (juce::jmin (lastSelected, labels.size() - 1));
    if (countChanged)
    {
        updateVisibility();
        resized();
    }
}

void TrackRoleBody::setStreams (std::vector<StreamRowVM> newStreams)
{
    auto signature = streamsSignature (newStreams);
    // An equal signature keeps the existing rows, so a repeated push of the same list does not
    // delete and recreate them.
    if (signature == streamsSignatureText)
        return;
    streamsSignatureText = std::move (signature);
    streams = std::move (newStreams);
    rebuildStreamRows();
}

void TrackRoleBody::setMidiCapture (bool midi)
{
    if (midi == midiCapture)
        return;
    midiCapture = midi;
    const auto info = captureModeInfo (midi);
    streamTypeSelector.setEnabled (info.selectable && info.audio && info.midi);
    // The limit keeps the index inside the selector's list, whatever number of items it holds.
    streamTypeSelector.setSelectedIndex (juce::jmin (streamTypeSelector.getItems().size() - 1, info.index));
    streamTypeSelector.repaint();
    updateVisibility();
    resized();
    repaint();
}

void TrackRoleBody::setStreamType (int type)
{
    // Only type 1 selects MIDI; every other value, including 2 for a file, falls back to AUDIO.
    streamTypeSelector.setSelectedIndex (juce::jmin (streamTypeSelector.getItems().size() - 1, type == 1 ? 1 : 0));
    streamTypeSelector.repaint();
}

void TrackRoleBody::setStreamName (const juce::String& name)
{
    // A pushed name must not overwrite what the user is typing. It is dropped, not kept for later;
    // on losing focus the field commits its own text.
    if (streamNameEditor.hasKeyboardFocus (true))
        return;
    // Setting equal text again would disturb the editor for nothing, and dontSendNotification
    // keeps a pushed name from coming back as a user edit.
    if (streamNameEditor.getText() != name)
        streamNameEditor.setText (name, juce::dontSendNotification);
}

void TrackRoleBody::setContributeNote (const juce::String& note)
{
    if (note == contributeNote)
        return;
    contributeNote = note;
    repaint();
}

void TrackRoleBody::setMidiRoutingHint (const juce::String& hint)
{
    if (hint == midiRoutingHint)
        return;
    // Only the hint's appearing or vanishing moves the stream list, by 74 - 22 = 52 px; a change
    // of wording just needs a repaint.
    const auto presenceChanged = hint.isEmpty() != midiRoutingHint.isEmpty();
    midiRoutingHint = hint;
    if (presenceChanged)
        resized();
    repaint();
}

void TrackRoleBody::setContributeOn (bool on)
{
    contributeToggle.setOn (on, false);
    contributeToggle.repaint();
}

void TrackRoleBody::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    streamTypeSelector.setPalette (newPalette);
    hubChoiceSelector.setPalette (newPalette);
    makeHubButton.setPalette (newPalette);
    actionButton.setPalette (newPalette);
    contributeToggle.setPalette (newPalette);
    for (auto& row : rows)
        row->setPalette (newPalette);
    // Null is passed on to the children above, but the colours below are read through the pointer,
    // so the method has to stop here.
    if (newPalette == nullptr)
        return;
    const auto& p = *newPalette;
    streamNameEditor.setFont (sansFont (14.56f));
    // setFont affects only text inserted later, so the text already in the field is restyled
    // separately. The same holds for the text colour below.
    streamNameEditor.applyFontToAllText (sansFont (14.56f));
    streamNameEditor.setColour (juce::TextEditor::backgroundColourId, p[col::raisedBackground]);
    streamNameEditor.setColour (juce::TextEditor::textColourId, p[col::textPrimary]);
    streamNameEditor.setColour (juce::TextEditor::outlineColourId, p[col::border]);
    streamNameEditor.setColour (juce::TextEditor::focusedOutlineColourId, p[col::accent]);
    streamNameEditor.applyColourToAllText (p[col::textPrimary]);
    streamsViewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, p[col::borderStrong]);
}

//==============================================================================
void TrackRoleBody::updateVisibility()
{
    const auto v = roleVisibility (role, hubLink, midiCapture, (int) hubChoices.size());
    streamsViewport.setVisible (v.streams);
    streamNameEditor.setVisible (v.streamName);
    streamTypeSelector.setVisible (v.streamType);
    contributeToggle.setVisible (v.contribute);
    makeHubButton.setVisible (v.makeHub);
    actionButton.setVisible (v.action);
    hubChoiceSelector.setVisible (v.hubChoice);
}

void TrackRoleBody::rebuildStreamRows()
{
    // Deletes every row, so no pointer to a row may be kept across a call to this method.
    rows.clear();
    for (const auto& vm : streams)
    {
        auto row = std::make_unique<StreamRow> (vm);
        // Reported after the press has been handled: the editor's answer pushes a new selection,
        // which rebuilds these rows and deletes the one whose mouse handler is still running.
        row->onClick = [weak = juce::WeakReference<TrackRoleBody> (this)] (const StreamRowVM& clicked) {
            // The clicked row's data is captured by value because the row may be gone when this
            // runs. The weak reference turns null if the whole body has been deleted in the
            // meantime.
            juce::MessageManager::callAsync ([weak, clicked] {
                if (auto* panel = weak.get(); panel != nullptr && panel->onStreamSelected)
                    panel->onStreamSelected (clicked.slot, clicked.streamId, clicked.type);
            });
        };
        // setPalette() reaches only the rows that exist when it runs, so a new row has to be given
        // the current palette here.
        row->setPalette (palette);
        streamsHolder.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }
    resized();
    repaint();
}

juce::Rectangle<int> TrackRoleBody::contentBox() const
{
    // Leaves a margin of 24 px on each side and stops growing at 560. A body of 800 by 700 px
    // gives a box of 560 by 560 at (120, 70).
    const auto w = juce::jmin (getWidth() - 48, 560), h = juce::jmin (getHeight() - 48, 560);
    return { getWidth() / 2 - w / 2, getHeight() / 2 - h / 2, w, h };
}

int TrackRoleBody::buttonRowBottom (int contentTop) const
{
    // The same 114 and 160 appear in resized(). If the two disagree, the painted captions drift
    // away from the controls they belong to.
    return contentTop + (makeHubButton.isVisible() || actionButton.isVisible() ? 160 : 114);
}

void TrackRoleBody::resized()
{
    const auto box = contentBox();
    const auto x = box.getX(), w = box.getWidth();
    auto b = box.getY() + 114;
    if (makeHubButton.isVisible() || actionButton.isVisible())
    {
        // The visibility rules never show both buttons, so one place serves for either.
        auto& button = makeHubButton.isVisible() ? makeHubButton : actionButton;
        button.setBounds (x, b, button.getIdealWidth(), 28);
        b = box.getY() + 160;
    }
    if (hubChoiceSelector.isVisible())
    {
        hubChoiceSelector.setBounds (x, b, juce::jmin (w, 320), 26);
        b += 44;
    }
    // Equals e2 in paint(). The 22 px hold the caption; the 74 px also hold the routing heading
    // and its text, which ends at 36 + 36 = 72.
    const auto e = b + (role == playback && hubLink.showStreams && midiRoutingHint.isNotEmpty() ? 74 : 22);

    if (streamsViewport.isVisible())
    {
        const auto count = (int) rows.size();
        // The 200 px kept free at the bottom are the 166 + 34 of roleGuideFits, so the list
        // normally ends above the guide. With a box from 70 to 630 and e at 206, 224 px remain:
        // six rows need 300, so the list scrolls.
        const auto hv = streamsViewportHeight (count, box.getBottom() - 200 - e);
        streamsViewport.setBounds (x, e, w, hv);
        // When the rows overflow the viewport, they give up 10 px on the right for the scroll bar.
        const auto holderWidth = 50 * count > hv ? w - 10 : w;
        streamsHolder.setSize (holderWidth, juce::jmax (50 * count, hv));
        for (int i = 0; i < count; ++i)
            rows[(size_t) i]->setBounds (0, 50 * i, holderWidth, StreamRow::height);
    }
    if (streamNameEditor.isVisible())
    {
        // The 160 px are the 10 px gap plus the selector's 150. A box of 560 px gives a field of
        // 320 and puts the selector at x + 330; a box of 250 px gives the minimum of 140.
        const auto we = juce::jmax (140, juce::jmin (w - 160, 320));
        streamNameEditor.setBounds (x, e, we, 28);
        if (streamTypeSelector.isVisible())
            streamTypeSelector.setBounds (x + we + 10, e, 150, 28);
    }
    if (contributeToggle.isVisible())
        contributeToggle.setBounds (x, e + 36, juce::jmin (w, 360), 36);
}

float TrackRoleBody::statusDotAlpha() const
{
    if (! status.active || reduceMotion)
        return 1.0f;
    // A cosine wave between 0.45 and 1: phase 0 gives full opacity, phase 0.5 gives 0.45, so the
    // dot never disappears and a reset phase looks like a steady dot.
    return 0.45f + 0.55f * (0.5f + 0.5f * std::cos (juce::MathConstants<float>::twoPi * pulsePhase));
}

int TrackRoleBody::contributeTextsBottom (int e2) const
{
    // Repeats the steps of `next` in paint(), including the 38 px for each optional note. Change
    // both together, or showsRoleGuide() will disagree with what is drawn.
    auto y = e2 + 136;
    if (contributeNote.isNotEmpty())
        y += 38;
    if (midiCapture && midiRoutingHint.isNotEmpty())
        y += 38;
    return y;
}

bool TrackRoleBody::showsRoleGuide() const
{
    const auto box = contentBox();
    auto e = buttonRowBottom (box.getY());
    if (hubChoiceSelector.isVisible())
        e += 44;
    // The other roles pass 0, so for them only the box itself decides whether the guide fits.
    const auto textsBottom = role == contribute ? contributeTextsBottom (e + 22) : 0;
    return roleGuideFits (box.getY(), box.getHeight(), textsBottom);
}

void TrackRoleBody::paintStatusLine (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto& p = *palette;
    const auto alpha = statusDotAlpha();
    const auto alphaByte = alpha <= 0.0f ? 0 : alpha >= 1.0f ? 255 : juce::roundToInt (alpha * 255.0f);
    g.setColour (p[toneColour (status.tone)].withAlpha ((juce::uint8) alphaByte));
    g.fillEllipse ((float) area.getX(), (float) area.getY() + (float) (area.getHeight() - 8) / 2.0f, 8.0f, 8.0f);
    auto text = status.text;
    // The separator is a middle dot written as UTF-8 bytes, which is why it goes through fromUTF8
    // and not through a plain literal.
    if (status.detail.isNotEmpty())
        text << juce::String::fromUTF8 (" \xc2\xb7 ") << status.detail;
    drawLeft (g, text, sansFont (14.56f), p[status.active ? col::textSecondary : col::textMuted],
              { area.getX() + 16, area.getY(), juce::jmax (0, area.getWidth() - 16), area.getHeight() });
}

void TrackRoleBody::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto box = contentBox();
    const auto x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();

    const auto titleIsHeading = hubLink.titleAsHeading && hubLink.title.isNotEmpty();
    if (titleIsHeading)
    {
        drawLeft (g, roleName (role).toUpperCase(), smallCaps(), p[col::textMuted], { x, y, w, 14 });
        drawLeft (g, hubLink.title, sansFont (22.4f, true), p[col::textPrimary], { x, y + 16, w, 26 });
    }
    else
    {
        drawLeft (g, roleName (role), sansFont (22.4f, true), p[col::textPrimary], { x, y, w, 26 });
        if (hubLink.title.isNotEmpty())
        {
            g.setColour (p[toneColour (hubLink.tone)]);
            g.fillEllipse ((float) x, (float) y + 42.0f, 8.0f, 8.0f);
            drawLeft (g, hubLink.title, sansFont (15.68f, true), p[col::textPrimary], { x + 16, y + 36, w - 16, 20 });
        }
    }
    if (hubLink.detail.isNotEmpty())
    {
        // Without the heading style the title stands 16 px in, behind its tone dot, and the detail
        // lines up with it.
        const auto indent = titleIsHeading ? 0 : 16;
        drawFitted (g, hubLink.detail, sansFont (14.56f), p[col::textMuted], { x + indent, y + 60, w - indent, 54 }, 3);
    }

    auto e = buttonRowBottom (y);
    if (hubChoiceSelector.isVisible())
    {
        // The selector starts at e, so its caption is drawn in the gap above it. Adding 44
        // afterwards matches the step in resized().
        drawLeft (g, "HUB", smallCaps(), p[col::textMuted], { x, e - 14, w, 12 });
        e += 44;
    }
    const auto streamsShown = role == playback && hubLink.showStreams;
    if (streamsShown)
    {
        drawLeft (g, "HUB STREAMS", smallCaps(), p[col::textMuted], { x, e, w, 14 });
        const auto s = juce::jmin (w / 2, 260);
        paintStatusLine (g, { x + w - s, e - 2, s, 16 });
    }
    else if (role == contribute)
        drawLeft (g, "STREAM NAME", smallCaps(), p[col::textMuted], { x, e, w, 14 });

    // Where the controls below the caption start; this has to stay equal to e in resized().
    auto e2 = e + 22;
    if (streamsShown && midiRoutingHint.isNotEmpty())
    {
        drawLeft (g, "MIDI ROUTING", smallCaps(), p[col::info], { x, e2, w, 12 });
        drawFitted (g, midiRoutingHint, sansFont (14.56f), p[col::textMuted], { x, e + 36, w, 36 }, 3);
        e2 = e + 74;
    }
    if (streamsShown && streams.empty())
        drawFitted (g, "No streams shared yet. They appear here as the Hub captures or receives audio.", sansFont (14.56f), p[col::textMuted],
                    { x, e2, w, 36 }, 2);

    // Stays 0 unless the role is contribute, as in showsRoleGuide().
    auto textsBottom = 0;
    if (role == contribute)
    {
        paintStatusLine (g, { x, e2 + 78, w, 16 });
        const auto info = captureModeInfo (midiCapture);
        if (! info.selectable)
        {
            g.setFont (smallCaps());
            g.setColour (p[col::info]);
            g.drawText (info.label + " CAPTURE", juce::Rectangle<int> (x, e2, w, 14), juce::Justification::centredRight, true);
        }
        drawFitted (g, info.hint, sansFont (14.56f), p[col::textMuted], { x, e2 + 98, w, 36 }, 2);
        auto next = e2 + 136;
        if (contributeNote.isNotEmpty())
        {
            drawFitted (g, contributeNote, sansFont (14.56f), p[col::textMuted], { x, next, w, 36 }, 2);
            next += 38;
        }
        if (midiCapture && midiRoutingHint.isNotEmpty())
        {
            drawFitted (g, midiRoutingHint, sansFont (14.56f), p[col::textMuted], { x, next, w, 36 }, 2);
            next += 38;
        }
        // The end of the last text drawn, so a further note can push the role guide off the screen
        // instead of overlapping it.
        textsBottom = next;
    }

    if (roleGuideFits (y, h, textsBottom))
        paintRoleGuide (g, box);

    drawFitted (g, "Your own audio is never streamed out. Only audio received from peers is re-shared; Vantrope never sends your input back through itself.",
                sansFont (11.2f), p[col::textMuted], { x, y + h - 70, w, 30 }, 2);
    if (roleLocked)
        drawFitted (g, "Session live. The Hub can't leave its role mid-session. Disconnect peers (or end the session) first.", sansFont (14.56f),
                    p[col::warning], { x, y + h - 28, w, 28 }, 2);
}

void TrackRoleBody::paintRoleGuide (juce::Graphics& g, juce::Rectangle<int> box) const
{
    const auto& p = *palette;
    const auto x = box.getX(), w = box.getWidth();
    // The same 166 as in roleGuideFits. Three entries of 32 px take up 96 px and end exactly where
    // the notice at the bottom begins, 70 px above the box's end.
    const auto o = box.getY() + box.getHeight() - 166;
    drawLeft (g, "WHAT EACH ROLE DOES", smallCaps(), p[col::textMuted], { x, o - 18, w, 14 });
    // Walks the Role values as numbers, so they must stay consecutive, with hub first and playback
    // last.
    for (int k = hub; k <= playback; ++k)
    {
        const auto y = o + 32 * k;
        const auto current = k == role;
        g.setColour (p[current ? col::accent : col::textMuted]);
        g.fillEllipse ((float) x, (float) y + 5.0f, 6.0f, 6.0f);
        const auto nameFont = current ? sansFont (15.68f, true) : sansFont (14.56f);
        // Measured in the font the name is drawn with, since the current role's is larger and
        // bold. The description then starts 8 px after the name in either case.
        const auto nameWidth = widgets::textWidth (nameFont, roleName (k));
        drawLeft (g, roleName (k), nameFont, p[current ? col::textPrimary : col::textMuted], { x + 14, y, nameWidth, 16 });
        drawFitted (g, juce::String ("- ") + roleDescription (k), sansFont (14.56f), p[col::textMuted], { x + 22 + nameWidth, y, w - 22 - nameWidth, 32 }, 2);
    }
}

} // namespace gantrook::rewrite::shell
