/*
 * Walks a component tree depth first and passes the flag to each toggle it meets, ending that
 * branch there.
 */
#include "ReduceMotion.h"

#include "GKToggle.h"

namespace gantrook::rewrite::widgets
{
void setReduceMotion (juce::Component& root, bool shouldReduce)
{
    if (auto* toggle = dynamic_cast<GKToggle*> (&root))
    {
        toggle->setReduceMotion (shouldReduce);
        return;
    }
    for (auto* child : root.getChildren())
        setReduceMotion (*child, shouldReduce);
}

} // namespace gantrook::rewrite::widgets
