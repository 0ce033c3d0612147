/*
 * Lays out and paints the cache settings page: stacked rows with the size slider, the usage bar,
 * the folder path, the table of sources and the buttons. Clicks go to callback members that are
 * looked up at that moment, so the owner can set them after construction. New state arrives
 * through setters that update controls and row texts, then lay the page out again if its height
 * may have changed and return whether that was so. Layout has to run before painting, because the
 * tab draws the table itself at the position of the chunks row.
 */
#include "CacheTab.h"

#include "SettingsText.h"

#include <cmath>
#include <limits>

namespace gantrook::rewrite::shell::settings_tabs
{
namespace
{
constexpr std::int64_t bytesPerMb = 1048576;
constexpr int buttonHeight = 32;
constexpr int flowLineHeight = 40;

// Shown at first and whenever setCacheFolder gets an empty note. cacheFolderLine returns the same
// wording for a working folder, so change the two together.
const juce::String defaultFolderHint = "Cached chunks persist here across sessions.";
const juce::String noChunksText = "No cached chunks yet.";
} // namespace

bool CacheTab::SourceUsage::operator== (const SourceUsage& other) const
{
    return name == other.name && colourIndex == other.colourIndex && chunks == other.chunks && bytes == other.bytes
        && audioBytes == other.audioBytes && midiBytes == other.midiBytes && fileBytes == other.fileBytes;
}

int megabytesFromSlider (float value)
{
    return roundHalfToEven (value);
}

juce::String usageCaption (std::int64_t usedBytes, std::int64_t maxBytes)
{
    return formatBytes (usedBytes) + " / " + formatBytes (maxBytes);
}

float usageFraction (std::int64_t usedBytes, std::int64_t maxBytes)
{
    if (maxBytes < 1)
        return 0.0f;
    return (float) juce::jlimit (0.0, 1.0, (double) usedBytes / (double) maxBytes);
}

juce::String usageHint (const std::vector<CacheTab::SourceUsage>& sources, std::int64_t usedBytes)
{
    std::int64_t chunks = 0, peerBytes = 0;
    for (const auto& source : sources)
    {
        chunks += source.chunks;
        // Peer rows carry a colour index of 0 or more and the local row -1, so the index tells
        // whose bytes these are. With 100 peer bytes out of 400 used, the hint says 25%.
        if (source.colourIndex >= 0)
            peerBytes += source.bytes;
    }
    if (chunks <= 0)
        return noChunksText;
    const auto percent = usedBytes < 1 ? 0 : juce::roundToInt ((double) peerBytes * 100.0 / (double) usedBytes);
    return juce::String (chunks) + juce::String::fromUTF8 (" chunks \xc2\xb7 ") + juce::String (percent) + "% from peers.";
}

juce::String sourceDetail (const CacheTab::SourceUsage& source)
{
    juce::StringArray parts;
    if (source.audioBytes > 0)
        parts.add ("audio " + formatBytes (source.audioBytes));
    if (source.midiBytes > 0)
        parts.add ("MIDI " + formatBytes (source.midiBytes));
    if (source.fileBytes > 0)
        parts.add ("file " + formatBytes (source.fileBytes));
    // Chunks without any byte split get a placeholder mark; a source with neither gets an empty
    // string, which makes paintCachedChunks skip the detail line.
    if (parts.isEmpty())
        return source.chunks > 0 ? juce::String::fromUTF8 ("\xe2\x80\x94") : juce::String();
    return parts.joinIntoString (juce::String::fromUTF8 ("  \xc2\xb7  "));
}

int cachedChunksRowHeight (int sourceCount)
{
    // Two sources need 52 * 2 + 16 = 120 and get the minimum of 124; three get 172. The height
    // depends on the source count alone, which is why setCacheStats compares only the counts.
    return juce::jmax (124, 52 * sourceCount + 16);
}

int sourceBandHeight (int rowHeight, int sourceCount)
{
    // Returns 0 for no sources before the division. With the heights from cachedChunksRowHeight,
    // one source (124) and three (172 / 3 = 57) are capped at 56 and five (276 / 5) get 55, so the
    // bands fit in the box.
    return sourceCount < 1 ? 0 : juce::jlimit (40, 56, rowHeight / sourceCount);
}

// Places buttons left to right and wraps them like text. At width 300, three items 100 wide, the
// last being the reset, go to x 0, x 108 and, because 216 + 24 + 100 exceeds 300, to x 0 on the
// line at y 40; the height is then 72.
ButtonFlow flowButtons (const std::vector<FlowItem>& items, int width)
{
    ButtonFlow flow;
    auto x = 0, line = 0;
    for (const auto& item : items)
    {
        // The extra gap sets the reset apart from its neighbour. It is added before the fit test,
        // so it counts towards the width, and it is dropped when the button wraps to a new line.
        if (item.isReset && x > 0)
            x += 24;
        if (x > 0 && x + item.idealWidth > width)
        {
            x = 0;
            line += flowLineHeight;
        }
        flow.places.emplace_back (x, line, item.idealWidth, buttonHeight);
        x += item.idealWidth + 8;
    }
    flow.height = line + buttonHeight;
    return flow;
}

juce::String shortenPath (const juce::String& path, float availableWidth, const std::function<float (const juce::String&)>& widthOf)
{
    if (path.isEmpty() || widthOf (path) <= availableWidth)
        return path;
    const auto length = path.length();
    if (length < 5)
        return path;
    const auto head = path.substring (0, 3) + juce::String::fromUTF8 ("\xe2\x80\xa6");
    // Tries tails from longest to shortest, so the first that fits keeps the most of the path's
    // end. At the tightest, "C:/Audio/Cache" becomes "C:/", the mark and "Cache"; that form is
    // returned even if it is still too wide.
    for (int k = length; k >= 5; --k)
    {
        const auto candidate = head + path.substring (length - k);
        if (widthOf (candidate) <= availableWidth)
            return candidate;
    }
    return head + path.substring (length - 5);
}

CacheTab::PathLabel::PathLabel()
{
    setInterceptsMouseClicks (false, false);
}

void CacheTab::PathLabel::setPalette (const tokens::Palette* newPalette)
{
    palette = newPalette;
    repaint();
}

void CacheTab::PathLabel::setPath (const juce::String& newPath, bool isUnhealthy)
{
    path = newPath;
    unhealthy = isUnhealthy;
    repaint();
}

void CacheTab::PathLabel::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto edge = p[unhealthy ? tokens::colour::danger : tokens::colour::border];
    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
    g.setColour (edge);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 5.0f, 1.0f);

    const auto font = valueFont();
    const auto width = juce::jmax (0, getWidth() - 20);
    const auto shown = shortenPath (path, (float) width, [&font] (const juce::String& text) { return font.getStringWidthFloat (text); });
    g.setColour (p[unhealthy ? tokens::colour::danger : tokens::colour::textSecondary]);
    g.setFont (font);
    g.drawText (shown, 10, 0, width, getHeight(), juce::Justification::centredLeft, true);
}

