/*
 * Builds the Display tab from a fixed text table, four switches, a scale slider and the session
 * tempo controls. displayLayout computes the vertical positions from the width and the texts;
 * resized places the controls with it and paint draws the texts with it, so both must pass the
 * same inputs. Outside state enters through the setters and setTempoState, while user actions
 * leave through callbacks that may be unset. A change to an input of displayLayout needs a new
 * resized call, which setTempoState makes itself.
 */
#include "SyncTab.h"

#include "SettingsText.h"

#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell::settings_tabs
{
namespace
{
struct RowText
{
    const char* label;
    const char* hint;
};

// The first four entries follow the order of SwitchRow; the fifth is the scale row, which has a
// slider instead of a switch. The escapes are UTF-8 bytes, so the texts go through fromUTF8 before
// use. The literal in the scale hint is split to end the hex escape, which would otherwise swallow
// the digits of 175.
const std::array<RowText, 5> rowTexts { {
    { "Reduce motion",
      "Freeze decorative animation and coarsen the playlist playhead glide. The richest CPU saving; the look is unchanged." },
    { "Streamer mode",
      "Hide invite and session codes behind a click-to-reveal, so a code shown on stream can't be read off-screen by raiders. Also "
      "requires join approval while it's on." },
    { "Require join approval",
      "Every join waits for you to accept before the peer is admitted. Off by default (anyone with the code joins instantly); forced "
      "on by streamer mode." },
    { "Discover peers on this network",
      "Advertise this instance on your LAN and list other Vantrope instances under Browse LAN. Connecting still takes someone "
      "dialling and you accepting \xe2\x80\x94 this only controls whether you can see each other. Turn it off to pair by typed code or "
      "pasted link only: useful on a shared studio network, or when a VPN adapter makes discovery slow." },
    { "UI scale",
      "Scale the whole interface up or down (75\xe2\x80\x93" "175%). The window stays resizable; a higher scale shows fewer lanes at a "
      "larger size." },
} };

const char* const forgetText =
    "Forget the tempo this instance has captured so far, here and on everyone connected. Use it when a take was recorded at the wrong "
    "project tempo: play the project back afterwards and the map is captured again from what your DAW actually reports.";

juce::Font labelFont() { return widgets::sansFont (14.56f, true); }
} // namespace

juce::String authorityHint (bool editable)
{
    return editable ? "Whose captured tempo map is the session truth. Host-default: whoever worked a section is canonical there; the "
                      "host wins on overlap. Only the session hub can change this."
                    : juce::String::fromUTF8 ("Whose captured tempo map is the session truth. Set by the session hub \xc2\xb7 read-only here.");
}

int clampedAuthorityIndex (int index, int choiceCount)
{
    // A negative index is answered before jmin, which would let it through; index 5 of 3 choices
    // gives 2.
    if (index < 0 || choiceCount < 2)
        return 0;
    return juce::jmin (index, choiceCount - 1);
}

std::optional<DisplayLayout> displayLayout (int width, int header, int mapLineCount, const juce::String& applyHint,
                                            bool authorityEditable)
{
    // At 60 px the switch rows still have 10 px for text, just above the 8 px below which
    // textHeight gives 0.
    if (width < 60)
        return std::nullopt;
    DisplayLayout layout {};
    auto y = header;
    for (size_t i = 0; i < layout.rows.size(); ++i)
    {
        auto& row = layout.rows[i];
        const auto isScale = i == 4;
        // Switch rows give up 50 px on the right, where resized puts a 30 px switch 34 px from the
        // edge; the slider sits under its text, so its row uses the full width.
        row.textWidth = isScale ? width : width - 50;
        row.labelHeight = juce::jmax (18, textHeight (juce::String::fromUTF8 (rowTexts[i].label), labelFont(), row.textWidth));
        row.hintHeight = textHeight (juce::String::fromUTF8 (rowTexts[i].hint), bodyFont(), row.textWidth);
        // The 48 px hold a 12 px gap and the 36 px slider; the 4 px are the gap between label and
        // hint. A label of 18 and a hint of 40 make a 62 px switch row or a 106 px scale row.
        row.height = juce::jmax (44, row.labelHeight + row.hintHeight + (isScale ? 48 : 4));
        row.y = y;
        // Centres the 18 px switch: a 62 px row at 60 puts it at 82, and the next row starts at 60
        // + 62 + 18 = 140.
        row.switchY = y + (row.height - 18) / 2;
        y += row.height + TabBase::rowGap;
    }
    const auto t = layout.rows[4].y + layout.rows[4].height;
    layout.sectionTop = t;
    layout.mapLinesHeight = 16 * mapLineCount;
    layout.authorityHintHeight = juce::jmax (18, textHeight (authorityHint (authorityEditable), bodyFont(), juce::jmax (32, width)));
    // paint starts the authority hint at t + map height + 124, and 132 adds an 8 px gap before the
    // combo box. With t at 500, three map lines and a 40 px hint this is 500 + 48 + 40 + 132 =
    // 720.
    layout.comboY = t + layout.mapLinesHeight + layout.authorityHintHeight + 132;
    layout.applyY = layout.comboY + 42;
    layout.applyHintHeight = juce::jmax (18, textHeight (applyHint, bodyFont(), juce::jmax (32, width - 50)));
    // The apply hint is painted at comboY + 64, 22 px below applyY, and 14 px follow it: a comboY
    // of 720 and an 18 px hint give 816.
    layout.capturedY = layout.comboY + 64 + layout.applyHintHeight + 14;
    layout.forgetHintHeight = juce::jmax (18, textHeight (juce::String::fromUTF8 (forgetText), bodyFont(), juce::jmax (32, width)));
    layout.clearY = layout.capturedY + 22 + layout.forgetHintHeight + 8;
    layout.contentHeight = layout.clearY + 32;
    return layout;
}

SyncTab::SyncTab()
{
    for (size_t i = 0; i < switches.size(); ++i)
    {
        auto& toggle = switches[i];
        // The row is captured by value, since i is gone by the time the switch is used.
        toggle.setOnChange ([this, row = (SwitchRow) i] (bool on)
        {
            if (onSwitchChanged)
                onSwitchChanged (row, on);
        });
        addAndMakeVisible (toggle);
    }
    switches[reduceMotionRow].setOn (false, false);

    uiScale.setRange (75.0f, 175.0f, "%");
    uiScale.setValue (100.0f);
    // Rescaling the editor moves the slider under the pointer, so the scale is applied once the drag ends.
    uiScale.onCommit = [this] (float value)
    {
        if (onUiScaleChanged)
            onUiScaleChanged (roundHalfToEven (value));
    };
    addAndMakeVisible (uiScale);

    authority.setJustificationType (juce::Justification::centredLeft);
    authority.onChange = [this] { authorityChosen(); };
    addAndMakeVisible (authority);

    applySwitch.setOn (false, false);
    applySwitch.setOnChange ([this] (bool on)
    {
        if (onApplySessionTempoChanged)
            onApplySessionTempoChanged (on);
    });
    addAndMakeVisible (applySwitch);

    clearButton.setText ("Clear captured tempo");
    clearButton.setVariant (widgets::GKButton::danger);
    clearButton.setSizeVariant (widgets::GKButton::medium);
    // Matches the initial clearEnabled, because setTempoState touches the button only when the new
    // flag differs from that member.
    clearButton.setEnabled (false);
    clearButton.onClick = [this]
    {
        if (onClearCapturedTempo)
            onClearCapturedTempo();
    };
    addAndMakeVisible (clearButton);
}

void SyncTab::setContentPalette (const tokens::Palette* newPalette)
{
    for (auto& toggle : switches)
        toggle.setPalette (newPalette);
    uiScale.setPalette (newPalette);
    applySwitch.setPalette (newPalette);
    clearButton.setPalette (newPalette);
    if (newPalette == nullptr)
        return;
    const auto& p = *newPalette;
    authority.setColour (juce::ComboBox::backgroundColourId, p[tokens::colour::raisedBackground]);
    authority.setColour (juce::ComboBox::textColourId, p[tokens::colour::textPrimary]);
    authority.setColour (juce::ComboBox::outlineColourId, p[tokens::colour::border]);
    authority.setColour (juce::ComboBox::arrowColourId, p[tokens::colour::textMuted]);
    authority.setColour (juce::ComboBox::focusedOutlineColourId, p[tokens::colour::accent]);
}

void SyncTab::setSwitch (SwitchRow row, bool on)
{
    switches[(size_t) row].setOn (on, false);
}

void SyncTab::setRequireJoinApprovalLocked (bool locked)
{
    switches[joinApprovalRow].setEnabled (! locked);
}

void SyncTab::setUiScale (int percent)
{
    uiScale.setValue ((float) juce::jlimit (75, 175, percent));
}

void SyncTab::setSwitchesReduceMotion (bool reduce)
{
    for (auto& toggle : switches)
        toggle.setReduceMotion (reduce);
    applySwitch.setReduceMotion (reduce);
}

void SyncTab::authorityChosen()
{
    // Item ids are position + 1, so no selection, id 0, becomes -1 and is dropped. Choosing the
    // current entry again reports nothing.
    const auto position = authority.getSelectedId() - 1;
    if (position < 0 || position == authorityIndex)
        return;
    authorityIndex = position;
    if (onTempoSourceChanged)
        onTempoSourceChanged (position);
}

void SyncTab::setTempoState (const TempoState& s)
{
    auto changed = false, relayout = false;
    const auto choicesChanged = s.authorityChoices != authorityChoices;
    if (choicesChanged)
    {
        authorityChoices = s.authorityChoices;
        authority.clear (juce::dontSendNotification);
        // Ids start at 1 because JUCE reserves 0 for no selection. An empty choice is skipped but
        // keeps its position: "A", "", "C" give ids 1 and 3, so an id still leads back to the
        // right index.
        for (int i = 0; i < authorityChoices.size(); ++i)
            if (authorityChoices[i].isNotEmpty())
                authority.addItem (authorityChoices[i], i + 1);
        changed = true;
    }
    // Runs after the choices are stored, so the index is limited against the new list.
    const auto k = clampedAuthorityIndex (s.authorityIndex, authorityChoices.size());
    // Clearing the box dropped its selection, so new choices need it set again even when the index
    // is the same.
    if (k != authorityIndex || choicesChanged)
    {
        authorityIndex = k;
        authority.setSelectedId (k + 1, juce::dontSendNotification);
        changed = true;
    }
    if (s.authorityEditable != authorityEditable)
    {
        authorityEditable = s.authorityEditable;
        authority.setEnabled (authorityEditable);
        changed = relayout = true;
    }
    // The status has a fixed 18 px line, so new wording needs a repaint but no layout.
    if (s.statusText != statusText)
    {
        statusText = s.statusText;
        changed = true;
    }
    if (s.mapLines != mapLines)
    {
        mapLines = s.mapLines;
        changed = relayout = true;
    }
    if (s.applyHint != applyHint)
    {
        applyHint = s.applyHint;
        changed = relayout = true;
    }
    // Compared with the switch itself, as the tab keeps no separate copy of this flag.
    if (s.applyToDaw != applySwitch.isOn())
    {
        applySwitch.setOn (s.applyToDaw, false);
        changed = true;
    }
    if (s.clearEnabled != clearEnabled)
    {
        clearEnabled = s.clearEnabled;
        clearButton.setEnabled (clearEnabled);
        changed = true;
    }
    // Called directly because the tab's own size is unchanged, so JUCE would not call it. It also
    // renews contentHeight.
    if (relayout)
        resized();
    if (changed)
        repaint();
}

void SyncTab::resized()
{
    const auto width = getWidth();
    const auto layout = displayLayout (width, headerHeight(), mapLines.size(), applyHint, authorityEditable);
    // Below 60 px the controls and contentHeight keep their last values.
    if (! layout)
        return;
    for (size_t i = 0; i < switches.size(); ++i)
        switches[i].setBounds (width - 34, layout->rows[i].switchY, 30, 18);
    const auto& scale = layout->rows[4];
    uiScale.setBounds (0, scale.y + scale.labelHeight + scale.hintHeight + 12, juce::jmin (380, width), 36);
    authority.setBounds (0, layout->comboY, juce::jmin (320, width), 28);
    applySwitch.setBounds (width - 34, layout->applyY, 30, 18);
    clearButton.setBounds (0, layout->clearY, juce::jmin (clearButton.getIdealWidth(), width), 32);
    contentHeight = layout->contentHeight;
}

void SyncTab::paint (juce::Graphics& g)
{
    TabBase::paint (g);
    if (palette == nullptr)
        return;
    const auto width = getWidth();
    const auto layout = displayLayout (width, headerHeight(), mapLines.size(), applyHint, authorityEditable);
    if (! layout)
        return;
    const auto& p = *palette;
    const auto primary = p[tokens::colour::textPrimary], secondary = p[tokens::colour::textSecondary], muted = p[tokens::colour::textMuted];

    for (size_t i = 0; i < layout->rows.size(); ++i)
    {
        const auto& row = layout->rows[i];
        drawWrappedText (g, juce::String::fromUTF8 (rowTexts[i].label), labelFont(), primary, { 0, row.y, row.textWidth, row.labelHeight }, 3);
        drawWrappedText (g, juce::String::fromUTF8 (rowTexts[i].hint), bodyFont(), muted,
                         { 0, row.y + row.labelHeight + 4, row.textWidth, row.hintHeight }, 8);
    }

    // The offsets from t used below are also built into displayLayout's sums, so a moved line must
    // be changed in both.
    const auto t = layout->sectionTop;
    drawWrappedText (g, "TEMPO", sectionCaptionFont(), muted, { 0, t + 26, width, 16 }, 1);
    drawWrappedText (g, "Session tempo", bodyBoldFont(), primary, { 0, t + 48, width, 18 }, 1);
    drawWrappedText (g, statusText, bodyFont(), secondary, { 0, t + 70, width, 18 }, 1);
    // Each map line has one 16 px slot, matching mapLinesHeight; longer text is cut, not wrapped
    // into the next slot.
    for (int i = 0; i < mapLines.size(); ++i)
        drawWrappedText (g, mapLines[i], bodyFont(), muted, { 0, t + 94 + 16 * i, width, 16 }, 1);

    const auto mapHeight = layout->mapLinesHeight;
    drawWrappedText (g, "Tempo authority", labelFont(), primary, { 0, t + mapHeight + 102, width, 18 }, 1);
    drawWrappedText (g, authorityHint (authorityEditable), bodyFont(), muted,
                     { 0, t + mapHeight + 124, width, layout->authorityHintHeight }, 6);

    drawWrappedText (g, "Apply session tempo to this DAW", labelFont(), primary, { 0, layout->applyY, width - 50, 18 }, 1);
    drawWrappedText (g, applyHint, bodyFont(), muted, { 0, layout->comboY + 64, width - 50, layout->applyHintHeight }, 6);

    drawWrappedText (g, "Captured tempo", labelFont(), primary, { 0, layout->capturedY, width, 18 }, 1);
    drawWrappedText (g, juce::String::fromUTF8 (forgetText), bodyFont(), muted,
                     { 0, layout->capturedY + 22, width, layout->forgetHintHeight }, 6);
}

} // namespace gantrook::rewrite::shell::settings_tabs
