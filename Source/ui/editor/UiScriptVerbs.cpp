/*
 * Keeps a table from verb to handler and runs the handler a parsed command names. Slot verbs sit
 * in the same table, wrapped so that the argument becomes a slot number first.
 */
#include "UiScriptVerbs.h"

namespace gantrook::rewrite
{
void UiScriptVerbs::add (const juce::String& verb, Handler handler)
{
    handlers[verb] = std::move (handler);
}

void UiScriptVerbs::addSlotVerb (const juce::String& verb, SlotHandler handler)
{
    add (verb, [run = std::move (handler)] (const juce::String& argument) -> juce::String {
        if (const auto slot = parseUiScriptSlot (argument))
            return run (*slot);
        return uiScriptReply::badSlot;
    });
}

juce::StringArray UiScriptVerbs::names() const
{
    juce::StringArray list;
    for (const auto& entry : handlers)
        list.add (entry.first);
    return list;
}

juce::String UiScriptVerbs::run (const UiScriptCommand& command) const
{
    // An empty std::function throws when called, so a verb stored with one is answered like an
    // unknown verb.
    const auto found = handlers.find (command.verb);
    if (found == handlers.end() || ! found->second)
        return uiScriptReply::unknownVerb;
    return found->second (command.argument);
}
} // namespace gantrook::rewrite