CacheTab::CacheTab()
{
    maxSize.setRange (50.0f, 2000.0f, "MB");
    maxSize.setValue (2000.0f);
    // Each report re-budgets every peer store, so a drag is shown live and committed once it ends.
    maxSize.onCommit = [this] (float value) { commitMaxSize (value); };
    usageBar.setUsage (0.0f, "0 B / 2 GB");

    struct ButtonSpec
    {
        widgets::GKButton& button;
        const char* caption;
        int variant;
        std::function<void()> CacheTab::*callback;
        juce::Component& group;
    };
    // Order matters for the export and recovery groups: resized() stacks their children in the
    // order they are added from this table. A new button must also be listed in buttons(), or it
    // gets no palette.
    const ButtonSpec buttonEntries[] = {
        { changeFolder, "Change\xe2\x80\xa6", widgets::GKButton::secondary, &CacheTab::onChangeFolder, folderButtons },
        { openFolder, "Open folder", widgets::GKButton::secondary, &CacheTab::onOpenFolder, folderButtons },
        { useDefaultFolder, "Use default folder", widgets::GKButton::secondary, &CacheTab::onUseDefaultFolder, folderButtons },
        { reset, "Reset cache", widgets::GKButton::danger, &CacheTab::onResetCache, folderButtons },
        { exportMix, "Export mix", widgets::GKButton::primary, &CacheTab::onExportMix, exportButtons },
        { exportClick, "Export guide click", widgets::GKButton::secondary, &CacheTab::onExportGuideClick, exportButtons },
        { undoReset, "Undo last reset", widgets::GKButton::secondary, &CacheTab::onUndoReset, recoveryButtons },
        { emptyTrash, "Empty trash folder", widgets::GKButton::secondary, &CacheTab::onEmptyTrash, recoveryButtons },
    };
    for (const auto& entry : buttonEntries)
    {
        entry.button.setText (juce::String::fromUTF8 (entry.caption));
        entry.button.setVariant (entry.variant);
        entry.button.setSizeVariant (widgets::GKButton::medium);
        // Captures the member pointer by value because the table is gone once the constructor
        // returns. A callback that was never set makes the click do nothing.
        entry.button.onClick = [this, callback = entry.callback]
        {
            if (const auto& action = this->*callback)
                action();
        };
        entry.group.addAndMakeVisible (entry.button);
    }
    useDefaultFolder.setVisible (false);
    undoReset.setEnabled (false);
    emptyTrash.setEnabled (false);
    chunksArea.setInterceptsMouseClicks (false, false);

    addField ("Maximum cache size", "Each replay overwrites the last take at the same timecode.", &maxSize);
    usageRow = addField ("Current usage", noChunksText, &usageBar);
    folderRow = addField ("Cache folder", defaultFolderHint, &folderLabel);
    folderButtonsRow = addField ({}, {}, &folderButtons);
    chunksRow = addField ("Cached chunks", "Reloaded from disk when this project reopens.", &chunksArea);
    exportRow = addField ("Export mix",
                          "Render the session to a stereo WAV or lossless FLAC (pick the format in the save dialog). Guide click "
                          "renders a metronome that follows the session tempo map.",
                          &exportButtons);
    recoveryRow = addField ("Reset recovery", "Nothing to restore.", &recoveryButtons);
}

