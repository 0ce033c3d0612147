/*
 * Builds the network settings page: three pairing cards on top, then a stack of labelled rows.
 * User edits leave through the on... callbacks, and the setters bring the owner's state back into
 * the controls. Rows without a control (helpers, dropped frames, session data) get their
 * right-hand content from the tab's own paint, which reads the rows' positions, so layout has to
 * come before painting. The cloud-sync hint is the one text that changes at run time and can force
 * a new layout.
 */
#include "NetworkTab.h"

#include "SettingsText.h"

#include <engine/connectivity/IceConfig.h>
#include <ui/widgets/Fonts.h>
#include <ui/widgets/WidgetPaint.h>

namespace gantrook::rewrite::shell::settings_tabs
{
// The two texts differ greatly in length, so switching between them can change the row's height;
// setCloudSyncState checks for that.
juce::String cloudSyncHint (bool originConfigured)
{
    if (originConfigured)
        return "One switch for every project you open on this computer. It is saved with Vantrope, not with the project, and a new "
               "install starts with it on. Turning it off here turns it off everywhere, not just for this project. While it is on, "
               "finalized chunks back up to your cloud storage and come back on your other computers. Audio still flows peer-to-peer.";
    return "No cloud origin is configured for this build, so sync stays off and makes no network calls.";
}

juce::String sessionTotalsText (std::int64_t sent, std::int64_t received)
{
    // The arrows and the middle dot are written as UTF-8 bytes, hence fromUTF8. Keep a space after
    // each escape: a hex digit directly behind it would be read as part of the escape.
    return juce::String::fromUTF8 ("\xe2\x86\x91 ") + formatBytes (sent) + juce::String::fromUTF8 (" sent  \xc2\xb7  \xe2\x86\x93 ")
         + formatBytes (received) + " received";
}

NetworkTab::ConnRow::ConnRow (int rowKind, juce::String rowName, juce::String rowDescription, juce::String rowState)
    : kind (rowKind), name (std::move (rowName)), description (std::move (rowDescription)), state (std::move (rowState))
{
    // The card is display only, so clicks pass through to whatever lies behind it.
    setInterceptsMouseClicks (false, false);
}

void NetworkTab::ConnRow::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void NetworkTab::ConnRow::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto w = getWidth(), h = getHeight();
    // The vertical centre of the 28 px icon tile; the icon shapes below are placed relative to it.
    // In a 64 px card the tile starts at 18 and c is 32.
    const auto c = (float) ((h - 28) / 2 + 14);

    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);
    g.setColour (p[tokens::colour::border]);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 8.0f, 1.0f);

    g.setColour (p[tokens::colour::accent].withAlpha ((juce::uint8) 36));
    g.fillRoundedRectangle (14.0f, (float) ((h - 28) / 2), 28.0f, 28.0f, 6.0f);

    juce::Path icon;
    if (kind == 0)
    {
        // Arc angles run clockwise in radians from twelve o'clock, so -1 to 1 is a fan opening
        // upwards. The dot that completes it is filled after the stroke.
        icon.addCentredArc (28.0f, c + 1.0f, 8.0f, 8.0f, 0.0f, -1.0f, 1.0f, true);
        icon.addCentredArc (28.0f, c + 1.0f, 5.0f, 5.0f, 0.0f, -0.9f, 0.9f, true);
    }
    else if (kind == 1)
    {
        icon.addRoundedRectangle (21.0f, c - 2.5f, 7.0f, 5.0f, 2.5f);
        icon.addRoundedRectangle (28.0f, c - 2.5f, 7.0f, 5.0f, 2.5f);
    }
    else
    {
        icon.addRoundedRectangle (21.0f, c - 4.0f, 14.0f, 8.0f, 1.5f);
        icon.startNewSubPath (21.0f, c);
        icon.lineTo (35.0f, c);
    }
    g.setColour (p[tokens::colour::accentBright]);
    g.strokePath (icon, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // These parts are filled rather than stroked, so they are drawn separately from the path: the
    // dot under the arcs, and the bar joining the two links.
    if (kind == 0)
        g.fillEllipse (26.5f, c + 2.0f, 3.0f, 3.0f);
    else if (kind == 1)
        g.fillRect (26.5f, c - 0.7f, 3.0f, 1.4f);

    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (bodyBoldFont());
    // The text starts at 54 and ends at w - 118, which leaves 14 px before the pill at w - 104.
    // The pill is 90 wide and so keeps 14 px to the card's right edge.
    g.drawText (name, 54, 8, juce::jmax (0, w - 172), 18, juce::Justification::topLeft, true);
    drawWrappedText (g, description, bodyFont(), p[tokens::colour::textMuted], { 54, 26, w - 172, h - 30 }, 3);

    if (state.isNotEmpty())
    {
        const juce::Rectangle<float> pill ((float) (w - 104), (float) ((h - 18) / 2), 90.0f, 18.0f);
        g.setColour (p[tokens::colour::accent].withAlpha ((juce::uint8) 31));
        g.fillRoundedRectangle (pill, 4.0f);
        g.setColour (p[tokens::colour::accentBright]);
        g.setFont (widgets::monoFont (10.0f));
        g.drawText (state, pill, juce::Justification::centred, true);
    }
}

