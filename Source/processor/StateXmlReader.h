#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace gantrook::rewrite
{
/** A document read from saved host state, or why it was refused. */
struct StateXmlResult
{
    std::unique_ptr<juce::XmlElement> document;
    juce::String refusal;  // empty when document is set
};

/** The most elements one element may nest, attributes one element may carry, and children one
    element may hold: far above what the saved state ever writes, low enough that no input makes
    the reader's work grow faster than its size. */
inline constexpr int maxStateXmlDepth = 32;
inline constexpr int maxStateXmlAttributes = 96;
inline constexpr int maxStateXmlChildren = 65536;

/** Reads the subset of XML that saved host state is written in: an optional declaration,
    comments and processing instructions, one root element with attributes (double or single
    quoted, with the five named entities and numeric character references), nested elements,
    text and character data (both ignored). Refuses, with a reason, anything else: invalid
    UTF-8, document type declarations, unknown entities, references to NUL, surrogates or values
    beyond Unicode, duplicate attributes, mismatched or missing end tags, and the limits above. Work and
    memory stay proportional to the input whatever it holds. */
StateXmlResult readStateXml (const char* text, size_t length);
} // namespace gantrook::rewrite