std::vector<widgets::GKButton*> CacheTab::buttons()
{
    return { &changeFolder, &openFolder, &useDefaultFolder, &reset, &exportMix, &exportClick, &undoReset, &emptyTrash };
}

void CacheTab::setContentPalette (const tokens::Palette* newPalette)
{
    maxSize.setPalette (newPalette);
    usageBar.setPalette (newPalette);
    folderLabel.setPalette (newPalette);
    for (auto* button : buttons())
        button->setPalette (newPalette);
}

void CacheTab::commitMaxSize (float sliderValue)
{
    // Stored before the callback runs, so that a setCacheStats call reporting this same limit
    // leaves the slider alone. 512 MB is passed on as 536870912 bytes.
    maxMb = megabytesFromSlider (sliderValue);
    if (onMaxSizeChanged)
        onMaxSizeChanged ((std::int64_t) maxMb * bytesPerMb);
}

bool CacheTab::relayoutIf (bool heightChanged)
{
    if (heightChanged)
        resized();
    repaint();
    return heightChanged;
}

bool CacheTab::setCacheStats (std::vector<SourceUsage> newSources, std::int64_t usedBytes, std::int64_t maxBytes)
{
    const auto sourceCountChanged = newSources.size() != sources.size();
    sources = std::move (newSources);

    // Clamped while still 64-bit, since a very large limit would not fit the int. maxMb keeps this
    // figure while the slider shows the nearest value in its range: a limit of 4096 MB is
    // remembered as 4096 and shown as 2000.
    const auto limitMb = (int) juce::jlimit<std::int64_t> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                                           maxBytes / bytesPerMb);
    if (limitMb != maxMb)
    {
        maxMb = limitMb;
        // The user's drag wins until it ends; the limit it commits replaces this one anyway.
        if (! maxSize.isDragging())
            maxSize.setValue (juce::jlimit (50.0f, 2000.0f, (float) limitMb));
    }
    usageBar.setUsage (usageFraction (usedBytes, maxBytes), usageCaption (usedBytes, maxBytes));
    // Done on its own line because the call also sets the text; written inside the || below, it
    // would be skipped whenever the source count had changed.
    const auto hintHeightChanged = Field::setTextReportingHeightChange (usageRow, usageHint (sources, usedBytes));
    return relayoutIf (sourceCountChanged || hintHeightChanged);
}

