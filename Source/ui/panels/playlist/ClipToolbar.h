#pragma once

#include <ui/shell/Region.h>

#include <functional>
#include <vector>

namespace gantrook::rewrite::shell
{
/** The small bar of text buttons floating above the selected clip: audition, restore an older
    take, pin, delete. The playlist view places it, asks the editor for its state and wires its
    actions; the bar itself only draws, tracks the hovered button and runs a pressed, enabled one. */
class ClipToolbar : public Region
{
public:
    static constexpr int height = 26;

    struct State
    {
        bool canAudition = false;
        bool auditioning = false; // the first button reads "Stop"
        bool canRestore = false;
        bool canPin = false;
        bool pinned = false;      // the third button reads "Unpin"
        bool canDelete = false;
    };

    /** The buttons, left to right. */
    enum ButtonIndex { auditionButton = 0, restoreButton, pinButton, deleteButton };

    struct Button
    {
        juce::String label;
        bool enabled = false;
        bool danger = false;
        int width = 0;
        const std::function<void()>* action = nullptr; // one of the four actions below
    };

    ClipToolbar();

    /** Rebuilds the buttons from the state and repaints. */
    void setState (const State& newState);
    const State& getState() const noexcept { return state; }

    /** The buttons' widths, a 1 px separator between neighbours and a 1 px border at each end. */
    int preferredWidth() const;

    /** The button under a point, or -1 (separators and the border belong to none). */
    int buttonAt (juce::Point<int> point) const;

    /** Runs the button as a press does; false when it is disabled and nothing ran. */
    bool press (int index);

    const std::vector<Button>& buttons() const noexcept { return buttonList; }
    int hoveredButton() const noexcept { return hovered; }

    std::function<void()> onAudition;
    std::function<void()> onRestore;
    std::function<void()> onPin;
    std::function<void()> onDelete;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    void rebuildButtons();

    State state;
    std::vector<Button> buttonList;
    int hovered = -1;
};

} // namespace gantrook::rewrite::shell
