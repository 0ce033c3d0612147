#pragma once

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKIconButton.h>

#include <functional>
#include <memory>

namespace gantrook::rewrite::shell
{
/** The popover describing one take of one chunk: what is stored for the range, why a preview cannot
    run, and four actions (restore the previous take, play or stop a preview, pin, ask the peer to
    send it again). It lies over the whole editor, its box near the clicked point and joined to it
    by a thin line; the editor builds its details and carries the actions out. */
class CellInspect : public Region
{
public:
    static constexpr int boxWidth = 360;
    static constexpr int boxHeight = 314;

    struct Details
    {
        bool hasTake = false;
        juce::String format;          // "192 kbps Opus", "Silence marker", "MIDI events", ...
        std::int32_t sizeBytes = 0;
        std::int32_t count = 0;       // Opus frames or MIDI events
        double startBeat = 0.0;
        double endBeat = 0.0;
        juce::String storedId;        // the content hash's first 8 hex digits
        std::int32_t takeCount = 0;
        bool pinned = false;
        bool canPlay = false;
        bool playing = false;
        bool canReRequest = false;
        juce::String problemTitle;
        juce::String problemHint;
        juce::String unit = "frames";

        /** Sets the problem texts from a preview status: 0 none, 1 not cached, 2 deleted, 3 MIDI, 4 failed. */
        void setPreviewProblem (int status);
        /** The first 8 of the 16 lowercase hexadecimal digits of a content hash. */
        static juce::String storedIdFor (std::uint64_t contentHash);
    };

    /** Which buttons act and what two of them read. */
    struct ButtonStates
    {
        bool restore = false;
        bool pin = false;
        juce::String pinLabel;
        bool play = false;
        juce::String playLabel;
        bool reRequest = false;
    };

    CellInspect();

    void showFor (juce::Point<int> anchor, const juce::String& laneName, int laneId, int cellNumber, float startBeat, float endBeat, Details details);
    /** Replaces the details while shown; dropped while hidden. */
    void setDetails (Details details);
    const Details& details() const noexcept { return shown; }

    /** The box's top-left for an anchor in an inspector of this size. */
    static juce::Point<int> boxPosition (juce::Point<int> anchor, int width, int height) noexcept;
    static ButtonStates buttonStates (const Details& details);
    static juce::String titleText (const juce::String& laneName, int cellNumber);
    static juce::String subtitleText (float startBeat, float endBeat);
    /** A beat as minutes and seconds at 120 BPM: beat 21 is "0:10.50". */
    static juce::String beatTimeText (float beat);
    static juce::String encodedText (const Details& details);
    static juce::String spanText (const Details& details);

    juce::Rectangle<int> boxBounds() const noexcept;

    std::function<void()> onClose;
    std::function<void()> onRestore;
    std::function<void (bool)> onPin;
    std::function<void (bool)> onPlay;
    std::function<void()> onReRequest;

    widgets::GKIconButton closeButton;
    widgets::GKButton reRequestButton;
    widgets::GKButton playButton;
    widgets::GKButton restoreButton;
    widgets::GKButton pinButton;

    void setPalette (const tokens::Palette* newPalette) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool hitTest (int, int) override { return true; }
    void mouseDown (const juce::MouseEvent& event) override;

private:
    void updateButtons();
    void paintInfoRows (juce::Graphics& g, juce::Rectangle<int> box);

    juce::Point<int> anchor { 480, 408 };
    juce::String laneName;
    int laneId = -1;
    int cellNumber = 0;
    float startBeat = 0.0f;
    float endBeat = 0.0f;
    Details shown;
    std::unique_ptr<juce::Drawable> tick; // the stored take's check mark, made once per palette
};

} // namespace gantrook::rewrite::shell
