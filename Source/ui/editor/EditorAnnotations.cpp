// Annotations: the header's pen shows and hides the drawing layer over the playlist; the user's
// own strokes, erasures and clears go to every peer through the processor, and the peers' come
// back through its hook onto the same lanes. The processor limits how many strokes leave per
// second; a stroke it holds back stays on this screen only.
#include "PluginEditor.h"

namespace gantrook::rewrite
{
namespace
{
using AnnotationMsg = engine::WireProtocol::AnnotationMsg;

AnnotationMsg strokeRecord (std::uint8_t action, std::uint32_t strokeId)
{
    AnnotationMsg record;
    record.action = action;
    record.strokeId = strokeId;
    return record;
}
} // namespace

void PluginEditor::installAnnotationHandlers()
{
    auto& overlay = annotations();
    // Ids from the processor stay unique across every editor this instance opens, so that a peer
    // never takes a new stroke for an old one of the same id.
    overlay.nextStrokeId = [this] { return processor.nextAnnotationStrokeId(); };
    overlay.onStrokeFinished = [this] (unsigned strokeId, const std::vector<shell::AnnotationPoint>& points) {
        auto record = strokeRecord (AnnotationMsg::addStroke, strokeId);
        record.points = points;
        processor.broadcastAnnotation (record);
    };
    overlay.onStrokeErased = [this] (unsigned strokeId) { processor.broadcastAnnotation (strokeRecord (AnnotationMsg::removeStroke, strokeId)); };
    overlay.onClearRequested = [this] { processor.clearOwnAnnotations(); };

    header.setOnAnnotate ([this] { toggleAnnotations(); });
    hooks.install (processor.onAnnotation, [this] (int slot, const AnnotationMsg& record) {
        annotations().applyStrokeEdit ((unsigned) slot, record);
    });
}

void PluginEditor::toggleAnnotations()
{
    auto& overlay = annotations();
    const bool on = ! overlay.isVisible();
    overlay.setActive (on);
    header.setAnnotateActive (on);
    repaint();
}

void PluginEditor::refreshAnnotateButton()
{
    header.setAnnotateAvailable (activeBody.isVisible() && activeBody.playlist().isVisible());
}

shell::AnnotationOverlay& PluginEditor::annotations() noexcept
{
    return activeBody.playlist().annotations();
}

} // namespace gantrook::rewrite
