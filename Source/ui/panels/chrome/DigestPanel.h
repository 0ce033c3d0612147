#pragma once

#include <ui/shell/Region.h>
#include <ui/widgets/GKIconButton.h>

#include <functional>

namespace gantrook::rewrite::shell
{
namespace digest
{
/** One row of the card: what changed with one peer while the user was away. */
struct DigestLine
{
    int peerSlot = 0;    // 1..5
    int colourIndex = 0; // the peer's lane colour 0..11; drawn clamped
    juce::String text;   // composed by the editor
    float startBeat = 0.0f;
    float endBeat = 0.0f;
};

/** How the editor names a peer slot when it composes lines. */
struct PeerLabel
{
    juce::String name; // empty: the editor writes "Peer " and the slot number
    int colourIndex = 0;
};

inline constexpr int headerHeight = 30;
inline constexpr int rowHeight = 26;

/** The row under a point of a card w wide holding lineCount rows, or -1. */
int rowAt (juce::Point<int> at, int width, int lineCount);

/** Row i of a card w wide. */
juce::Rectangle<int> rowBounds (int row, int width);

/** The card's height for a number of rows. */
int preferredHeight (int lineCount);
} // namespace digest

/** The "SINCE YOU LEFT" card: one row per change peers made while the user was away, each with
    the peer's colour; a press on a row asks the editor to reveal that range, the close button
    dismisses the card. The editor composes the lines and decides when the card shows. Message
    thread only. */
class DigestPanel : public Region
{
public:
    static constexpr int slideMs = 160;

    DigestPanel();
    ~DigestPanel() override;

    void setLines (const juce::Array<digest::DigestLine>& newLines);
    /** Shows the card at its place, sliding in from the right unless motion is reduced. */
    void showAt (juce::Rectangle<int> target);
    void hide();
    void setReduceMotion (bool shouldReduce) { reduceMotion = shouldReduce; }

    int preferredHeight() const { return digest::preferredHeight (lines.size()); }
    int rowAt (juce::Point<int> at) const { return digest::rowAt (at, getWidth(), lines.size()); }
    int hoveredRow() const noexcept { return hovered; }

    std::function<void (const digest::DigestLine&)> onLineClicked;
    std::function<void()> onClose;

    widgets::GKIconButton& closeButton() noexcept { return close; }

    void setPalette (const tokens::Palette* newPalette) override;
    void resized() override;
    void paint (juce::Graphics& g) override;
    /** A pointer arriving straight over a target lights it at once, before it moves. */
    void mouseEnter (const juce::MouseEvent& event) override { mouseMove (event); }
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    juce::Array<digest::DigestLine> lines;
    int hovered = -1;
    bool reduceMotion = false;
    widgets::GKIconButton close;
};

} // namespace gantrook::rewrite::shell
