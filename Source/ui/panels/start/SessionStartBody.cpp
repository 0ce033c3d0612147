/*
 * Lays out, draws and runs the start panel, where a user hosts, joins by code, works solo, names
 * the session or resumes an earlier one. The panel decides nothing about sessions itself: clicks
 * and edits leave through callbacks, and the owner's answers come back through the setters. Stored
 * entries become RecentRow components in rebuildRows, which sit in rowsHolder inside a scrolling
 * viewport. resized() stores the card and box rectangles that paint() draws around the child
 * controls, so the two must agree on geometry. The footer link has no component; paintFooter
 * records its rectangle and the mouse handlers test against it.
 */
#include "SessionStartBody.h"

#include <ui/panels/pairing/ShareCode.h>
#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell
{
namespace col = tokens::colour;
using widgets::monoFont;
using widgets::sansFont;

namespace
{
// Both resized() and paint() centre a column of this width, so the drawn text and the child
// controls share the same left edge.
constexpr int columnWidth = 560;
const juce::Colour placeholderColour (0xff5b5b6a);
const auto leftCentred = juce::Justification::centredLeft;

// JUCE expects plain ASCII when a String is built straight from a char pointer, so literals with
// dots, dashes or curly quotes go through here.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

void drawLeft (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Rectangle<int> area)
{
    g.setFont (font);
    g.setColour (colour);
    // The last argument lets JUCE shorten text that does not fit with an ellipsis.
    g.drawText (text, area, leftCentred, true);
}

/** Wrapped text whose first line's baseline sits at y. */
void drawWrapped (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour, float x, float baseline, float width)
{
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, x, baseline, width, juce::Justification::left);
    g.setColour (colour);
    glyphs.draw (g);
}

void colourEditor (juce::TextEditor& editor, const tokens::Palette& p)
{
    // The editors stay see-through and without an outline because the panel paints the box and
    // border behind them, including the border that reflects the code's state.
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::textColourId, p[col::textPrimary]);
    editor.setColour (juce::TextEditor::highlightColourId, p[col::accent].withAlpha ((juce::uint8) 0x4c));
    editor.setColour (juce::TextEditor::highlightedTextColourId, p[col::textPrimary]);
    editor.setColour (juce::CaretComponent::caretColourId, p[col::accentBright]);
    // Setting textColourId affects text inserted later; what is already in the editor keeps its
    // old colour until it is recoloured here.
    editor.applyColourToAllText (p[col::textPrimary]);
}

void outline (juce::Graphics& g, juce::Rectangle<int> r, juce::Colour colour)
{
    // Pulling the rectangle in by half a pixel puts the 1-pixel stroke on whole pixels, inside r,
    // instead of blurring it across two.
    g.setColour (colour);
    g.drawRoundedRectangle (r.toFloat().reduced (0.5f), 5.0f, 1.0f);
}
} // namespace

//==============================================================================
SessionStartBody::RecentRow::RecentRow (RecentRowVM viewModel) : vm (std::move (viewModel))
{
    resumeButton.setText ("Resume");
    resumeButton.setVariant (widgets::GKButton::secondary);
    resumeButton.setSizeVariant (widgets::GKButton::small);
    // The callback is looked up at click time, so onResume can be assigned after the row is built,
    // as rebuildRows does.
    resumeButton.onClick = [this] {
        if (onResume)
            onResume();
    };
    addAndMakeVisible (resumeButton);
    // Pointing at the button still counts as pointing at the row, so the cross stays.
    resumeButton.addMouseListener (this, false);
}

SessionStartBody::RecentRow::~RecentRow()
{
    // The row registered itself as a listener on its own button, and the button outlives this
    // destructor's body, so the link is cut while both still exist.
    resumeButton.removeMouseListener (this);
}

void SessionStartBody::RecentRow::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    resumeButton.setPalette (newPalette);
    repaint();
}

void SessionStartBody::RecentRow::setLast (bool last)
{
    isLast = last;
    repaint();
}