bool CacheTab::setCacheFolder (const juce::String& path, const juce::String& note, bool unhealthy)
{
    folderLabel.setPath (path, unhealthy);
    return relayoutIf (Field::setTextReportingHeightChange (folderRow, note.isEmpty() ? defaultFolderHint : note));
}

bool CacheTab::setDefaultFolderButtonVisible (bool visible)
{
    if (useDefaultFolder.isVisible() == visible)
        return false;
    useDefaultFolder.setVisible (visible);
    return relayoutIf (true);
}

bool CacheTab::setResetRecovery (bool available, const juce::String& hint)
{
    undoReset.setEnabled (available);
    emptyTrash.setEnabled (available);
    return relayoutIf (Field::setTextReportingHeightChange (recoveryRow, hint));
}

bool CacheTab::setExportState (const juce::String& hint, bool exportEnabled)
{
    exportMix.setEnabled (exportEnabled);
    exportClick.setEnabled (exportEnabled);
    return relayoutIf (Field::setTextReportingHeightChange (exportRow, hint));
}

int CacheTab::folderFlowHeight (int width) const
{
    // resized() needs this height before it can place the row, and then flows the buttons again
    // for their positions. Both must list the same buttons with the same reset flag, or the row
    // would not match its contents.
    std::vector<FlowItem> items;
    for (const auto* button : { &changeFolder, &openFolder, &useDefaultFolder, &reset })
        if (button->isVisible())
            items.push_back ({ button->getIdealWidth(), button == &reset });
    return flowButtons (items, width).height;
}

void CacheTab::resized()
{
    const auto width = getWidth();
    // Rows are stacked first because the code below reads their heights. The export and recovery
    // rows each hold two buttons 40 apart, which take 40 + 32 = 72, so the minimums of 96 and 88
    // leave room even when the text is short.
    stackRows (headerHeight(), [this, width] (const Field& row)
    {
        if (&row == folderButtonsRow)
            return folderFlowHeight (width);
        if (&row == chunksRow)
            return cachedChunksRowHeight ((int) sources.size());
        if (&row == exportRow)
            return juce::jmax (96, row.preferredHeight());
        if (&row == recoveryRow)
            return juce::jmax (88, row.preferredHeight());
        return row.preferredHeight();
    });

    const auto x = Field::controlColumnX;
    const auto column = width - x;
    // From here on positions are relative to the row that holds the control. In a tab narrower
    // than the start of the control column, column is negative and the lower limit of 0 keeps the
    // widths valid.
    maxSize.setBounds (x, 0, juce::jlimit (0, 380, column), 36);
    usageBar.setBounds (x, 0, juce::jlimit (0, 240, column), 28);
    folderLabel.setBounds (x, 0, juce::jlimit (0, 360, column), 28);

    folderButtons.setBounds (0, 0, width, folderButtonsRow->getHeight());
    std::vector<FlowItem> items;
    std::vector<widgets::GKButton*> shown;
    for (auto* button : { &changeFolder, &openFolder, &useDefaultFolder, &reset })
        if (button->isVisible())
        {
            items.push_back ({ button->getIdealWidth(), button == &reset });
            shown.push_back (button);
        }
    const auto flow = flowButtons (items, width);
    for (size_t i = 0; i < shown.size(); ++i)
        shown[i]->setBounds (flow.places[i]);

    chunksArea.setBounds (x, 0, juce::jmax (0, column), chunksRow->getHeight());
    exportButtons.setBounds (x, 0, juce::jmax (0, column), exportRow->getHeight());
    recoveryButtons.setBounds (x, 0, juce::jmax (0, column), recoveryRow->getHeight());
    for (auto* group : { &exportButtons, &recoveryButtons })
    {
        auto y = 0;
        for (auto* child : group->getChildren())
        {
            // The cast is unchecked, so these two groups may hold only GKButton children.
            auto* button = static_cast<widgets::GKButton*> (child);
            button->setBounds (0, y, button->getIdealWidth(), buttonHeight);
            y += 40;
        }
    }
}