NetworkTab::CloudSyncCell::CloudSyncCell()
{
    toggle.setOn (false, false);
    addAndMakeVisible (toggle);
}

void NetworkTab::CloudSyncCell::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    toggle.setPalette (newPalette);
    repaint();
}

void NetworkTab::CloudSyncCell::resized()
{
    toggle.setBounds (0, (getHeight() - 18) / 2, 30, 18);
}

void NetworkTab::CloudSyncCell::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    g.setColour (widgets::faded ((*palette)[tokens::colour::textSecondary], active ? 1.0f : 0.45f));
    g.setFont (valueFont());
    // The text begins 12 px after the 30 px switch and stops 12 px before the right edge.
    g.drawText (statusLabel, 42, 0, juce::jmax (0, getWidth() - 54), getHeight(), juce::Justification::centredLeft, true);
}

NetworkTab::NetworkTab()
{
    // The array index and the card's kind must match: getConnRow looks a card up by kind, and the
    // kind selects its icon.
    connRows[0] = std::make_unique<ConnRow> (0, "LAN auto-discover",
                                             "Find collaborators on the same Wi-Fi, discovered automatically. No code needed.", "multicast");
    connRows[1] = std::make_unique<ConnRow> (1, "Server pairing",
                                             "Pair across the internet via Halvecrest-hosted signaling. Audio still flows P2P.", "us-east-1");
    connRows[2] = std::make_unique<ConnRow> (2, "Paste link (for locked-down networks)",
                                             "Fallback for restrictive networks. Use one fresh exchange per peer. Always available.", "always on");
    for (auto& row : connRows)
        addAndMakeVisible (*row);

    nameEditor.setMultiLine (false);
    nameEditor.setFont (widgets::sansFont (13.0f));
    // Return and loss of focus both report, so pressing Return and then leaving the editor
    // delivers the same name twice. The receiver has to accept repeats.
    nameEditor.onReturnKey = [this] { reportName(); };
    nameEditor.onFocusLost = [this] { reportName(); };

    cloudSync.getSwitch().setOnChange ([this] (bool on)
    {
        if (onCloudSyncChanged)
            onCloudSyncChanged (on);
    });

    uploadLimit.setRange (0.0f, 1024.0f, "KB/s");
    uploadLimit.zeroText = "off";
    uploadLimit.setValue (0.0f);
    // Each report rewrites the settings file, so a drag is committed once, when it ends.
    uploadLimit.onCommit = [this] (float value)
    {
        if (onUploadLimitChanged)
            onUploadLimitChanged (roundHalfToEven (value));
    };

    pauseSync.setOn (false, false);
    pauseSync.setOnChange ([this] (bool on)
    {
        if (onPauseSyncChanged)
            onPauseSyncChanged (on);
    });

    // A null control leaves the right-hand column empty for paint. The pointers are kept for rows
    // that are addressed again later.
    helpersRow = addField ("Connection helpers (STUN)", "Helpers Vantrope asks for a route to your collaborators. Read-only.", nullptr);
    droppedRow = addField ("Dropped frames (backpressure)", "Frames dropped when the encode queue overflows. Not reported yet.", nullptr);
    addField ("Display name", "The handle collaborators see when you pair.", &nameEditor);
    cloudSyncRow = addField ("Cloud sync", {}, &cloudSync);
    addField ("Upload limit",
              "Cap outbound sync bandwidth. Off = unlimited. Chunks queue and send within the cap, nothing is dropped.", &uploadLimit);
    addField ("Pause sync", "Receive-only until resumed. Peers keep sending to you; your own chunks queue and flush when you resume.",
              &pauseSync);
    sessionDataRow = addField ("Session data", "Bytes exchanged with peers this session.", nullptr);

    // The cell starts out active, so this call really runs the switch-off branch. It has to follow
    // the addField calls, because with cloudSyncRow still null the hint would stay empty. The tab
    // has no width yet, so no layout is triggered.
    setCloudSyncState (false, false, "unavailable");
}