void SessionStartBody::RecentRow::resized()
{
    // The cross sits 14 pixels from the right edge and the button ends 8 pixels before it. In a
    // row 560 wide the cross starts at 528, and a button 70 wide starts at 450. paint() and
    // paintAvatars work leftwards from the button, so these positions decide where the text must
    // stop.
    closeBox = { getWidth() - 32, (getHeight() - 18) / 2, 18, 18 };
    const auto w = resumeButton.getIdealWidth();
    resumeButton.setBounds (closeBox.getX() - w - 8, (getHeight() - 26) / 2, w, 26);
}

void SessionStartBody::RecentRow::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    g.fillAll (p[col::surface]);
    if (! isLast)
    {
        g.setColour (p[col::border]);
        g.fillRect (0, getHeight() - 1, getWidth(), 1);
    }

    const auto avatarCount = (int) vm.avatars.size();
    // Finds where the avatars begin and ends the text 12 pixels before that. With the button at
    // 450 and three avatars, r is 450 - 52 = 398 and the text stops at 386. The 12 and 16 must
    // match paintAvatars. When r is under 26 no room is left, and 14 gives a text width of zero.
    const auto r = resumeButton.getX() - (avatarCount > 0 ? 12 * avatarCount + 16 : 0);
    const auto textRight = r >= 26 ? juce::jmin (getWidth(), r - 12) : 14;
    {
        // The clip covers the title, badge and detail line, and is lifted at the end of this block
        // so that the avatars and cross can be drawn further right.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (14, 0, juce::jmax (0, textRight - 14), getHeight());
        const auto titleFont = vm.hasLabel ? sansFont (13.0f, true) : monoFont (12.32f);
        drawLeft (g, vm.title, titleFont, p[col::accent], { 14, 9, textRight - 14, 16 });
        if (vm.inCloud)
        {
            const auto badgeFont = sansFont (11.2f, true);
            const auto badgeWidth = widgets::textWidth (badgeFont, "CLOUD") + 10;
            // The title starts at 14, so adding 22 to its width leaves an 8-pixel gap before the
            // badge. A long title would push the badge out, so it is held back to end at
            // textRight; if that puts it left of the text margin it is left out.
            const auto x = juce::jmin (textRight - badgeWidth, widgets::textWidth (titleFont, vm.title) + 22);
            if (x > 13)
            {
                const auto warning = p[col::warning];
                g.setColour (warning.withAlpha ((juce::uint8) 0x24));
                g.fillRoundedRectangle ((float) x, 9.0f, (float) badgeWidth, 14.0f, 3.0f);
                g.setColour (warning);
                g.drawRoundedRectangle ((float) x + 0.5f, 9.5f, (float) badgeWidth - 1.0f, 13.0f, 3.0f, 1.0f);
                g.setFont (badgeFont);
                g.drawText ("CLOUD", x, 9, badgeWidth, 14, juce::Justification::centred);
            }
        }
        paintDetailLine (g, textRight);
    }
    paintAvatars (g);

    // Passing true counts the Resume button as part of the row, so the cross stays while the
    // pointer is over the button.
    if (isMouseOver (true))
    {
        const auto box = closeBox.toFloat();
        const auto pointed = closeBox.contains (getMouseXYRelative());
        g.setColour (p[pointed ? col::textPrimary : col::textMuted]);
        g.drawLine (box.getX() + 5.5f, box.getY() + 5.5f, box.getRight() - 5.5f, box.getBottom() - 5.5f, 1.5f);
        g.drawLine (box.getX() + 5.5f, box.getBottom() - 5.5f, box.getRight() - 5.5f, box.getY() + 5.5f, 1.5f);
    }
}

