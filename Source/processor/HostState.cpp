/*
 * Turns an instance's saved state into the blob a host stores, and back. Saving goes from the
 * state struct to an XML document, then to a blob of magic, length and UTF-8 text; loading runs
 * the other way. The raw text is scanned before it reaches the XML reader, because some malformed
 * input would make the framework's parser loop or run past the end. The document is then read
 * value by value: numbers are mostly clamped, and a bad list entry is dropped without losing the
 * rest. Writer and reader share attribute names and defaults, so both must change together.
 */
#include "HostState.h"

#include "StateXmlReader.h"

#include <base/Utf8.h>
#include <engine/hub/FileNames.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace gantrook::rewrite
{
namespace
{
// Puts the value together byte by byte, so the result depends neither on the alignment of the
// pointer nor on the machine's byte order: 2C 01 00 00 reads as 300. The caller makes sure that
// four bytes are there.
uint32_t readLittleEndian32 (const uint8_t* bytes) noexcept
{
    return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
}

/** The position just past terminator at or after from, or end when it does not occur. */
size_t skipPast (const char* text, size_t from, size_t end, const char* terminator) noexcept
{
    const auto length = std::strlen (terminator);

    for (auto i = from; i + length <= end; ++i)
        if (std::memcmp (text + i, terminator, length) == 0)
            return i + length;

    // One more than end, so that a caller can tell a missing terminator from one whose last byte
    // is the last of the text, where the result is end itself.
    return end + 1;
}

bool startsWith (const char* text, size_t at, size_t end, const char* prefix) noexcept
{
    const auto length = std::strlen (prefix);
    // The length test must come first: it keeps memcmp from reading beyond end when the text stops
    // in the middle of the prefix.
    return at + length <= end && std::memcmp (text + at, prefix, length) == 0;
}

// Follows one open quote at a time, so the other kind of quote mark inside it is plain text:
// a="it's" pairs up, while a="b does not. An empty range pairs up as well.
bool quotesPairUp (const char* text, size_t from, size_t to) noexcept
{
    char quote = 0;

    for (auto i = from; i < to; ++i)
    {
        if (quote != 0 && text[i] == quote)
            quote = 0;
        else if (quote == 0 && (text[i] == '"' || text[i] == '\''))
            quote = text[i];
    }

    return quote == 0;
}

bool isNameStart (char c) noexcept
{
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are let through without being
    // decoded. The cast matters where char is signed, since such a byte would compare as negative
    // there.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (unsigned char) c >= 0x80;
}

/** Comments, character data and processing instructions: passed over whole. */
struct SkippedSection
{
    const char* opening;
    const char* closing;
};

// The result points into a static table, so it stays valid after the call; null means that the
// text at this position is not one of the three sections.
const SkippedSection* skippedSectionAt (const char* text, size_t at, size_t end) noexcept
{
    static constexpr SkippedSection sections[] = { { "<!--", "-->" }, { "<![CDATA[", "]]>" }, { "<?", "?>" } };

    for (const auto& section : sections)
        if (startsWith (text, at, end, section.opening))
            return &section;

    return nullptr;
}

/** Whether every "<" in text[0, end), quoted or not, opens something the framework's parser
    gets through: an element or end tag with a name, a comment, character data, or the
    declaration at the very start. Where that parser disagrees with the scan below about what is
    quoted (an attribute without "=" or without its opening quote), it reads a quoted "<" as
    content, and on a processing instruction or a nameless tag there it loops for ever. */
bool everyOpeningIsParsable (const char* text, size_t end) noexcept
{
    for (size_t i = 0; i < end; ++i)
    {
        if (text[i] != '<')
            continue;

        // A "<" as the very last character gets a zero here, which passes none of the tests below,
        // so the text is refused.
        const auto next = i + 1 < end ? text[i + 1] : '\0';
        // A quoted a="<3" is refused too, since "3" starts no name. States written by
        // encodeStateBlob do not run into this, because the framework writes "<" in an attribute
        // value as a reference.
        const bool parsable = isNameStart (next)
                           || (next == '/' && i + 2 < end && isNameStart (text[i + 2]))
                           || startsWith (text, i, end, "<!--") || startsWith (text, i, end, "<![CDATA[")
                           || (next == '?' && i == 0);
        if (! parsable)
            return false;
    }
    return true;
}

/** Whether every "&" in text[0, end) starts one of the references the framework writes, closed
    by ";". Its parser steps past the end of the text on a character reference left open. */
bool everyReferenceIsClosed (const char* text, size_t end) noexcept
{
    static constexpr const char* named[] = { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" };

    for (size_t i = 0; i < end; ++i)
    {
        if (text[i] != '&')
            continue;

        if (std::any_of (std::begin (named), std::end (named), [&] (const char* name) {
                const auto length = std::strlen (name);
                // The name has to fit before end in full before it is compared, and case is
                // ignored, so "&AMP;" passes as "&amp;" does.
                return i + length <= end && juce::CharPointer_ASCII (text + i).compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) length) == 0;
            }))
            continue;

        // Past the named references only a numeric one is left, so a bare "&" or an unknown name
        // such as "&nbsp;" ends the check here.
        if (i + 1 >= end || text[i + 1] != '#')
            return false;

        const bool hex = i + 2 < end && (text[i + 2] == 'x' || text[i + 2] == 'X');
        auto j = i + (hex ? 3 : 2);
        const auto firstDigit = j;
        // Takes at most eight digits. "&#x1F600;" starts at the third character after "&", reads
        // five hex digits and stops on the ";". With nine digits the loop stops on the ninth,
        // which is not a ";", and the reference is refused, as is "&#;" with none.
        while (j < end && j - firstDigit < 8 && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[j]) >= 0
                                                     : (text[j] >= '0' && text[j] <= '9')))
            ++j;

        if (j == firstDigit || j >= end || text[j] != ';')
            return false;
    }
    return true;
}

