#pragma once

#include "TabBase.h"

#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKSliderField.h>
#include <ui/widgets/GKToggle.h>

#include <array>
#include <functional>
#include <optional>

namespace gantrook::rewrite::shell::settings_tabs
{
/** The Display tab: four switches with hints, the UI scale, and the session tempo section (whose
    captured tempo map is the truth, whether this DAW follows it, the map itself and forgetting
    it). It lays out and paints its own rows from a fixed table. */
class SyncTab : public TabBase
{
public:
    /** What the editor hands in about the session tempo. */
    struct TempoState
    {
        juce::String statusText;
        juce::StringArray mapLines;
        juce::StringArray authorityChoices;
        int authorityIndex = 0;
        bool authorityEditable = true;
        bool applyToDaw = false;
        juce::String applyHint;
        bool clearEnabled = false;
    };

    enum SwitchRow { reduceMotionRow = 0, streamerModeRow = 1, joinApprovalRow = 2, lanDiscoveryRow = 3 };

    SyncTab();

    juce::String getTitle() const override { return "Display"; }
    juce::String getSubtitle() const override { return "Motion, coverage, safety, UI scale, and session tempo."; }
    void setContentPalette (const tokens::Palette* newPalette) override;

    /** Updates only what changed; relays the tab when a text that takes height changed. */
    void setTempoState (const TempoState& state);
    /** Sets a switch without animation; nothing is reported. */
    void setSwitch (SwitchRow row, bool on);
    /** While streamer mode forces it, join approval cannot be switched off. */
    void setRequireJoinApprovalLocked (bool locked);
    /** The scale in percent, limited to 75..175; nothing is reported. */
    void setUiScale (int percent);
    /** Hands the reduce-motion flag to every switch of the tab. */
    void setSwitchesReduceMotion (bool reduce);

    /** The four switches' new states, by row. */
    std::function<void (SwitchRow, bool)> onSwitchChanged;
    /** The scale in percent, once a drag ends and once per key or wheel step. */
    std::function<void (int)> onUiScaleChanged;
    std::function<void (int)> onTempoSourceChanged;
    std::function<void (bool)> onApplySessionTempoChanged;
    std::function<void()> onClearCapturedTempo;

    widgets::GKToggle& getSwitch (SwitchRow row) noexcept { return switches[(size_t) row]; }
    widgets::GKSliderField& getUiScaleSlider() noexcept { return uiScale; }
    juce::ComboBox& getAuthorityChoice() noexcept { return authority; }
    widgets::GKToggle& getApplySwitch() noexcept { return applySwitch; }
    widgets::GKButton& getClearButton() noexcept { return clearButton; }
    int getAuthorityIndex() const noexcept { return authorityIndex; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void authorityChosen();

    std::array<widgets::GKToggle, 4> switches;
    widgets::GKSliderField uiScale;
    juce::ComboBox authority;
    widgets::GKToggle applySwitch;
    widgets::GKButton clearButton;

    juce::StringArray authorityChoices;
    int authorityIndex = 0;
    bool authorityEditable = true;
    juce::String statusText = "No session tempo captured yet.";
    juce::StringArray mapLines;
    juce::String applyHint;
    bool clearEnabled = false;
};

/** Where everything of the Display tab goes at a width; none below 60 px. */
struct DisplayLayout
{
    struct Row
    {
        int y, height, labelHeight, hintHeight, textWidth, switchY;
    };
    std::array<Row, 5> rows;
    int sectionTop;     // t: the bottom of the UI scale row
    int mapLinesHeight; // L
    int authorityHintHeight, applyHintHeight, forgetHintHeight;
    int comboY, applyY, capturedY, clearY;
    int contentHeight;
};
std::optional<DisplayLayout> displayLayout (int width, int header, int mapLineCount, const juce::String& applyHint,
                                            bool authorityEditable);

/** The authority hint for an editable and a read-only choice. */
juce::String authorityHint (bool editable);

/** The position an authority index selects: the first for a negative index or fewer than two
    choices, else at most the last. */
int clampedAuthorityIndex (int index, int choiceCount);

} // namespace gantrook::rewrite::shell::settings_tabs
