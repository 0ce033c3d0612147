#pragma once

#include "CellInspectHit.h"
#include "CoverageRules.h"

#include <ui/shell/LaneFacts.h>
#include <ui/shell/Region.h>
#include <ui/widgets/GKBeatRuler.h>
#include <ui/widgets/GKCoverageFlashTape.h>

#include <functional>
#include <vector>

namespace gantrook::rewrite::shell
{
/** Which beats of the session each stream has delivered: a row for the own capture ("You") and one
    per received stream, each a strip of cells that turn on as coverage arrives. Shown either with
    flash tapes, bubbles and a ruler, or as a character tape. */
class CoverageBlock : public Region
{
public:
    /** One stream as the editor hands it: whose store and which stream it is, and how far along. */
    struct StreamItem
    {
        juce::String name;
        int colourIndex = 0;
        float fraction = 0.0f;
        std::int32_t slot = 0;
        std::uint16_t stream = 0;
        std::uint8_t kind = 0;
    };

    struct Row
    {
        juce::String name;
        int colourIndex = -1;          // negative for the own row
        std::int32_t slot = 0;         // the store the row's chunks live in
        std::uint16_t stream = 0;
        std::uint8_t kind = 0;
        std::vector<juce::uint8> cells;
        std::vector<float> levels;
        float coverage = 0.0f;
        int count = 0;                 // covered cells, or applied ranges once ranges were set
        float coveredBeats = 0.0f;
        float playhead = 0.0f;
        bool dim = false;
    };

    static constexpr juce::uint32 updateWindowMs = 250;
    static constexpr int updateRefreshDelayMs = 300;

    CoverageBlock();
    ~CoverageBlock() override;

    void setStreams (const std::vector<StreamItem>& items);
    void setCapturing (bool capturing);
    void setWorkingAlone (bool alone);
    void setSpanBeats (float beats);
    void setStreamCoverage (int index, const BeatRanges& ranges);
    void setStreamPlayhead (int index, float fraction);
    void setStreamProgress (int index, float fraction);
    void setOwnPlayhead (float positionBeats, bool capturing);
    void setLanes (const juce::Array<LaneSpec>& newLanes);
    void setTextView (bool text);
    void setReduceMotion (bool reduce);

    std::function<void (const CellInspectHit&)> onCellInspect;

    const Row& ownRow() const noexcept { return own; }
    const std::vector<Row>& streamRows() const noexcept { return rows; }
    float spanBeats() const noexcept { return span; }
    const juce::String& statusText() const noexcept { return status; }
    bool isTextView() const noexcept { return textView; }
    bool isCapturingMaster() const noexcept { return capturingMaster; }
    bool isWorkingAlone() const noexcept { return workingAlone; }
    int updatesInWindow() const noexcept { return (int) updateTimes.size(); }
    int tapeCount() const noexcept { return tapes.size(); }
    widgets::GKCoverageFlashTape* tape (int index) const noexcept { return tapes[index]; }
    widgets::GKBeatRuler& beatRuler() noexcept { return ruler; }
    /** The one-shot timer of the delayed refresh after new cells arrived. */
    juce::Timer& updateRefreshTimer() noexcept { return refresher; }
    /** The row colour: white without a palette, the primary text colour for the own row. */
    juce::Colour rowColour (int colourIndex) const;

    void setPalette (const tokens::Palette* newPalette) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    class Refresher : public juce::Timer
    {
    public:
        explicit Refresher (CoverageBlock& ownerIn) : owner (ownerIn) {}
        void timerCallback() override;

    private:
        CoverageBlock& owner;
    };

    void rebuildRows (const std::vector<StreamItem>& items);
    void updateFractions (const std::vector<StreamItem>& items);
    void applyFraction (size_t index, float fraction);
    void rebuildTapes();
    void updateTapeAnimation();
    void refreshStatus();
    void pruneUpdateWindow();
    void paintHeader (juce::Graphics& g);
    void paintGraphical (juce::Graphics& g);
    void paintText (juce::Graphics& g);

    Row own;
    std::vector<Row> rows;
    std::vector<BeatRanges> streamRanges;
    juce::Array<LaneSpec> lanes;
    bool capturingMaster = false;
    bool workingAlone = true;
    juce::OwnedArray<widgets::GKCoverageFlashTape> tapes;
    widgets::GKBeatRuler ruler;
    float span = 16.0f;
    juce::String status;
    bool textView = false;
    bool reduceMotion = false;
    bool ownCellsStarted = false;
    bool rowsBuilt = false;
    std::vector<juce::uint32> updateTimes;
    Refresher refresher { *this };
};

} // namespace gantrook::rewrite::shell