/** The nesting scan of the pre-check over text[0, end). */
bool tagsAreSafe (const char* text, size_t end) noexcept
{
    // These two passes look at every character, including those inside quotes, comments and
    // character data, which the scan below steps over. Both have to succeed before the nesting is
    // worth counting.
    if (! everyOpeningIsParsable (text, end) || ! everyReferenceIsClosed (text, end))
        return false;

    uint32_t depth = 0;
    size_t i = 0;

    while (i < end)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        // The framework's parser can loop for ever on a processing instruction anywhere but at
        // the very start, or on one whose quotes do not pair up: only the declaration is taken.
        if (startsWith (text, i, end, "<?") && (i != 0 || ! quotesPairUp (text, i, std::min (end, skipPast (text, i + 2, end, "?>")))))
            return false;

        if (const auto* section = skippedSectionAt (text, i, end))
        {
            // The search starts behind the opening mark, so the two cannot share characters: in
            // "<!-->" the dashes belong to the opening, and the comment counts as unclosed.
            i = skipPast (text, i + std::strlen (section->opening), end, section->closing);

            if (i > end)
                return false;

            continue;
        }

        // Comments and character data have been taken above, so what still starts with "<!" is a
        // declaration such as a DOCTYPE. Moved above that step, this test would refuse every
        // comment.
        if (startsWith (text, i, end, "<!"))
            return false;

        const bool closing = startsWith (text, i, end, "</");

        // An element's name starts with a letter, "_" or ":"; the framework's parser can loop
        // for ever on a tag that does not.
        if (const auto nameStart = i + (closing ? 2 : 1); nameStart >= end || ! isNameStart (text[nameStart]))
            return false;
        // Finds the ">" that really ends the tag. One inside a quoted value does not count: <a
        // b="x>y"> ends at its last character, not after the x.
        char quote = 0;
        auto j = i + 1;

        for (; j < end; ++j)
        {
            if (quote != 0)
            {
                if (text[j] == quote)
                    quote = 0;
            }
            else if (text[j] == '"' || text[j] == '\'')
            {
                quote = text[j];
            }
            else if (text[j] == '>')
            {
                break;
            }
        }

        // The text ran out inside the tag or inside an open quote. Going on would also put the
        // next position beyond end.
        if (j >= end)
            return false;

        // An end tag goes down a level, a start tag up, and a self-closing one leaves the depth
        // alone: <a><b/></a> counts 1, 1, 0. An end tag with nothing open wraps the unsigned depth
        // round to its largest value, which the limit below then refuses.
        if (closing)
            --depth;
        else if (text[j - 1] != '/')
            ++depth;

        if (depth > (uint32_t) maxStateNesting)
            return false;

        i = j + 1;
    }

    // The depth need not be back at 0: this scan bounds the nesting but does not match end tags to
    // their names or ask for a complete document.
    return true;
}
} // namespace