// Draws the second line as a run of pieces from left to right, each starting where the previous
// one ended. Pieces that begin at or beyond textRight are dropped, so the order below is also the
// order of importance in a narrow row. It reads the palette without a check and relies on paint()
// having returned early when there is none.
void SessionStartBody::RecentRow::paintDetailLine (juce::Graphics& g, int textRight) const
{
    const auto& p = *palette;
    const auto body = sansFont (14.56f);
    const auto separator = utf8 (" \xc2\xb7 ");
    auto x = 14;
    const auto piece = [&] (const juce::String& text, const juce::Font& font, juce::Colour colour) {
        if (text.isEmpty() || x >= textRight)
            return;
        drawLeft (g, text, font, colour, { x, 27, textRight - x, 15 });
        x += widgets::textWidth (font, text);
    };

    const auto dotColour = p[vm.inCloud ? col::warning : col::textMuted];
    g.setColour (dotColour);
    g.fillEllipse (14.0f, 31.0f, 7.0f, 7.0f);
    // The dot spans 14 to 21, which leaves 5 pixels before the first word.
    x = 26;
    // Indexed by RecentRowVM::Location, so the order here must follow the enum's values.
    static const char* const locations[] = { "On this computer", "In the cloud", "Synced" };
    piece (locations[juce::jlimit (0, 2, vm.location)], body, dotColour);
    piece (separator, body, p[col::textMuted]);
    // The download notice takes the place of the ID, age, peers and size, so the early return
    // keeps those off the line.
    if (vm.location == RecentRowVM::inTheCloudOnly)
    {
        piece ("Opening it will download its files.", body, p[col::warning]);
        return;
    }
    // Without a label the title already shows the session ID, so it is not repeated here.
    if (vm.hasLabel && vm.sessionId.isNotEmpty())
    {
        piece (vm.sessionId, monoFont (12.32f), p[col::accent].withAlpha ((juce::uint8) 0xd9));
        piece (separator, body, p[col::textMuted]);
    }
    piece (vm.age, body, p[col::textMuted]);
    if (vm.withPeers.isNotEmpty())
        piece (separator + vm.withPeers, body, p[col::textMuted]);
    if (vm.otherProject)
        piece (separator + "another project", body, p[col::textMuted]);
    if (vm.cachedText.isNotEmpty())
    {
        piece (separator, body, p[col::textMuted]);
        piece (vm.cachedText, body, p[col::success]);
    }
}

void SessionStartBody::RecentRow::paintAvatars (juce::Graphics& g) const
{
    const auto& p = *palette;
    const auto top = (getHeight() - 18) / 2;
    // The same offset as r in paint(). Discs are 18 wide but step by 12, so each overlaps the one
    // before it by 6, and the last ends 10 pixels short of the button.
    auto x = resumeButton.getX() - 12 * (int) vm.avatars.size() - 16;
    for (const auto& avatar : vm.avatars)
    {
        const auto lane = p.lane (avatar.colourIndex);
        // A larger disc in the row's background colour goes down first and cuts a 2-pixel ring,
        // which separates the avatar from the one it overlaps.
        g.setColour (p[col::surface]);
        g.fillEllipse ((float) x - 2.0f, (float) top - 2.0f, 22.0f, 22.0f);
        g.setColour (lane.withAlpha ((juce::uint8) 0x21));
        g.fillEllipse ((float) x, (float) top, 18.0f, 18.0f);
        g.setColour (lane);
        g.setFont (sansFont (11.2f, true));
        g.drawText (avatar.initials, x, top, 18, 18, juce::Justification::centred);
        x += 12;
    }
}

// The cross changes colour when pointed at, so a move inside the row needs just that area redrawn;
// entering and leaving redraw the whole row because the cross appears or goes.
void SessionStartBody::RecentRow::mouseMove (const juce::MouseEvent&)
{
    repaint (closeBox.getIntersection (getLocalBounds()));
}

void SessionStartBody::RecentRow::mouseEnter (const juce::MouseEvent&) { repaint(); }
void SessionStartBody::RecentRow::mouseExit (const juce::MouseEvent&) { repaint(); }

// Removal happens on press, not on release. Events also arrive from the Resume button, with
// positions relative to that button, so they are converted to row coordinates before the test
// against closeBox.
void SessionStartBody::RecentRow::mouseDown (const juce::MouseEvent& event)
{
    if (closeBox.contains (event.getEventRelativeTo (this).getPosition()) && onRemove)
        onRemove();
}

