/*
 * Shows a four-step introduction as a card centred over a dimmed background. The current step
 * selects an entry in a fixed table, and that entry supplies the texts and the kind of picture to
 * paint. The three buttons and the name editor are real child components, while the card, the
 * pictures and the step marks are only painted. Painting and layout both measure from the
 * component's centre with fixed offsets, so a change to one often needs a matching change to the
 * other. Until a palette is set, nothing is painted.
 */
#include "FirstRunOverlay.h"

#include <ui/panels/pairing/ShareCode.h>
#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell
{
namespace col = tokens::colour;
using widgets::monoFont;
using widgets::sansFont;

namespace
{
// Entry 0 belongs to step 1. The labels spell out the total, so a change to stepCount means
// editing them too.
const FirstRunOverlay::Step steps[FirstRunOverlay::stepCount] = {
    { "STEP 1 OF 4", "Put Vantrope on your master bus",
      "Vantrope captures your master output and shares it with collaborators as you play, in the background. For that it belongs on your master bus, as the last device in the chain. On a single track it would only capture that one track. You can move it any time.",
      FirstRunOverlay::masterBusPage },
    { "STEP 2 OF 4", "Set your name",
      "This is how collaborators see you: on their peer list, in chat, and on every track you send. It is prefilled from your computer name. Change it below if you like, or leave it. You can edit it any time from Settings.",
      FirstRunOverlay::namePage },
    { "STEP 3 OF 4", "Start a session as host",
      "When you close this tour, click Host session on the start screen. Vantrope hands you a share code, three words like quiet-azure-otter. Send it to your collaborator any way you like (chat, email, a text) and keep the plugin open. They can join whenever they are ready.",
      FirstRunOverlay::hostPage },
    { "STEP 4 OF 4", "Join with a share code",
      "Got a code from someone? On the start screen, type it into the Join field and click Join. You drop into their session and their audio fills in as it plays. On the same Wi-Fi, peers can also appear automatically, no code needed.",
      FirstRunOverlay::joinPage },
};

// Takes whole numbers so that callers can pass offsets from the integer centre without a cast each
// time.
juce::Rectangle<float> rect (int x, int y, int w, int h) { return { (float) x, (float) y, (float) w, (float) h }; }

// Draws in whatever colour g holds at the time, so the caller has to set it first.
void arrowLine (juce::Graphics& g, float x1, float y1, float x2, float y2) { g.drawLine (x1, y1, x2, y2, 1.6f); }

/** A picture of a primary button: the accent fill with the caption in the colour that reads on it. */
void buttonPicture (juce::Graphics& g, const tokens::Palette& p, juce::Rectangle<float> area, const juce::String& caption)
{
    g.setColour (p[col::accent]);
    g.fillRoundedRectangle (area, 7.0f);
    g.setColour (widgets::GKButton::labelOnAccent (p[col::accent]));
    g.setFont (sansFont (14.56f, true));
    g.drawText (caption, area, juce::Justification::centred, true);
}

// The text is drawn as given, without a change of case, so callers pass it in capitals already.
void smallCaps (juce::Graphics& g, const tokens::Palette& p, const juce::String& text, juce::Rectangle<float> area)
{
    g.setColour (p[col::textMuted]);
    g.setFont (sansFont (12.32f, true).withExtraKerningFactor (0.14f));
    g.drawText (text, area, juce::Justification::centredLeft, true);
}
} // namespace

// Steps count from 1 and are clamped before the lookup, so 0 gives the first entry and 9 the last.
const FirstRunOverlay::Step& FirstRunOverlay::stepInfo (int s)
{
    return steps[juce::jlimit (1, stepCount, s) - 1];
}

// The buttons and the editor are set up first, because the closing setStep call changes their
// captions and visibility and lays them out.
FirstRunOverlay::FirstRunOverlay()
{
    backButton.setText ("Back");
    skipButton.setText ("Skip");
    nextButton.setText ("Next");
    backButton.setVariant (widgets::GKButton::ghost);
    skipButton.setVariant (widgets::GKButton::ghost);
    nextButton.setVariant (widgets::GKButton::primary);
    for (auto* button : { &backButton, &skipButton, &nextButton })
    {
        button->setSizeVariant (widgets::GKButton::medium);
        addAndMakeVisible (*button);
    }

    nameEditor.setComponentID ("name");
    nameEditor.setFont (sansFont (15.0f));
    nameEditor.setJustification (juce::Justification::centredLeft);
    // Without indents and border the text starts right at the editor's bounds, which resized()
    // places inside the frame that paintName draws.
    nameEditor.setIndents (0, 0);
    nameEditor.setBorder ({});
    // This fixed colour serves until setPalette sets the same placeholder again in the palette's
    // own colour.
    nameEditor.setTextToShowWhenEmpty (juce::String::fromUTF8 ("Your name\xe2\x80\xa6"), juce::Colour (0xff48525c));
    // Return and loss of focus both commit, so the same name can be reported twice, for instance
    // on Return and again when the field is left. The receiver has to accept repeats.
    nameEditor.onReturnKey = [this] { commitName(); };
    nameEditor.onFocusLost = [this] { commitName(); };
    // Added hidden, since only the name page shows it; setStep decides that from the page kind.
    addChildComponent (nameEditor);
    setStep (1);
}

// Clamps the step and brings the caption, the visible children and the picture in line with it.
// All step changes have to go through here, or the editor could stay visible over another page's
// picture.
void FirstRunOverlay::setStep (int newStep)
{
    step = juce::jlimit (1, stepCount, newStep);
    nextButton.setText (step == stepCount ? "Get started" : "Next");
    backButton.setVisible (step >= 2);
    nameEditor.setVisible (stepInfo (step).pageKind == namePage);
    // The component's size has not changed, so the layout must be asked for here: "Get started"
    // and "Next" can differ in width, which shifts the buttons to their left.
    resized();
    repaint();
}

void FirstRunOverlay::setPairingCode (const juce::String& code)
{
    pairingCode = code;
    repaint();
}

void FirstRunOverlay::setStreamerMode (bool on)
{
    if (on == streamerMode)
        return;
    streamerMode = on;
    repaint();
}

// Fills the field from outside without a change notification and without calling onNameCommitted,
// so a name handed in is not reported straight back. An equal text is left alone.
void FirstRunOverlay::setDisplayName (const juce::String& name)
{
    if (nameEditor.getText() != name)
        nameEditor.setText (name, juce::dontSendNotification);
}

// Reports the trimmed name, so " Ana " arrives as "Ana", while the field keeps what was typed. A
// blank field reports nothing and is not refilled.
void FirstRunOverlay::commitName()
{
    const auto name = nameEditor.getText().trim();
    if (name.isNotEmpty() && onNameCommitted)
        onNameCommitted (name);
}

// The stored code stays unmasked and is masked only on the way to the screen, so switching
// streamer mode needs no new code. An empty code shows a dash in either mode.
juce::String FirstRunOverlay::shownCodeText() const
{
    if (pairingCode.isEmpty())
        return juce::String::fromUTF8 ("\xe2\x80\x94");
    return streamerMode ? maskPairingCode (pairingCode) : pairingCode;
}

// The buttons receive a null palette as well, but the editor then keeps its last colours, as there
// is nothing to take new ones from.
void FirstRunOverlay::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    for (auto* button : { &backButton, &skipButton, &nextButton })
        button->setPalette (newPalette);
    if (newPalette == nullptr)
        return;
    const auto& p = *newPalette;
    // Background and outlines are transparent so that the frame painted underneath by paintName
    // shows through, with or without focus.
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    nameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    nameEditor.setColour (juce::TextEditor::textColourId, p[col::textPrimary]);
    nameEditor.setColour (juce::TextEditor::highlightColourId, p[col::accent].withAlpha ((juce::uint8) 76));
    nameEditor.setColour (juce::TextEditor::highlightedTextColourId, p[col::textPrimary]);
    nameEditor.setColour (juce::CaretComponent::caretColourId, p[col::accent]);
    nameEditor.setTextToShowWhenEmpty (juce::String::fromUTF8 ("Your name\xe2\x80\xa6"), p[col::textFaint]);
    // The text colour set above applies to text entered from now on; a name already in the field
    // has to be recoloured explicitly.
    nameEditor.applyColourToAllText (p[col::textPrimary]);
}