// Cheap tests on size, magic and length come first, and the text is scanned only when they hold. A
// true result says that the text may go to the XML reader, not that it is a valid state.
bool isPlausibleStateBlob (const void* data, size_t size)
{
    // Nine bytes are the least that can hold anything: four of magic, four of length and one of
    // text.
    if (data == nullptr || size < 9 || size > maxStateBlobBytes)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (data);

    if (readLittleEndian32 (bytes) != stateBlobMagic)
        return false;

    const auto length = readLittleEndian32 (bytes + 4);

    // With the top bit set the length would be negative as a signed 32-bit number, so it is
    // refused along with zero.
    if (length == 0 || (length & 0x80000000u) != 0)
        return false;

    // The length in the header may claim more than there is, so the smaller of the two counts: a
    // 58-byte blob that claims 100 is scanned over 50 bytes. Bytes behind the claimed length are
    // ignored. readStateBlob works out its range in the same way, and the two must stay alike, or
    // text would be parsed that was never scanned.
    const auto textBytes = std::min ((size_t) length, size - 8);
    return tagsAreSafe (reinterpret_cast<const char*> (bytes + 8), textBytes);
}

juce::MemoryBlock encodeStateBlob (const juce::XmlElement& document)
{
    const auto text = document.toString (juce::XmlElement::TextFormat().singleLine());
    const auto textBytes = text.getNumBytesAsUTF8();

    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt ((int) stateBlobMagic);
    out.writeInt (0); // the length, written once the size is known
    out.write (text.toRawUTF8(), textBytes);
    out.writeByte (0);
    // The stream grows its block ahead of what has been written; the flush trims the block to the
    // real size, which the length below is taken from.
    out.flush();

    // The 9 is the eight header bytes and the closing zero, neither of which the length counts. A
    // text of 300 bytes gives a blob of 309, and the loop stores 300 as 2C 01 00 00, the order
    // readLittleEndian32 expects.
    const auto length = (uint32_t) (blob.getSize() - 9);
    auto* header = static_cast<uint8_t*> (blob.getData());
    for (int i = 0; i < 4; ++i)
        header[4 + i] = (uint8_t) (length >> (8 * i));

    return blob;
}

DecodedStateBlob readStateBlob (const void* data, size_t size)
{
    // The check has to stay in front of everything else: the header reads and the subtraction of 8
    // below rely on the least size it enforces.
    if (! isPlausibleStateBlob (data, size))
        return { nullptr, "the blob is not a saved state (size, magic, length or tags)" };

    const auto* text = static_cast<const char*> (data) + 8;
    const auto length = (size_t) readLittleEndian32 (static_cast<const uint8_t*> (data) + 4);
    const auto available = std::min (length, size - 8);
    // The text stops at the first zero byte, if there is one, so a length that counts the closing
    // zero gives the same document as one that does not.
    const auto textBytes = (size_t) (std::find (text, text + available, '\0') - text);

    auto read = readStateXml (text, textBytes);
    return { std::move (read.document), read.refusal };
}

std::unique_ptr<juce::XmlElement> decodeStateBlob (const void* data, size_t size)
{
    return readStateBlob (data, size).document;
}

juce::String readStateText (const juce::String& attribute)
{
    // The cut counts characters, not bytes, so it cannot split a multi-byte character, and it
    // bounds the work of the clean-up that follows.
    const auto firstCharacters = attribute.substring (0, 64);
    return sanitizeUtf8 (firstCharacters.toRawUTF8(), firstCharacters.getNumBytesAsUTF8());
}

namespace
{
/** A leading decimal integer (after blanks, with an optional sign), saturating at the type's
    range; 0 when there is none. */
int64_t parseLeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    uint64_t magnitude = 0;
    const uint64_t limit = negative ? (uint64_t) std::numeric_limits<int64_t>::max() + 1 : (uint64_t) std::numeric_limits<int64_t>::max();

    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (limit, magnitude * 10 + (uint64_t) (*p - '0'));

    // The magnitude 2^63 has no positive counterpart in int64_t, so the minimum is returned
    // directly instead of being negated.
    if (negative)
        return magnitude == limit ? std::numeric_limits<int64_t>::min() : -(int64_t) magnitude;

    return (int64_t) magnitude;
}

// The absent value stands in only for a missing attribute. One that is there but empty or not a
// number reads as 0, so a caller that has to refuse such text must refuse 0.
int64_t integerAttribute (const juce::XmlElement& element, const char* name, int64_t absent)
{
    return element.hasAttribute (name) ? parseLeadingInteger (element.getStringAttribute (name)) : absent;
}

int clampedInt (const juce::XmlElement& element, const char* name, int64_t absent, int64_t low, int64_t high)
{
    // The limits are applied in 64 bits and the cast comes last, so a large number cannot wrap
    // into the range: a sendStreamId of 70000 becomes 65535, not 4464. Both limits have to fit an
    // int.
    return (int) juce::jlimit (low, high, integerAttribute (element, name, absent));
}