//==============================================================================
SessionStartBody::SessionStartBody()
{
    hostButton.setText ("Host session");
    hostButton.setVariant (widgets::GKButton::primary);
    hostButton.setSizeVariant (widgets::GKButton::medium);
    joinButton.setText ("Join");
    joinButton.setVariant (widgets::GKButton::secondary);
    joinButton.setSizeVariant (widgets::GKButton::medium);
    soloButton.setText ("Work solo");
    soloButton.setVariant (widgets::GKButton::ghost);
    soloButton.setSizeVariant (widgets::GKButton::small);
    hostButton.onClick = [this] {
        if (onHost)
            onHost();
    };
    soloButton.onClick = [this] {
        if (onWorkSolo)
            onWorkSolo();
    };
    joinButton.onClick = [this] { join(); };

    hostButton.setComponentID ("host");
    joinButton.setComponentID ("join");
    soloButton.setComponentID ("solo");
    codeEditor.setComponentID ("code");
    codeEditor.setFont (monoFont (13.0f));
    codeEditor.setBorder ({});
    codeEditor.setTextToShowWhenEmpty ("e.g. quiet-azure-otter", placeholderColour);
    codeEditor.onReturnKey = [this] { join(); };
    // The outline depends on the text as well as on codeError, so each edit drops the earlier
    // failed attempt and redraws the card.
    codeEditor.onTextChange = [this] {
        codeError = false;
        repaintJoinCard();
    };

    nameEditor.setComponentID ("name");
    nameEditor.setFont (sansFont (13.0f));
    nameEditor.setBorder ({});
    nameEditor.setTextToShowWhenEmpty (utf8 ("Name this session\xe2\x80\xa6"), placeholderColour);
    // Return and loss of focus both commit, so the owner may be handed the same name more than
    // once.
    nameEditor.onReturnKey = [this] { commitSessionName(); };
    nameEditor.onFocusLost = [this] { commitSessionName(); };

    // Passing false leaves ownership of rowsHolder with this panel; the viewport must not delete
    // it.
    recentViewport.setViewedComponent (&rowsHolder, false);
    recentViewport.setScrollBarsShown (true, false);
    recentViewport.setScrollBarThickness (6);

    for (auto* child : std::initializer_list<juce::Component*> { &hostButton, &joinButton, &soloButton, &codeEditor, &nameEditor, &recentViewport })
        addAndMakeVisible (child);
    // Joining by code starts switched off and stays so until the owner reports that pairing is
    // available.
    setServerPairingAvailable (false);
}

SessionStartBody::~SessionStartBody()
{
    // The rows are children of rowsHolder, so they are destroyed here, while the holder is certain
    // to exist, whatever the order of the members.
    rows.clear();
}

// Affects joining alone; hosting, solo work and the recent list stay usable. The full repaint is
// needed because the join card's text and outline colour both depend on the flag.
void SessionStartBody::setServerPairingAvailable (bool available)
{
    serverPairingAvailable = available;
    codeEditor.setEnabled (available);
    joinButton.setEnabled (available);
    repaint();
}

void SessionStartBody::setRecentSessions (const std::vector<engine::RecentSessionEntry>& sessions, const juce::String& projectId)
{
    // Handing the panel its own list skips the copy but still rebuilds the rows, which brings
    // their ages up to date.
    if (&sessions != &entries)
        entries = sessions;
    currentProjectId = projectId;
    rebuildRows();
}

void SessionStartBody::setSessionName (const juce::String& name)
{
    // Unchanged text is left alone, so a repeated update does not disturb an edit in progress.
    if (nameEditor.getText() == name)
        return;
    nameEditor.setText (name, juce::dontSendNotification);
    // Going from an empty name to a filled one, or back, can show or hide the whole session
    // section, so the layout has to run again.
    resized();
    repaint();
}

void SessionStartBody::setSoloCaption (const juce::String& caption)
{
    // An empty caption is ignored and the button keeps its present text. Its width follows the
    // caption, hence the new layout below.
    if (caption.isEmpty() || caption == soloButton.getText())
        return;
    soloButton.setText (caption);
    resized();
}