void NetworkTab::reportName()
{
    if (onDisplayNameChanged)
        onDisplayNameChanged (nameEditor.getText().trim());
}

void NetworkTab::setName (const juce::String& newName)
{
    TabBase::setName (newName);
    // The false suppresses the editor's change notification, and reportName is not called, so a
    // name set by the owner does not echo back.
    nameEditor.setText (newName, false);
}

void NetworkTab::setContentPalette (const tokens::Palette* newPalette)
{
    for (auto& row : connRows)
        row->setPalette (newPalette);
    cloudSync.setPalette (newPalette);
    uploadLimit.setPalette (newPalette);
    pauseSync.setPalette (newPalette);
    // Without a palette the child widgets are told so, but the editor keeps the colours it had.
    if (newPalette == nullptr)
        return;
    const auto& p = *newPalette;
    nameEditor.setColour (juce::TextEditor::backgroundColourId, p[tokens::colour::raisedBackground]);
    nameEditor.setColour (juce::TextEditor::textColourId, p[tokens::colour::textPrimary]);
    nameEditor.setColour (juce::TextEditor::outlineColourId, p[tokens::colour::border]);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, p[tokens::colour::accent]);
    nameEditor.setColour (juce::CaretComponent::caretColourId, p[tokens::colour::accentBright]);
    // The text colour set above applies only to text added later; this recolours what is already
    // there.
    nameEditor.applyColourToAllText (p[tokens::colour::textPrimary]);
}

bool NetworkTab::setCloudSyncState (bool originConfigured, bool enabled, const juce::String& statusLabel)
{
    auto& cell = cloudSync;
    if (cell.active != originConfigured)
    {
        cell.active = originConfigured;
        cell.toggle.setEnabled (originConfigured);
        // Blocks clicks on the cell and on its children, so the switch inside cannot be reached
        // either.
        cell.setInterceptsMouseClicks (originConfigured, originConfigured);
        cell.repaint();
    }
    // A stored "enabled" does not show as on without an origin: (false, true) gives an off switch.
    const auto on = originConfigured && enabled;
    if (cell.toggle.isOn() != on)
        cell.toggle.setOn (on, false);
    if (cell.statusLabel != statusLabel)
    {
        cell.statusLabel = statusLabel;
        cell.repaint();
    }
    const auto heightChanged = Field::setTextReportingHeightChange (cloudSyncRow, cloudSyncHint (originConfigured));
    // Before the first layout the width is 0 and resized is skipped, yet the return value still
    // tells the caller that the height changed.
    if (heightChanged && getWidth() > 0)
        resized();
    repaint();
    return heightChanged;
}

void NetworkTab::setUploadLimitKBps (int kilobytesPerSecond)
{
    // The bounds match the slider's range, so 5000 shows as 1024.
    uploadLimit.setValue ((float) juce::jlimit (0, 1024, kilobytesPerSecond));
}

