#pragma once

#include "UiScriptCommand.h"

#include <functional>
#include <map>

namespace gantrook::rewrite
{
/** The verbs the UI script channel understands, each with the handler that stands for a user
    action or reports what the editor shows. Every flow of the editor adds its own verbs from its
    own file, so the table grows with the flows. Message thread only. */
class UiScriptVerbs
{
public:
    /** Gets the command's argument, returns the reply ("ok ..." or "err <reason>"). */
    using Handler = std::function<juce::String (const juce::String& argument)>;
    /** Gets the slot 1..5 a verb's argument names. */
    using SlotHandler = std::function<juce::String (int slot)>;

    /** Adds a verb, replacing a handler of the same name. */
    void add (const juce::String& verb, Handler handler);
    /** Adds a verb whose argument names a peer slot; an argument naming none answers
        uiScriptReply::badSlot before the handler can run. */
    void addSlotVerb (const juce::String& verb, SlotHandler handler);

    bool contains (const juce::String& verb) const { return handlers.count (verb) > 0; }
    juce::StringArray names() const;

    /** The handler's reply, or uiScriptReply::unknownVerb. Exact, case-sensitive verb match. */
    juce::String run (const UiScriptCommand& command) const;

private:
    std::map<juce::String, Handler> handlers;
};
} // namespace gantrook::rewrite