// Places the buttons from right to left, starting at the right edge of the 488 pixel text column.
// If Next is 80 wide it spans cx + 164 to cx + 244, and Skip then ends at cx + 156. Back comes
// last, so hiding it on step 1 leaves no gap between the others.
void FirstRunOverlay::resized()
{
    const auto cx = getWidth() / 2, cy = getHeight() / 2;
    auto right = cx + 244;
    for (auto* button : { &nextButton, &skipButton, &backButton })
    {
        const auto w = button->getIdealWidth();
        button->setBounds (right - w, cy + 158, w, 32);
        right -= w + 8;
    }
    // Sits inside the frame from paintName, 14 pixels in from each side and 9 from top and bottom;
    // move the two together.
    nameEditor.setBounds (cx - 176, cy - 119, 352, 26);
}

// Paints from back to front: the dimming, the card with its shadow, the picture panel, the page's
// picture, then the texts and step marks. The page painters use the palette without a check of
// their own and rely on the early return here.
void FirstRunOverlay::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto cx = getWidth() / 2, cy = getHeight() / 2;
    g.fillAll (juce::Colour (0xad04070a));

    const auto cardArea = rect (cx - 280, cy - 226, 560, 452);
    juce::Path card;
    card.addRoundedRectangle (cardArea, 12.0f);
    // Drawn before the card is filled, so that the fill covers the part of the shadow lying
    // beneath it.
    cardShadow.draw (g, cardArea.toNearestInt());
    g.setColour (p[col::surface]);
    g.fillPath (card);
    g.setColour (p[col::borderStrong]);
    // Half a pixel in and one pixel smaller than the card, so the one pixel stroke stays within
    // its edge.
    g.drawRoundedRectangle (cardArea.getX() + 0.5f, cardArea.getY() + 0.5f, 559.0f, 451.0f, 12.0f, 1.0f);

    const auto panel = rect (cx - 244, cy - 190, 488, 150);
    g.setColour (p[col::raisedBackground]);
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (p[col::border]);
    g.drawRoundedRectangle (panel.reduced (0.5f), 10.0f, 1.0f);

    const auto& info = stepInfo (step);
    // Chosen by page kind and not by step number, so reordering the table moves each picture along
    // with its texts.
    switch (info.pageKind)
    {
        case masterBusPage: paintMasterBus (g, cx, cy); break;
        case namePage: paintName (g, cx, cy); break;
        case hostPage: paintHost (g, cx, cy); break;
        case joinPage: paintJoin (g, cx, cy); break;
        default: break;
    }

    g.setColour (p[col::accentBright]);
    g.setFont (sansFont (12.32f, true).withExtraKerningFactor (0.18f));
    g.drawText (info.label, rect (cx - 244, cy - 16, 488, 14), juce::Justification::topLeft, true);
    g.setColour (p[col::textPrimary]);
    g.setFont (sansFont (22.4f, true));
    g.drawText (info.title, rect (cx - 244, cy + 2, 488, 32), juce::Justification::topLeft, true);
    g.setColour (p[col::textSecondary]);
    g.setFont (sansFont (14.56f));
    // The text gets at most five lines and must end by cy + 130, which leaves 28 pixels above the
    // button row.
    g.drawFittedText (info.body, cx - 244, cy + 40, 488, 90, juce::Justification::topLeft, 5);

    for (int i = 1; i <= stepCount; ++i)
    {
        const auto current = i == step;
        g.setColour (p[current ? col::accent : col::borderStrong]);
        g.fillRoundedRectangle (rect (cx - 256 + 12 * i, cy + 170, current ? 18 : 6, 6), 3.0f);
    }
}

