#pragma once

#include "LifetimeAnchor.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

namespace gantrook::rewrite
{
/** True once the framework's message manager exists in this process. */
inline bool hasMessageLoop() noexcept
{
    return juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

/** Runs work on the message thread, but only while the anchor's target still lives: without a
    message loop at once on the calling thread, otherwise as one asynchronous call that checks
    the anchor when it runs. The work is destroyed with the call either way. */
template <typename Target>
void postWhileAlive (AnchorHandle<Target> anchor, std::function<void()> work)
{
    if (anchor == nullptr)
        return;

    if (! hasMessageLoop())
    {
        if (anchor->get() != nullptr)
            work();

        return;
    }

    juce::MessageManager::callAsync ([anchor = std::move (anchor), work = std::move (work)] {
        if (anchor->get() != nullptr)
            work();
    });
}
} // namespace gantrook::rewrite