double finiteDouble (const juce::XmlElement& element, const char* name, double absent)
{
    const auto value = element.getDoubleAttribute (name, absent);
    // NaN and infinity are replaced here because a later clamp does not help with NaN, whose
    // comparisons are all false.
    return std::isfinite (value) ? value : absent;
}

juce::String slotName (const char* prefix, int slot)
{
    return juce::String (prefix) + juce::String (slot);
}

// A missing attribute, text that is not Base64 and an empty result all come back as an empty
// vector, which callers take to mean that there is no record.
std::vector<uint8_t> decodeBase64 (const juce::String& text)
{
    juce::MemoryOutputStream out;
    if (text.isEmpty() || ! juce::Base64::convertFromBase64 (out, text) || out.getDataSize() == 0)
        return {};
    const auto* bytes = static_cast<const uint8_t*> (out.getData());
    return { bytes, bytes + out.getDataSize() };
}

juce::String encodeBase64 (const std::vector<uint8_t>& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size());
}

void writeEditKey (juce::XmlElement& element, const SavedEditKey& key)
{
    element.setAttribute ("peer", (int) key.peer);
    element.setAttribute ("stream", (int) key.stream);
    element.setAttribute ("type", (int) key.type);
    element.setAttribute ("t0", key.t0);
    element.setAttribute ("t1", key.t1);
}

/** An edit key is valid for peer < 6, stream < 65536, type < 3 and 0 <= t0 < t1 < 2^30; an
    absent attribute reads -1, which no valid key has. */
std::optional<SavedEditKey> readEditKey (const juce::XmlElement& element)
{
    const auto peer = integerAttribute (element, "peer", -1);
    const auto stream = integerAttribute (element, "stream", -1);
    const auto type = integerAttribute (element, "type", -1);
    const auto t0 = integerAttribute (element, "t0", -1);
    const auto t1 = integerAttribute (element, "t1", -1);

    // The upper limit is tested on t1 alone, as t0 lies below it. An empty range such as 480 to
    // 480 is refused. The narrowing casts below depend on these tests.
    if (peer < 0 || peer >= 6 || stream < 0 || stream >= 65536 || type < 0 || type >= 3 || t0 < 0 || t0 >= t1 || t1 >= editTickLimit)
        return std::nullopt;

    return SavedEditKey { (uint32_t) peer, (uint32_t) stream, (uint32_t) type, (int32_t) t0, (int32_t) t1 };
}

juce::String readFileName (const juce::XmlElement& element)
{
    const auto name = engine::sanitiseFileName (element.getStringAttribute ("name"));
    // Measured in UTF-8 bytes after the clean-up. A name of 256 bytes or more is not shortened but
    // becomes empty, and readFiles drops an entry with an empty name.
    return name.getNumBytesAsUTF8() < 256 ? name : juce::String();
}

void writeFiles (juce::XmlElement& document, const SavedInstanceState& state)
{
    for (const auto& file : state.fileAttachments)
    {
        auto* child = document.createNewChildElement ("FileAttachment");
        child->setAttribute ("slot", file.slot);
        child->setAttribute ("streamId", file.streamId);
        // Written as text because the framework's integer attribute is an int; integerAttribute
        // reads the number back in 64 bits.
        child->setAttribute ("size", juce::String (file.size));
        child->setAttribute ("hash", juce::String (file.hash));
        child->setAttribute ("name", file.name);
        child->setAttribute ("mine", file.mine ? 1 : 0);
        child->setAttribute ("viaHub", file.viaHub ? 1 : 0);
        child->setAttribute ("seen", file.seen ? 1 : 0);
        if (file.sender.isNotEmpty())
            child->setAttribute ("sender", file.sender);
    }

    for (const auto& file : state.discardedFiles)
    {
        auto* child = document.createNewChildElement ("FileAttachmentDiscarded");
        child->setAttribute ("streamId", file.streamId);
        child->setAttribute ("size", juce::String (file.size));
        child->setAttribute ("hash", juce::String (file.hash));
        child->setAttribute ("name", file.name);
    }

    for (const auto& file : state.withdrawnFiles)
    {
        auto* child = document.createNewChildElement ("FileAttachmentWithdrawn");
        child->setAttribute ("size", juce::String (file.size));
        child->setAttribute ("hash", juce::String (file.hash));
        child->setAttribute ("name", file.name);
    }
}

