#pragma once

#include <juce_core/juce_core.h>

namespace gantrook::rewrite::shell
{
/** What streamer mode shows in place of a share code. The same text for every code, so a viewer
    learns nothing about the code, not even the length of its words. */
juce::String maskPairingCode (const juce::String& code);

/** A typed or pasted code in its canonical form: lower-case words joined by single hyphens, at
    most the last three. The shape is not checked here; the pairing service's check does that. */
juce::String normalizeShareCode (const juce::String& text);

/** How far a typed code is from a whole three-word code. */
enum ShareCodeClass : int
{
    shareCodeEmpty = 0,
    shareCodeIncomplete = 1, // could still become a code by typing more
    shareCodeComplete = 2,
    shareCodeInvalid = 3,
};

/** Classifies a code's text (trimmed and lower-cased first) for the join fields' outline. */
int classifyShareCode (const juce::String& text);

} // namespace gantrook::rewrite::shell