void CacheTab::paint (juce::Graphics& g)
{
    TabBase::paint (g);
    if (palette != nullptr && rows.size() >= 5)
        paintCachedChunks (g, *palette);
}

void CacheTab::paintCachedChunks (juce::Graphics& g, const tokens::Palette& p) const
{
    const auto width = getWidth();
    // In the tab's own coordinates, as are the fixed x values below, because the tab and not the
    // row paints this table.
    const juce::Rectangle<int> box (Field::controlColumnX, chunksRow->getY(), width - Field::controlColumnX, chunksRow->getHeight());
    g.setColour (p[tokens::colour::raisedBackground]);
    g.fillRoundedRectangle (box.toFloat(), 5.0f);
    g.setColour (p[tokens::colour::border]);
    g.drawRoundedRectangle (box.toFloat().reduced (0.5f), 5.0f, 1.0f);

    if (sources.empty())
    {
        g.setColour (p[tokens::colour::textMuted]);
        g.setFont (bodyFont());
        g.drawText (noChunksText, box, juce::Justification::centred, true);
        return;
    }

    const auto count = (int) sources.size();
    const auto band = sourceBandHeight (box.getHeight(), count);
    const auto valueHeight = juce::jlimit (0.1f, 10000.0f, valueFont().getHeight() * 0.86f);
    for (int i = 0; i < count; ++i)
    {
        const auto& source = sources[(size_t) i];
        const auto y = box.getY() + i * band;
        if (i > 0)
        {
            g.setColour (p[tokens::colour::border]);
            g.fillRect (252, y, box.getWidth() - 16, 1);
        }
        // A negative index is the local user's row. Peer indices are capped at the last lane
        // colour so that the lookup does not run past the lane colours.
        g.setColour (source.colourIndex < 0 ? p[tokens::colour::textSecondary]
                                            : p[tokens::colour::firstLane + juce::jmin (source.colourIndex, tokens::laneColourCount - 1)]);
        g.fillEllipse (256.0f, (float) y + 11.0f, 8.0f, 8.0f);

        g.setColour (p[tokens::colour::textPrimary]);
        g.setFont (bodyFont());
        // The columns to the right are anchored to the right edge: at width 700 the name spans 274
        // to 526, the chunk count 538 to 616 and the size 628 to 692. A narrow tab still leaves
        // the name 24 pixels.
        g.drawText (source.name, 274, y + 4, juce::jmax (24, width - 448), 22, juce::Justification::centredLeft, true);

        g.setFont (valueFont());
        g.setColour (p[tokens::colour::textMuted]);
        g.drawText (juce::String (source.chunks) + " chunks", width - 162, y + 4, 78, 22, juce::Justification::centredRight, true);
        g.setColour (p[tokens::colour::textSecondary]);
        g.drawText (formatBytes (source.bytes), width - 72, y + 4, 64, 22, juce::Justification::centredRight, true);

        const auto detail = sourceDetail (source);
        if (detail.isNotEmpty())
        {
            g.setColour (p[tokens::colour::textMuted]);
            g.setFont (valueFont().withHeight (valueHeight));
            g.drawText (detail, 274, y + 22, width - 282, band - 24, juce::Justification::centredLeft, true);
        }
    }
}

} // namespace gantrook::rewrite::shell::settings_tabs