void readFiles (const juce::XmlElement& document, SavedInstanceState& state)
{
    for (const auto* child : document.getChildWithTagNameIterator ("FileAttachment"))
    {
        SavedFileAttachment file;
        const auto slot = integerAttribute (*child, "slot", 0);
        const auto streamId = integerAttribute (*child, "streamId", 0);
        file.size = integerAttribute (*child, "size", 0);
        file.name = readFileName (*child);

        // Tested on the 64-bit values, before they are narrowed. Slot 0 is allowed here, unlike in
        // the lists that are numbered from 1.
        if (slot < 0 || slot > savedPeerSlots || streamId < 1 || streamId > 65535 || file.size < 1 || file.size > maxSharedFileBytes
            || file.name.isEmpty())
            continue;

        // Comes after the validity test, so bad entries do not use up the limit. Once it is
        // reached, the entries kept are the first valid ones in document order.
        if (state.fileAttachments.size() >= maxSavedFileEntries)
            break;

        file.slot = (int) slot;
        file.streamId = (int) streamId;
        file.hash = integerAttribute (*child, "hash", 0);
        file.viaHub = child->getBoolAttribute ("viaHub", false);
        // Without the attribute, a file in slot 0 counts as this instance's own and one in any
        // other slot does not. A missing "seen" reads as seen.
        file.mine = child->getBoolAttribute ("mine", slot == 0);
        file.seen = child->getBoolAttribute ("seen", true);
        file.sender = readStateText (child->getStringAttribute ("sender"));
        state.fileAttachments.push_back (std::move (file));
    }

    for (const auto* child : document.getChildWithTagNameIterator ("FileAttachmentDiscarded"))
    {
        const auto streamId = integerAttribute (*child, "streamId", 0);
        // The clamp only keeps the cast in range. The test below looks at the unclamped number, so
        // a stream of 70000 is dropped and not kept as 65535.
        const SavedFileRecord file { (int) juce::jlimit<int64_t> (0, 65535, streamId), integerAttribute (*child, "size", 0),
                                     integerAttribute (*child, "hash", 0), readFileName (*child) };

        if (streamId < 1 || streamId > 65535 || file.name.isEmpty() || file.size < 1)
            continue;

        if (state.discardedFiles.size() >= maxSavedFileEntries)
            break;

        state.discardedFiles.push_back (file);
    }

    for (const auto* child : document.getChildWithTagNameIterator ("FileAttachmentWithdrawn"))
    {
        // Withdrawn files are written without a stream, so the first field is a plain 0 and is not
        // tested.
        const SavedFileRecord file { 0, integerAttribute (*child, "size", 0), integerAttribute (*child, "hash", 0), readFileName (*child) };

        if (file.name.isEmpty() || file.size < 1)
            continue;

        if (state.withdrawnFiles.size() >= maxSavedFileEntries)
            break;

        state.withdrawnFiles.push_back (file);
    }
}

void readClipEdits (const juce::XmlElement& document, SavedInstanceState& state)
{
    for (const auto* child : document.getChildIterator())
    {
        if (child->hasTagName ("clipOffset"))
        {
            const auto key = readEditKey (*child);
            const auto ticks = juce::jlimit<int64_t> (-maxClipOffsetTicks, maxClipOffsetTicks, integerAttribute (*child, "ticks", 0));

            // An offset of 0 is no edit, and one that would put the start before 0 is dropped, not
            // shortened: a t0 of 480 with ticks of -500 gives -20. If a key occurs twice, the
            // later valid entry wins.
            if (key && ticks != 0 && key->t0 + ticks >= 0)
                state.clipOffsets[*key] = (int32_t) ticks;
        }
        else if (child->hasTagName ("hiddenRange"))
        {
            // Ranges can be hidden only for peers 1 to 5; an entry for peer 0 is passed over.
            if (const auto key = readEditKey (*child); key && key->peer != 0)
                state.hiddenRanges.insert (*key);
        }
    }
}

void writeTempoAuthority (juce::XmlElement& document, const SavedTempoAuthority& authority)
{
    document.setAttribute ("tempoAuthority", authority.kind);
    document.setAttribute ("tempoAuthPeer", authority.peer);
    document.setAttribute ("tempoAuthName", authority.holderName);
    document.setAttribute ("tempoAutoApply", authority.autoApply ? 1 : 0);
    document.setAttribute ("tempoWarn", authority.warn ? 1 : 0);
    document.setAttribute ("tempoEpoch", juce::String (authority.epoch));
    document.setAttribute ("tempoEpochMine", authority.mine ? 1 : 0);
}