// A non-empty text is shown beside the recent list's heading and disables Resume in each row, so a
// second resume can't be started meanwhile. An empty text enables them again. rebuildRows applies
// the same rule to rows created while progress is showing.
void SessionStartBody::setResumeProgress (const juce::String& text)
{
    if (text == progressText)
        return;
    progressText = text;
    for (auto& row : rows)
        row->resume().setEnabled (progressText.isEmpty());
    repaint();
}

void SessionStartBody::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    for (auto* button : { &hostButton, &joinButton, &soloButton })
        button->setPalette (newPalette);
    // With no palette the editors keep their last colours, and paint() draws nothing until a
    // palette is set.
    if (newPalette != nullptr)
    {
        colourEditor (codeEditor, *newPalette);
        colourEditor (nameEditor, *newPalette);
    }
    for (auto& row : rows)
        row->setPalette (newPalette);
}

void SessionStartBody::rebuildRows()
{
    // Destroying a row also detaches it from rowsHolder, so no stale children remain.
    rows.clear();
    // Read once, so that all rows measure their age from the same moment.
    const auto nowMs = juce::Time::currentTimeMillis();
    for (const auto& entry : entries)
    {
        auto row = std::make_unique<RecentRow> (describeRecentSession (entry, nowMs, currentProjectId));
        // Both reports run after the click has been handled: the editor's answer rebuilds this
        // list, which deletes the row whose mouse handler is still on the stack.
        row->onResume = [weak = juce::WeakReference<SessionStartBody> (this), entry] {
            // The entry travels by value because the row and the stored list may be replaced
            // before this runs. The weak reference turns null if the panel itself has gone by
            // then.
            juce::MessageManager::callAsync ([weak, entry] {
                if (auto* panel = weak.get(); panel != nullptr && panel->onResume)
                    panel->onResume (entry);
            });
        };
        row->onRemove = [weak = juce::WeakReference<SessionStartBody> (this), id = entry.sessionId] {
            juce::MessageManager::callAsync ([weak, id] {
                if (auto* panel = weak.get(); panel != nullptr && panel->onForget)
                    panel->onForget (id);
            });
        };
        if (palette != nullptr)
            row->setPalette (palette);
        row->resume().setEnabled (progressText.isEmpty());
        rowsHolder.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }
    // The last row leaves out its divider, since the list's frame already closes it off.
    if (! rows.empty())
        rows.back()->setLast (true);
    // The row count sets the holder's height and can decide whether the section is visible at all.
    resized();
    repaint();
}

//==============================================================================
int SessionStartBody::codeClass() const
{
    return classifyShareCode (normalizeShareCode (codeEditor.getText()));
}

// Chooses the border by priority: neutral while pairing is off, danger for a malformed code or a
// failed attempt, accent for a complete code. A code that is merely unfinished keeps the normal
// strong border until the user tries to join with it.
int SessionStartBody::codeOutlineColour() const
{
    if (! serverPairingAvailable)
        return col::border;
    const auto cls = codeClass();
    if (codeError || cls == shareCodeInvalid)
        return col::danger;
    return cls == shareCodeComplete ? col::accent : col::borderStrong;
}

// resized() uses this to show the controls and paint() to draw the headings around them, so a
// change to the rows or a name set by the owner is followed by resized().
bool SessionStartBody::showsSessionSection() const
{
    return ! rows.empty() || nameEditor.getText().isNotEmpty();
}

// Runs for both the Join button and Return in the code field. A complete code is passed on trimmed
// and in lower case; anything else sets codeError, which turns the outline to danger until the
// next edit.
void SessionStartBody::join()
{
    if (! serverPairingAvailable)
        return;
    const auto code = normalizeShareCode (codeEditor.getText());
    if (classifyShareCode (code) == shareCodeComplete)
    {
        codeError = false;
        if (onJoin)
            onJoin (code.trim().toLowerCase());
    }
    else
        codeError = true;
    repaintJoinCard();
}

void SessionStartBody::commitSessionName()
{
    // An empty name is reported too, so clearing the field reaches the owner.
    if (onSessionNameCommitted)
        onSessionNameCommitted (nameEditor.getText().trim());
}

void SessionStartBody::repaintJoinCard()
{
    repaint (joinCard.getIntersection (getLocalBounds()));
}