// Draws a chain of three boxes, each 118 wide and 144 apart, from cx - 203 to cx + 203 and so
// centred. The first two come from the loop with an arrow after each; the last is drawn separately
// for its accent outline and green dot.
void FirstRunOverlay::paintMasterBus (juce::Graphics& g, int cx, int cy) const
{
    const auto& p = *palette;
    smallCaps (g, p, "MASTER BUS", rect (cx - 240, cy - 178, 200, 14));
    const char* devices[] = { "EQ", "Comp" };
    for (int i = 0; i < 2; ++i)
    {
        const auto x = cx - 203 + 144 * i, y = cy - 127;
        const auto box = rect (x, y, 118, 40);
        g.setColour (p[col::raisedBackground]);
        g.fillRoundedRectangle (box, 8.0f);
        g.setColour (p[col::border]);
        g.drawRoundedRectangle (box.reduced (0.5f), 8.0f, 1.0f);
        g.setColour (p[col::textMuted]);
        g.setFont (sansFont (14.56f));
        g.drawText (devices[i], box, juce::Justification::centred, true);
        // The arrow fills the 26 pixel gap between boxes, leaving 5 pixels free at either end, and
        // takes its colour from the caption just drawn.
        const auto tipX = (float) x + 139.0f, midY = (float) y + 20.0f;
        arrowLine (g, (float) x + 123.0f, midY, tipX, midY);
        arrowLine (g, tipX, midY, (float) x + 134.0f, midY - 4.0f);
        arrowLine (g, tipX, midY, (float) x + 134.0f, midY + 4.0f);
    }
    const auto x = cx - 203 + 288, y = cy - 127;
    const auto box = rect (x, y, 118, 40);
    g.setColour (p[col::windowBackground]);
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (p[col::accent]);
    // The inset is half the stroke width, which keeps the outline inside the box.
    g.drawRoundedRectangle (box.reduced (0.7f), 8.0f, 1.4f);
    g.setColour (p[col::success]);
    g.fillEllipse (rect (x + 14, y + 16, 8, 8));
    g.setColour (p[col::textPrimary]);
    g.setFont (sansFont (14.56f, true));
    g.drawText ("Vantrope", rect (x + 30, y, 88, 40), juce::Justification::centredLeft, true);
}