std::optional<SavedTempoAuthority> readTempoAuthority (const juce::XmlElement& document)
{
    // Either attribute is enough to make a record. With neither, the empty result lets the caller
    // tell that nothing was saved from a saved record full of defaults.
    if (! document.hasAttribute ("tempoEpoch") && ! document.hasAttribute ("tempoAuthority"))
        return std::nullopt;

    SavedTempoAuthority authority;
    authority.kind = clampedInt (document, "tempoAuthority", 0, 0, 2);
    authority.peer = (int) std::max<int64_t> (0, std::min<int64_t> (integerAttribute (document, "tempoAuthPeer", 0), std::numeric_limits<int>::max()));
    authority.holderName = readStateText (document.getStringAttribute ("tempoAuthName"));
    authority.autoApply = document.hasAttribute ("tempoAutoApply") && integerAttribute (document, "tempoAutoApply", 0) != 0;
    // The warning is on unless a saved value turns it off, whereas autoApply and mine are off
    // unless a saved value turns them on.
    authority.warn = ! document.hasAttribute ("tempoWarn") || integerAttribute (document, "tempoWarn", 0) != 0;
    authority.epoch = std::max<int64_t> (0, integerAttribute (document, "tempoEpoch", 0));
    authority.mine = document.hasAttribute ("tempoEpochMine") && integerAttribute (document, "tempoEpochMine", 0) != 0;
    return authority;
}

void writeSeenDigests (juce::XmlElement& document, const std::array<SeenDigestTexts, savedPeerSlots>& digests)
{
    for (int slot = 1; slot <= savedPeerSlots; ++slot)
    {
        // Slots are numbered from 1 in the attribute names but from 0 in the array, so
        // peerDigestSeen_1 belongs to element 0. readSeenDigests makes the same shift.
        const auto& digest = digests[(size_t) slot - 1];
        if (digest.seen.isNotEmpty())
            document.setAttribute (slotName ("peerDigestSeen_", slot), digest.seen);
        if (digest.floor.isNotEmpty())
            document.setAttribute (slotName ("peerDigestFloor_", slot), digest.floor);
        if (digest.watermark.isNotEmpty())
            document.setAttribute (slotName ("peerWatermark_", slot), digest.watermark);
    }
}

std::optional<std::array<SeenDigestTexts, savedPeerSlots>> readSeenDigests (const juce::XmlElement& document)
{
    std::array<SeenDigestTexts, savedPeerSlots> digests;
    bool any = false;

    for (int slot = 1; slot <= savedPeerSlots; ++slot)
    {
        // Pairs each name prefix with the member it fills, so one loop body serves all three texts
        // of a slot.
        for (auto [prefix, text] : { std::pair { "peerDigestSeen_", &SeenDigestTexts::seen }, std::pair { "peerDigestFloor_", &SeenDigestTexts::floor },
                                     std::pair { "peerWatermark_", &SeenDigestTexts::watermark } })
        {
            if (document.hasAttribute (slotName (prefix, slot)))
            {
                digests[(size_t) slot - 1].*text = document.getStringAttribute (slotName (prefix, slot));
                any = true;
            }
        }
    }

    // Empty texts are not written, so a set of digests that are all empty comes back as no set at
    // all.
    return any ? std::optional (digests) : std::nullopt;
}

juce::String joinPausedStreams (const std::set<uint16_t>& streams)
{
    juce::StringArray tokens;
    for (const auto stream : streams)
        tokens.add (juce::String (stream));
    return tokens.joinIntoString (",");
}

std::set<uint16_t> readPausedStreams (const juce::String& text)
{
    std::set<uint16_t> streams;

    // Each token is judged alone: "3,abc,70000,12" gives 3 and 12, since abc reads as 0 and 70000
    // is out of range. Repeated numbers fall together in the set.
    for (const auto& token : juce::StringArray::fromTokens (text, ",", {}))
        if (const auto value = parseLeadingInteger (token); value >= 1 && value <= 65535)
            streams.insert ((uint16_t) value);

    return streams;
}
} // namespace

