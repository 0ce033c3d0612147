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

/** A straight stroke through the middle of a lane from one beat to another. */
std::vector<shell::AnnotationPoint> straightStroke (const shell::LaneSpec& lane, float fromBeat, float toBeat)
{
    constexpr int pointCount = 8;
    std::vector<shell::AnnotationPoint> points;
    for (int i = 0; i < pointCount; ++i)
    {
        shell::AnnotationPoint point;
        point.beat = fromBeat + (toBeat - fromBeat) * (float) i / (float) (pointCount - 1);
        point.lanePeer = lane.peer;
        point.stream = lane.sub;
        point.kind = (std::uint8_t) (lane.kind & 0xff);
        point.y = 0.5f;
        points.push_back (point);
    }
    return points;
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

void PluginEditor::addAnnotationScriptVerbs()
{
    // The header's pen: with an argument it is pressed when the overlay is not yet as asked.
    scriptVerbs.add ("pen", [this] (const juce::String& argument) {
        if (argument.isNotEmpty() && parseUiScriptSwitch (argument) != annotations().isVisible())
        {
            if (! header.annotateButton().isEnabled())
                return juce::String ("err pen-unavailable");
            toggleAnnotations();
        }
        return "ok pen=" + juce::String (annotations().isVisible() ? "on" : "off");
    });
    // "annotate <peer> <from beat> <to beat>": a stroke drawn across the peer's lane (0 one's own).
    scriptVerbs.add ("annotate", [this] (const juce::String& argument) {
        juce::StringArray words;
        words.addTokens (argument, " ", {});
        words.removeEmptyStrings();
        if (words.size() != 3 || ! words[0].containsOnly ("0123456789"))
            return juce::String ("err need-peer-and-two-beats");
        if (! annotations().isVisible())
            return juce::String ("err pen-off");
        const auto* lane = activeBody.playlist().firstLaneOfPeer ((std::uint32_t) words[0].getIntValue());
        if (lane == nullptr)
            return juce::String ("err no-lane");
        const auto id = annotations().addOwnStroke (straightStroke (lane->getSpec(), words[1].getFloatValue(), words[2].getFloatValue()));
        return "ok stroke=" + juce::String ((juce::int64) id);
    });
    // Every stroke shown, oldest first, as author (0 one's own, else the peer slot) @ the peer of its lane.
    scriptVerbs.add ("annotations", [this] (const juce::String&) {
        const auto& strokes = annotations().strokeList().strokes();
        juce::String reply ("ok strokes=" + juce::String ((int) strokes.size()));
        for (const auto& stroke : strokes)
            reply << " " << stroke.author << "@" << (stroke.points.empty() ? 0 : (int) stroke.points.front().lanePeer);
        return reply;
    });
}

shell::AnnotationOverlay& PluginEditor::annotations() noexcept
{
    return activeBody.playlist().annotations();
}

} // namespace gantrook::rewrite
