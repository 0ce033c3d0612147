/*
 * Wraps a JUCE editor as a child of the host's X11 window and negotiates its size in both
 * directions. create builds the view, attachTo puts it into the parent, and sizes then flow either
 * from the host through adjustSize and setSize, or from the editor through componentMovedOrResized
 * to the host's requestResize. The resizingForHost flag keeps these two directions from feeding
 * each other.
 */
#include "ClapEditorView.h"

#include <cstring>

namespace gantrook::rewrite::clap
{
namespace
{
uint32_t dimension (int pixels) noexcept { return (uint32_t) juce::jmax (0, pixels); }
// The cap of 65536 keeps a huge unsigned size from turning negative as an int.
int pixels (uint32_t dimension) noexcept { return (int) juce::jmin<uint32_t> (dimension, 1u << 16); }
} // namespace

std::unique_ptr<EditorView> EditorView::create (juce::AudioProcessor& processor, const abi::Host& host)
{
    if (! processor.hasEditor())
        return nullptr;

    // JUCE returns the processor's active editor if there is one, so an earlier view must be
    // destroyed before another takes ownership.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return nullptr;

    return std::unique_ptr<EditorView> (new EditorView (std::move (editor), host));
}

EditorView::EditorView (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, const abi::Host& hostToUse)
    : editor (std::move (editorToShow)), host (hostToUse)
{
    // hostGui stays null if the host offers no such extension; the editor then works without
    // reporting its own size changes.
    if (host.getExtension != nullptr)
        hostGui = static_cast<const abi::HostGui*> (host.getExtension (&host, abi::guiExtension));

    editor->addComponentListener (this);
}

EditorView::~EditorView()
{
    editor->removeComponentListener (this);
    // The processor must forget its active editor before the editor is deleted, which happens when
    // the members are destroyed after this body.
    editor->processor.editorBeingDeleted (editor.get());
}

bool EditorView::attachTo (const abi::Window& parent)
{
    if (parent.api == nullptr || std::strcmp (parent.api, abi::windowApiX11) != 0 || parent.x11 == 0)
        return false;

    // Opacity is set before the native window is created, because JUCE chooses the window's
    // transparency from it.
    editor->setOpaque (true);
    editor->addToDesktop (0, reinterpret_cast<void*> (parent.x11));
    editor->setVisible (true);
    return editor->isOnDesktop();
}

void EditorView::setVisible (bool shouldBeVisible)
{
    editor->setVisible (shouldBeVisible);
}

void EditorView::getSize (uint32_t& width, uint32_t& height) const
{
    width = dimension (editor->getWidth());
    height = dimension (editor->getHeight());
}

bool EditorView::canResize() const
{
    return editor->isResizable();
}

bool EditorView::getResizeHints (abi::GuiResizeHints& hints) const
{
    const auto* constrainer = editor->getConstrainer();
    const auto aspectRatio = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;

    hints.canResizeHorizontally = editor->isResizable();
    hints.canResizeVertically = editor->isResizable();
    hints.preserveAspectRatio = aspectRatio > 0.0;
    // The ratio goes out as whole numbers over 1000: 1.5 becomes 1500 to 1000. Without a fixed
    // ratio both are 0.
    hints.aspectRatioWidth = aspectRatio > 0.0 ? (uint32_t) juce::roundToInt (aspectRatio * 1000.0) : 0;
    hints.aspectRatioHeight = aspectRatio > 0.0 ? 1000 : 0;
    return true;
}

void EditorView::adjustSize (uint32_t& width, uint32_t& height) const
{
    auto bounds = juce::Rectangle<int> (pixels (width), pixels (height));

    if (auto* constrainer = editor->getConstrainer())
    {
        const auto current = editor->getBounds();
        // Only the bottom and right edges count as dragged, so the constrainer changes the size
        // and leaves the origin in place.
        constrainer->checkBounds (bounds, current.withZeroOrigin(), {}, false, false, true, true);
    }

    width = dimension (bounds.getWidth());
    height = dimension (bounds.getHeight());
}

bool EditorView::setSize (uint32_t width, uint32_t height)
{
    // An editor of fixed size accepts only the size it already has.
    if (! editor->isResizable())
        return dimension (editor->getWidth()) == width && dimension (editor->getHeight()) == height;

    // JUCE calls the listener from within setSize; without the flag the host's own resize would
    // come back to it as a new request.
    const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
    editor->setSize (pixels (width), pixels (height));
    return true;
}

void EditorView::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || resizingForHost || hostGui == nullptr || hostGui->requestResize == nullptr)
        return;

    hostGui->requestResize (&host, dimension (editor->getWidth()), dimension (editor->getHeight()));
}
} // namespace gantrook::rewrite::clap