void NetworkTab::setPauseSync (bool paused)
{
    pauseSync.setOn (paused, false);
}

void NetworkTab::setSessionDataBytes (std::int64_t sent, std::int64_t received)
{
    // Unchanged totals cost no repaint, so the owner can call this as often as it likes.
    if (sent == sentBytes && received == receivedBytes)
        return;
    sentBytes = sent;
    receivedBytes = received;
    repaint();
}

void NetworkTab::resized()
{
    const auto width = getWidth();
    const auto header = headerHeight();
    // Cards are 64 px tall with 8 px between them, below the 18 px caption. The last one ends at
    // header + 236, and the rows start at header + 258, 22 px lower.
    for (size_t i = 0; i < connRows.size(); ++i)
        connRows[i]->setBounds (0, header + 28 + 72 * (int) i, width, 64);

    stackRows (header + 72 * 3 + 42, [this] (const Field& row)
    {
        const auto height = row.preferredHeight();
        // The helpers row gets at least 64 px for the addresses painted into it: the text starts
        // at 10 and each line takes 22, so two lines end at 54.
        return &row == helpersRow ? juce::jmax (64, height) : height;
    });

    const auto x = Field::controlColumnX;
    const auto column = width - x;
    // Field::resized stretches a control over the whole column, so these narrower bounds must be
    // set after the rows are stacked. They are relative to the row, not the tab. The editor's 13 +
    // 30 + 13 centres it in a 56 px row; the cloud-sync cell keeps the full column and arranges
    // itself.
    nameEditor.setBounds (x, 13, juce::jmax (0, width - 256), 30);
    uploadLimit.setBounds (x, 0, column > 0 ? juce::jmin (380, column) : 0, 36);
    pauseSync.setBounds (x, 6, 46, 22);
}

void NetworkTab::paint (juce::Graphics& g)
{
    // The tab paints beneath its child rows. Their text ends at 220 px, so what is drawn here from
    // 244 on stays visible.
    TabBase::paint (g);
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto width = getWidth();
    const auto x = Field::controlColumnX;

    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (sectionCaptionFont());
    g.drawText ("PAIRING METHODS", 0, headerHeight(), width, 18, juce::Justification::topLeft, true);

    if (width - x > 0)
    {
        // The box takes its place and height from the row, so it follows whatever resized decided.
        const juce::Rectangle<float> box ((float) x, (float) helpersRow->getY(), (float) (width - x), (float) helpersRow->getHeight());
        g.setColour (p[tokens::colour::raisedBackground]);
        g.fillRoundedRectangle (box, 5.0f);
        g.setColour (p[tokens::colour::border]);
        g.drawRoundedRectangle (box.reduced (0.5f), 5.0f, 1.0f);
        g.setColour (p[tokens::colour::textSecondary]);
        g.setFont (valueFont());
        auto line = 0;
        for (const auto& url : engine::IceConfig::defaults().urls)
            g.drawText (juce::String (url), 256, helpersRow->getY() + 10 + 22 * line++, juce::jmax (0, width - 268), 22,
                        juce::Justification::centredLeft, true);
    }

    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (widgets::monoFont (18.0f, true));
    g.drawText (juce::String::fromUTF8 ("\xe2\x80\x94"), x, droppedRow->getY(), 30, 28, juce::Justification::centredLeft, false);
    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (bodyFont());
    g.drawText ("dropped this session", 288, droppedRow->getY(), juce::jmax (0, width - 288), 28, juce::Justification::centredLeft, true);

    g.setColour (p[tokens::colour::textSecondary]);
    g.setFont (valueFont());
    // The totals are formatted at paint time from the stored byte counts, which is why a repaint
    // is enough when they change.
    g.drawText (sessionTotalsText (sentBytes, receivedBytes), x, sessionDataRow->getY(), juce::jmax (0, width - x), 28,
                juce::Justification::centredLeft, true);
}

} // namespace gantrook::rewrite::shell::settings_tabs
