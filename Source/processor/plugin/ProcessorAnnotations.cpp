// Strokes drawn on the playlist, to and from the peers of the session.
#include "PluginProcessor.h"
#include "ProcessorConnectivity.h"

#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
// Zero is never handed out: when the counter yields 0, the loop draws again. The atomic increment
// gives concurrent callers different ids.
uint32_t PluginProcessor::nextAnnotationStrokeId()
{
    auto id = strokeIdCounter.fetch_add (1);
    while (id == 0)
        id = strokeIdCounter.fetch_add (1);
    return id;
}

bool PluginProcessor::broadcastAnnotation (const engine::WireProtocol::AnnotationMsg& message)
{
    return connectivity->broadcastAnnotation (message);
}

// Sends a message that carries only the remove-all action and returns the result of that
// broadcast.
bool PluginProcessor::clearOwnAnnotations()
{
    engine::WireProtocol::AnnotationMsg clear;
    clear.action = engine::WireProtocol::AnnotationMsg::removeAllStrokes;
    return broadcastAnnotation (clear);
}

// With no callback set, the message is dropped, not kept for later.
void ProcessorConnectivityPort::notifyAnnotation (int32_t slot, const engine::WireProtocol::AnnotationMsg& message)
{
    if (processor.onAnnotation != nullptr)
        processor.onAnnotation ((int) slot, message);
}
} // namespace gantrook::rewrite