// Many values are left out while they equal their default, such as 4.0 for chunkBeats or 1 for
// selfDryGain. readHostState fills in the same defaults, so changing one there would change what
// states already saved mean.
std::unique_ptr<juce::XmlElement> writeHostState (const SavedInstanceState& state, DeliverableVariant variant)
{
    auto document = std::make_unique<juce::XmlElement> ("Vantrope");
    document->setAttribute ("stateVersion", hostStateVersion);
    document->setAttribute ("displayName", state.displayName);
    document->setAttribute ("projectCacheId", state.projectCacheId);

    if (state.sessionLabel.isNotEmpty())
        document->setAttribute ("sessionLabel", state.sessionLabel);

    for (const auto& peer : state.peers)
    {
        // The reader finds a peer by its name, so a last-seen time without one would never be
        // picked up.
        if (peer.name.isEmpty())
            continue;
        document->setAttribute (slotName ("peerName_", peer.slot), peer.name);
        document->setAttribute (slotName ("peerLastSeen_", peer.slot), juce::String (peer.lastSeenMs));
    }

    document->setAttribute ("instanceRole", state.instanceRole);

    if (! state.hubCaptureMaster)
        document->setAttribute ("hubCaptureMaster", "0");

    if (state.chunkBeats != 4.0)
        document->setAttribute ("chunkBeats", state.chunkBeats);

    // An unset slot and -1 both write nothing, so either one comes back as unset.
    if (state.recvPeerSlot.value_or (-1) >= 0)
    {
        document->setAttribute ("recvPeerSlot", *state.recvPeerSlot);
        document->setAttribute ("recvStreamId", state.recvStreamId);
        document->setAttribute ("recvStreamType", state.recvStreamType);
    }

    if (state.sendStreamName.value_or (juce::String()).isNotEmpty())
        document->setAttribute ("sendStreamName", *state.sendStreamName);

    if (state.hubProjectId.value_or (juce::String()).isNotEmpty())
        document->setAttribute ("hubProjectId", *state.hubProjectId);

    if (variant == DeliverableVariant::audio && state.sendStreamType == streamType::midi)
        document->setAttribute ("sendStreamType", "1");

    if (state.sendStreamId > 0)
        document->setAttribute ("sendStreamId", state.sendStreamId);

    // The first id, 1, is the default and is not written. The cap matches the reader's range, so a
    // counter of 70000 is saved as 65535.
    if (const auto next = state.hubNextSendStreamId.value_or (1); next > 1)
        document->setAttribute ("hubNextSendStreamId", (int) std::min<uint32_t> (next, 65535));

    if (state.sendContributeEnabled)
        document->setAttribute ("sendContributeEnabled", "1");

    if (! state.hubAcceptSpokeCaptures)
        document->setAttribute ("hubAcceptSpokeCaptures", "0");

    if (! state.pausedSpokeStreams.empty())
        document->setAttribute ("spokeStreamCapturePaused", joinPausedStreams (state.pausedSpokeStreams));

    // Lanes count from 0 in these names, unlike the peer and digest names, which count from 1: the
    // first lane is peerOffset_0.
    for (int lane = 0; lane < savedPeerSlots; ++lane)
        if (const auto offset = state.peerOffsets[(size_t) lane].value_or (0.0); offset != 0.0)
            document->setAttribute (slotName ("peerOffset_", lane), offset);

    if (state.selfDryGain != 1.0f)
        document->setAttribute ("selfDryGain", (double) state.selfDryGain);

    if (state.seenDigests)
        writeSeenDigests (*document, *state.seenDigests);

    if (! state.tempoMapRecord.empty())
        document->setAttribute ("tempoMap", encodeBase64 (state.tempoMapRecord));

    if (const auto& authority = state.tempoAuthority; authority && (authority->epoch != 0 || authority->kind != 0 || authority->autoApply))
        writeTempoAuthority (*document, *authority);

    writeFiles (*document, state);

    for (const auto& [key, ticks] : state.clipOffsets)
    {
        auto* child = document->createNewChildElement ("clipOffset");
        writeEditKey (*child, key);
        child->setAttribute ("ticks", ticks);
    }

    for (const auto& key : state.hiddenRanges)
        writeEditKey (*document->createNewChildElement ("hiddenRange"), key);

    // The element is left out when there are no records, because its mere presence sets
    // hasPeerTempo on reading.
    if (! state.peerTempoMapRecords.empty())
    {
        auto* peers = document->createNewChildElement ("TempoPeers");
        for (const auto& [slot, record] : state.peerTempoMapRecords)
        {
            auto* peer = peers->createNewChildElement ("Peer");
            peer->setAttribute ("slot", slot);
            peer->setAttribute ("map", encodeBase64 (record));
        }
    }

    return document;
}