// Draws only the caption and the frame; the name itself comes from nameEditor, a child component
// and therefore painted on top.
void FirstRunOverlay::paintName (juce::Graphics& g, int cx, int cy) const
{
    const auto& p = *palette;
    smallCaps (g, p, "YOUR NAME", rect (cx - 190, cy - 150, 380, 14));
    const auto frame = rect (cx - 190, cy - 128, 380, 44);
    g.setColour (p[col::windowBackground]);
    g.fillRoundedRectangle (frame, 5.0f);
    g.setColour (p[col::accent]);
    g.drawRoundedRectangle (frame.reduced (0.5f), 5.0f, 1.0f);
}

// Shows a button picture, an arrow and a code box from top to bottom. The arrow runs from cy - 127
// to cy - 117, 2 pixels clear of the button above and the box below.
void FirstRunOverlay::paintHost (juce::Graphics& g, int cx, int cy) const
{
    const auto& p = *palette;
    buttonPicture (g, p, rect (cx - 78, cy - 161, 156, 32), "Host session");
    g.setColour (p[col::textMuted]);
    const auto fx = (float) cx;
    arrowLine (g, fx, (float) cy - 127.0f, fx, (float) cy - 117.0f);
    arrowLine (g, fx, (float) cy - 117.0f, fx - 4.0f, (float) cy - 122.0f);
    arrowLine (g, fx, (float) cy - 117.0f, fx + 4.0f, (float) cy - 122.0f);

    const auto box = rect (cx - 134, cy - 115, 268, 46);
    g.setColour (p[col::windowBackground]);
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (p[col::accent].withAlpha ((juce::uint8) 76));
    g.drawRoundedRectangle (box.reduced (0.5f), 8.0f, 1.0f);
    g.setColour (p[col::success]);
    g.fillEllipse (rect (cx - 118, cy - 96, 8, 8));
    // The dash that stands in for an empty code is muted, so it does not read as a real one.
    g.setColour (p[pairingCode.isEmpty() ? col::textMuted : col::textPrimary]);
    g.setFont (monoFont (15.0f));
    g.drawText (shownCodeText(), rect (cx - 100, cy - 115, 232, 46), juce::Justification::centredLeft, true);
}

// The field and button are pictures and take no input, and the example code is fixed text,
// unrelated to pairingCode. With the 8 pixel gap between them they span cx - 142 to cx + 142, so a
// new width for one means moving the other to stay centred.
void FirstRunOverlay::paintJoin (juce::Graphics& g, int cx, int cy) const
{
    const auto& p = *palette;
    const auto field = rect (cx - 142, cy - 133, 210, 36);
    g.setColour (p[col::windowBackground]);
    g.fillRoundedRectangle (field, 5.0f);
    g.setColour (p[col::borderStrong]);
    g.drawRoundedRectangle (field.reduced (0.5f), 5.0f, 1.0f);
    g.setColour (p[col::textSecondary]);
    g.setFont (monoFont (13.0f));
    g.drawText ("e.g. quiet-azure-otter", rect (cx - 130, cy - 133, 190, 36), juce::Justification::centredLeft, true);
    buttonPicture (g, p, rect (cx + 76, cy - 133, 66, 36), "Join");
}

} // namespace gantrook::rewrite::shell
