#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace gantrook::rewrite::clap
{
/** The processor's editor embedded in a host window through X11. Sizes are the
    editor's own pixels; the host hears of every size the editor gives itself.
    Main thread only. */
class EditorView final : private juce::ComponentListener
{
public:
    /** Nothing when the processor makes no editor. */
    static std::unique_ptr<EditorView> create (juce::AudioProcessor& processor, const abi::Host& host);

    ~EditorView() override;

    EditorView (const EditorView&) = delete;
    EditorView& operator= (const EditorView&) = delete;

    bool attachTo (const abi::Window& parent);
    void setVisible (bool shouldBeVisible);

    void getSize (uint32_t& width, uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (abi::GuiResizeHints& hints) const;
    void adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);

    juce::AudioProcessorEditor& component() const noexcept { return *editor; }

private:
    EditorView (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, const abi::Host& host);

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const abi::Host& host;
    const abi::HostGui* hostGui = nullptr;
    bool resizingForHost = false;
};
} // namespace gantrook::rewrite::clap