// Gives no state only for a wrong root element or version. Any other missing or bad value falls
// back to a default, is clamped or is dropped, and the rest is still read.
std::optional<SavedInstanceState> readHostState (const juce::XmlElement& document, DeliverableVariant variant)
{
    if (! document.hasTagName ("Vantrope") && ! document.hasTagName ("Gantrook"))
        return std::nullopt;

    // A document without a version counts as version 1. Zero, a negative number or text that is no
    // number is refused, while a version above the current one is read like any other.
    if (integerAttribute (document, "stateVersion", 1) < 1)
        return std::nullopt;

    SavedInstanceState state;
    state.displayName = readStateText (document.getStringAttribute ("displayName"));
    state.projectCacheId = document.getStringAttribute ("projectCacheId");
    state.sessionLabel = readStateText (document.getStringAttribute ("sessionLabel")).trim();

    for (int slot = 1; slot <= savedPeerSlots; ++slot)
        if (const auto name = readStateText (document.getStringAttribute (slotName ("peerName_", slot))); name.isNotEmpty())
            state.peers.push_back ({ slot, name, integerAttribute (document, slotName ("peerLastSeen_", slot).toRawUTF8(), 0) });

    state.instanceRole = clampedInt (document, "instanceRole", role::hub, role::hub, role::playback);
    // The MIDI variant does not take the hub role. As hub is also the default for a missing
    // attribute, this turns both cases into contribute.
    if (variant == DeliverableVariant::midi && state.instanceRole == role::hub)
        state.instanceRole = role::contribute;

    state.hubCaptureMaster = document.getBoolAttribute ("hubCaptureMaster", true);
    // Not-a-number and infinity become 4.0 before the clamp; a finite 100 becomes 8.0.
    state.chunkBeats = juce::jlimit (0.25, 8.0, finiteDouble (document, "chunkBeats", 4.0));

    if (document.hasAttribute ("recvPeerSlot"))
    {
        // Set whenever the attribute exists, even to -1, so the caller can tell a saved "none"
        // from nothing saved.
        state.recvPeerSlot = clampedInt (document, "recvPeerSlot", -1, -1, savedPeerSlots);
        state.recvStreamId = clampedInt (document, "recvStreamId", 0, 0, 65535);
        state.recvStreamType = clampedInt (document, "recvStreamType", 0, 0, 2);
    }

    if (document.hasAttribute ("sendStreamName"))
        state.sendStreamName = readStateText (document.getStringAttribute ("sendStreamName"));

    if (document.hasAttribute ("hubProjectId"))
        state.hubProjectId = document.getStringAttribute ("hubProjectId");

    state.sendStreamType = variant == DeliverableVariant::midi ? streamType::midi : streamType::audio;
    state.sendStreamId = clampedInt (document, "sendStreamId", 0, 0, 65535);

    if (document.hasAttribute ("hubNextSendStreamId"))
        state.hubNextSendStreamId = (uint32_t) clampedInt (document, "hubNextSendStreamId", 1, 1, 65535);

    state.sendContributeEnabled = document.getBoolAttribute ("sendContributeEnabled", false);
    state.hubAcceptSpokeCaptures = document.getBoolAttribute ("hubAcceptSpokeCaptures", true);
    state.pausedSpokeStreams = readPausedStreams (document.getStringAttribute ("spokeStreamCapturePaused"));

    for (int lane = 0; lane < savedPeerSlots; ++lane)
        if (const auto name = slotName ("peerOffset_", lane); document.hasAttribute (name))
            state.peerOffsets[(size_t) lane] = finiteDouble (document, name.toRawUTF8(), 0.0);

    state.selfDryGain = (float) juce::jlimit (0.0, 1.0, finiteDouble (document, "selfDryGain", 1.0));
    state.seenDigests = readSeenDigests (document);
    state.tempoMapRecord = decodeBase64 (document.getStringAttribute ("tempoMap"));
    state.tempoAuthority = readTempoAuthority (document);

    if (const auto* tempoPeers = document.getChildByName ("TempoPeers"))
    {
        // Set before the records are looked at, so it stays true even when none of them is usable.
        state.hasPeerTempo = true;

        for (const auto* peer : tempoPeers->getChildWithTagNameIterator ("Peer"))
        {
            const auto slot = integerAttribute (*peer, "slot", 0);
            // A record counts only if its slot is in range and its map decodes to something. When
            // a slot occurs twice, the later usable record replaces the earlier.
            if (auto record = decodeBase64 (peer->getStringAttribute ("map")); slot >= 1 && slot <= savedPeerSlots && ! record.empty())
                state.peerTempoMapRecords[(int) slot] = std::move (record);
        }
    }

    readFiles (document, state);
    readClipEdits (document, state);
    return state;
}
} // namespace gantrook::rewrite