//==============================================================================
void SessionStartBody::resized()
{
    const auto x0 = (getWidth() - columnWidth) / 2;
    const auto soloWidth = soloButton.getIdealWidth();
    soloButton.setBounds (x0 + columnWidth - soloWidth, 6, soloWidth, 26);
    // Two cards of 274 and a gap of 12 fill the 560 column, so the second starts at 286. A
    // 16-pixel margin on both sides leaves 242 for the controls.
    hostCard = { x0, 92, 274, 130 };
    joinCard = { x0 + 286, 92, 274, 130 };
    hostButton.setBounds (x0 + 16, 174, 242, 32);
    const auto joinWidth = juce::jmin (joinButton.getIdealWidth(), 242);
    // The button is right-aligned in the card and the code box takes what remains, less a gap of
    // 8. In a panel 800 wide x0 is 120; a button 60 wide then starts at 604, and the box runs from
    // 422 to 596.
    joinButton.setBounds (x0 + 286 + 16 + 242 - joinWidth, 174, joinWidth, 32);
    codeBox = { x0 + 302, 174, juce::jmax (0, 242 - joinWidth - 8), 32 };
    codeEditor.setBounds (codeBox.reduced (10, 0).withSizeKeepingCentre (juce::jmax (0, codeBox.getWidth() - 20), 22));

    const auto section = showsSessionSection();
    nameEditor.setVisible (section);
    recentViewport.setVisible (section);
    // A hidden section means there are no rows, so nothing below needs placing. Clearing nameBox
    // drops the old rectangle.
    if (! section)
    {
        nameBox = {};
        return;
    }
    nameBox = { x0, 264, columnWidth, 32 };
    nameEditor.setBounds (x0 + 10, 269, 540, 22);
    // Starting at 338 and taking 378 off the height leaves the bottom 40 pixels for the footer.
    recentViewport.setBounds (x0, 338, columnWidth, juce::jmax (0, getHeight() - 378));
    const auto rowsHeight = (int) rows.size() * RecentRow::height;
    // When the rows overflow, the holder gives up the scroll bar's 6 pixels so that the bar does
    // not cover the right end of the rows. The 6 must match the thickness set in the constructor.
    const auto holderWidth = juce::jmax (1, rowsHeight > recentViewport.getHeight() ? recentViewport.getWidth() - 6 : recentViewport.getWidth());
    rowsHolder.setSize (holderWidth, juce::jmax (1, rowsHeight));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, RecentRow::height * (int) i, holderWidth, RecentRow::height);
}

void SessionStartBody::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto x0 = (getWidth() - columnWidth) / 2;
    drawLeft (g, "Start a session", sansFont (17.92f, true), p[col::textPrimary], { x0, 8, columnWidth, 24 });
    drawWrapped (g, utf8 ("Sessions are remembered on this machine. Rejoin any time and your collaborators\xe2\x80\x99 audio is already here."),
                 sansFont (15.68f), p[col::textSecondary], (float) x0, 44.0f, (float) columnWidth);

    paintCard (g, hostCard, "Host", "Get a session code to share. Works across any DAW, anywhere.", true);
    paintCard (g, joinCard, "Join",
               serverPairingAvailable ? "Got a code from someone? Type it here." : "Server pairing isn't live in this build. Pair with the paste-link below.",
               false);

    // Drawn by the panel because the editor on top is transparent; child components paint after
    // this method, so the text appears over the box.
    g.setColour (p[col::windowBackground]);
    g.fillRect (codeBox);
    outline (g, codeBox, p[codeOutlineColour()]);

    if (showsSessionSection())
    {
        const auto caption = sansFont (12.32f, true);
        drawLeft (g, "THIS SESSION", caption, p[col::textMuted], { x0, 246, columnWidth, 14 });
        g.setColour (p[col::windowBackground]);
        g.fillRect (nameBox);
        outline (g, nameBox, p[col::borderStrong]);
        drawLeft (g, "RECENT SESSIONS", caption, p[col::textMuted], { x0, 314, columnWidth, 14 });
        if (progressText.isNotEmpty())
        {
            g.setFont (sansFont (12.32f));
            g.setColour (p[col::accentBright]);
            g.drawText (progressText, x0 + 140, 312, columnWidth - 140, 18, juce::Justification::centredRight, true);
        }
        const auto list = recentViewport.getBounds();
        // Reached when the session has a name but nothing is remembered yet.
        if (rows.empty())
            drawLeft (g, "Sessions you host or join will appear here.", sansFont (13.0f), p[col::textMuted],
                      list.withHeight (juce::jlimit (0, 40, list.getHeight())));
        else
        {
            // The rows fill their own background and paint after this, so the frame is moved out
            // by half a pixel to lie just outside them.
            g.setColour (p[col::border]);
            g.drawRoundedRectangle (list.toFloat().expanded (0.5f), 5.0f, 1.0f);
        }
    }
    paintFooter (g, x0);
}

