#pragma once

#include "TabBase.h"

#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKSliderField.h>
#include <ui/widgets/GKUsageBar.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace gantrook::rewrite::shell::settings_tabs
{
/** The cache tab: the size limit, how much is used, where the cache lives, how the cached chunks
    split by source and kind, the reset with its recovery, and the two exports. It shows and
    reports; the editor acts. */
class CacheTab : public TabBase
{
public:
    /** The cached chunks of one source: the instance itself (negative colour index) or a peer. */
    struct SourceUsage
    {
        juce::String name;
        int colourIndex = -1;
        int chunks = 0;
        std::int64_t bytes = 0, audioBytes = 0, midiBytes = 0, fileBytes = 0;

        bool operator== (const SourceUsage& other) const;
    };

    /** The cache folder, drawn in the danger colour when it cannot be used; the middle of a path
        too long for the label gives way. */
    class PathLabel : public juce::Component
    {
    public:
        PathLabel();
        void setPalette (const tokens::Palette* newPalette);
        void setPath (const juce::String& newPath, bool isUnhealthy);
        const juce::String& getPath() const noexcept { return path; }
        bool isUnhealthy() const noexcept { return unhealthy; }
        void paint (juce::Graphics& g) override;

    private:
        const tokens::Palette* palette = nullptr;
        juce::String path;
        bool unhealthy = false;
    };

    CacheTab();

    juce::String getTitle() const override { return "Cache"; }
    juce::String getSubtitle() const override { return "Local cache of captured and received chunks."; }
    void setContentPalette (const tokens::Palette* newPalette) override;

    /** The editor's figures: the sources in its order, the bytes used and the limit in bytes.
        Returns whether the tab was laid out again. */
    bool setCacheStats (std::vector<SourceUsage> newSources, std::int64_t usedBytes, std::int64_t maxBytes);
    /** The folder and the folder row's hint (the default hint when the note is empty). Each setter
        below returns whether the tab was laid out again. */
    bool setCacheFolder (const juce::String& path, const juce::String& note, bool unhealthy);
    bool setDefaultFolderButtonVisible (bool visible);
    /** Undo and empty-trash are offered together, after a reset. */
    bool setResetRecovery (bool available, const juce::String& hint);
    bool setExportState (const juce::String& hint, bool exportEnabled);

    /** The limit in bytes, reported once when a drag ends and once per key or wheel step. */
    std::function<void (std::int64_t)> onMaxSizeChanged;
    std::function<void()> onChangeFolder, onOpenFolder, onUseDefaultFolder, onResetCache, onExportMix, onExportGuideClick,
        onUndoReset, onEmptyTrash;

    int getMaxMb() const noexcept { return maxMb; }
    const std::vector<SourceUsage>& getSources() const noexcept { return sources; }
    widgets::GKSliderField& getMaxSizeSlider() noexcept { return maxSize; }
    const widgets::GKUsageBar& getUsageBar() const noexcept { return usageBar; }
    const PathLabel& getFolderLabel() const noexcept { return folderLabel; }
    Field* getUsageRow() const noexcept { return usageRow; }
    Field* getFolderButtonsRow() const noexcept { return folderButtonsRow; }
    Field* getCachedChunksRow() const noexcept { return chunksRow; }
    Field* getExportRow() const noexcept { return exportRow; }
    Field* getRecoveryRow() const noexcept { return recoveryRow; }
    /** The buttons in the order of the rows: change, open, use default, reset, export mix, export
        click, undo, empty trash. */
    std::vector<widgets::GKButton*> buttons();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void commitMaxSize (float sliderValue);
    bool relayoutIf (bool heightChanged);
    int folderFlowHeight (int width) const;
    void paintCachedChunks (juce::Graphics& g, const tokens::Palette& p) const;

    widgets::GKSliderField maxSize;
    int maxMb = -1;
    widgets::GKUsageBar usageBar;
    PathLabel folderLabel;
    widgets::GKButton changeFolder, openFolder, useDefaultFolder, reset, exportMix, exportClick, undoReset, emptyTrash;
    juce::Component folderButtons, chunksArea, exportButtons, recoveryButtons;
    Field* usageRow = nullptr;
    Field* folderRow = nullptr;
    Field* folderButtonsRow = nullptr;
    Field* chunksRow = nullptr;
    Field* exportRow = nullptr;
    Field* recoveryRow = nullptr;
    std::vector<SourceUsage> sources;
};

/** The whole megabytes of a slider value, halves going to the even neighbour (99.5 and 100.5 both
    give 100). */
int megabytesFromSlider (float value);

/** "<used> / <limit>", each through formatBytes. */
juce::String usageCaption (std::int64_t usedBytes, std::int64_t maxBytes);

/** The used share of the limit, 0..1; 0 without a limit. */
float usageFraction (std::int64_t usedBytes, std::int64_t maxBytes);

/** "42 chunks · 37% from peers." or "No cached chunks yet.". */
juce::String usageHint (const std::vector<CacheTab::SourceUsage>& sources, std::int64_t usedBytes);

/** A source's split by kind ("audio 1.2 MB  ·  MIDI 3.0 KB"), "—" when it has chunks of no known
    kind, empty when it has nothing. */
juce::String sourceDetail (const CacheTab::SourceUsage& source);

/** The height of the cached-chunks row for this many sources, and of one source's band in it. */
int cachedChunksRowHeight (int sourceCount);
int sourceBandHeight (int rowHeight, int sourceCount);

/** Where the folder buttons go in a flow of a given width: left to right, a new line of 40 px
    when one does not fit, the reset button set 24 px apart from the others. */
struct ButtonFlow
{
    std::vector<juce::Rectangle<int>> places;
    int height = 0;
};
struct FlowItem
{
    int idealWidth = 0;
    bool isReset = false;
};
ButtonFlow flowButtons (const std::vector<FlowItem>& items, int width);

/** A path shortened for a width: the first three characters, "…" and as much of the end as fits,
    never fewer than five end characters; unchanged when it fits or has fewer than five characters. */
juce::String shortenPath (const juce::String& path, float availableWidth, const std::function<float (const juce::String&)>& widthOf);

} // namespace gantrook::rewrite::shell::settings_tabs
