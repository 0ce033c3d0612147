#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace gantrook::rewrite::engine
{
/** A session description as exchanged outside the data channel: its type word
    ("offer" or "answer") and its SDP text. An empty SDP marks a blob that was refused. */
struct SignalBlob
{
    juce::String type;
    juce::String sdp;

    static constexpr size_t maxTextBytes = 131072;
    static constexpr size_t maxSdpBytes = 65536;
    static constexpr size_t maxCandidateBytes = 4096;
};
} // namespace gantrook::rewrite::engine

namespace gantrook::rewrite
{
/** One line of standard Base64 (with padding) of the type, "|" and the SDP, as UTF-8. */
juce::String encodeSignalBlob (const juce::String& type, const juce::String& sdp);

/** Reads a pasted or received blob; white space at its ends is ignored. Anything that
    is not one strict Base64 text of at most SignalBlob::maxTextBytes, holding well-formed
    UTF-8 without NUL, a "|" and an SDP of 1 to SignalBlob::maxSdpBytes bytes, decodes to
    an empty type and SDP. The type word is not checked. */
engine::SignalBlob decodeSignalBlob (const juce::String& text);

/** A session description from a peer: non-empty and at most SignalBlob::maxSdpBytes of UTF-8. */
bool isAcceptableInboundSdp (const juce::String& sdp);

/** An ICE candidate line from a peer: non-empty and at most SignalBlob::maxCandidateBytes of UTF-8. */
bool isAcceptableInboundCandidate (const juce::String& candidate);
} // namespace gantrook::rewrite