void SessionStartBody::paintCard (juce::Graphics& g, juce::Rectangle<int> card, const juce::String& title, const juce::String& body, bool accent) const
{
    const auto& p = *palette;
    g.setColour (accent ? p[col::surface].interpolatedWith (p[col::accent], 0.12f) : p[col::surface]);
    g.fillRoundedRectangle (card.toFloat(), 5.0f);
    outline (g, card, p[accent ? col::accent : col::border]);
    const auto inner = card.reduced (16);
    const auto titleHeight = juce::jmin (inner.getHeight(), 20);
    drawLeft (g, title, sansFont (17.92f, true), p[accent ? col::accentBright : col::textPrimary], inner.withHeight (titleHeight));
    // The body's first baseline is title height, a gap of up to 6, and 11 more below the inner
    // top. For a card at 92 the inner top is 108 and the baseline 108 + 20 + 6 + 11 = 145, above
    // the controls at 174. The limits keep the sum in order if a card gets very short.
    const auto baseline = inner.getY() + titleHeight + juce::jmin (inner.getHeight() - titleHeight, 6) + 11;
    drawWrapped (g, body, sansFont (14.56f), p[col::textSecondary], (float) inner.getX(), (float) baseline, (float) inner.getWidth());
}

// Measures the three pieces first so that the whole line can be centred, then draws them one after
// another. It can't be const, because it stores the middle piece's area in linkRect, which the
// mouse handlers need. With widths of 170, 150 and 200 the line starts at x0 + 20 and the link at
// x0 + 190.
void SessionStartBody::paintFooter (juce::Graphics& g, int x0)
{
    const auto& p = *palette;
    const auto font = sansFont (12.0f);
    const juce::String pieces[] = { "Can't reach the pairing service? ", "Pair with a paste-link instead", utf8 (" \xc2\xb7 LAN peers appear automatically") };
    int widths[3], total = 0;
    for (int i = 0; i < 3; ++i)
        total += (widths[i] = widgets::textWidth (font, pieces[i]));
    auto x = x0 + (columnWidth - total) / 2;
    const auto y = getHeight() - 26;
    for (int i = 0; i < 3; ++i)
    {
        const auto area = juce::Rectangle<int> (x, y, widths[i], 16);
        auto colour = p[col::textMuted];
        if (i == 1)
        {
            linkRect = area;
            colour = p[linkHovered ? col::textPrimary : col::textSecondary];
            g.setColour (colour);
            g.fillRect (x, getHeight() - 11, widths[i], 1);
        }
        drawLeft (g, pieces[i], font, colour, area);
        x += widths[i];
    }
}

void SessionStartBody::mouseMove (const juce::MouseEvent& event)
{
    const auto hovered = linkRect.contains (event.getPosition());
    // Cursor and colour change just when the pointer crosses the link's edge, so ordinary moves
    // cost no repaint.
    if (hovered == linkHovered)
        return;
    linkHovered = hovered;
    setMouseCursor (hovered ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint (linkRect.expanded (2));
}

void SessionStartBody::mouseDown (const juce::MouseEvent& event)
{
    if (linkRect.contains (event.getPosition()) && onPasteLink)
        onPasteLink();
}

} // namespace gantrook::rewrite::shell
