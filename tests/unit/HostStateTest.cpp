/*
 * Checks how a plugin instance's saved state travels to and from the host. Writing goes from
 * SavedInstanceState through writeHostState to an XML document and through encodeStateBlob to
 * bytes; reading goes back through decodeStateBlob and readHostState. The tests fall into three
 * layers: which bytes are refused before parsing, how single values are clamped, cleaned or
 * dropped, and whether a fully set state survives the round trip in a fixed order. The
 * DeliverableVariant passed to both directions matters, because some defaults and limits differ
 * between audio and midi.
 */
#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

using namespace gantrook::rewrite;

namespace
{
// Builds a blob by hand so that a test can hold text the encoder would not write: the magic
// number, the text length, the text and a closing zero byte, with both integers little-endian as
// JUCE's writeInt stores them. A negative lengthField means the true length; any other value is
// written as given, to make a header that disagrees with its text.
juce::MemoryBlock blobWithText (const std::string& text, int64_t lengthField = -1)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt ((int) stateBlobMagic);
    out.writeInt ((int) (lengthField >= 0 ? lengthField : (int64_t) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    // Flushing trims the block to the bytes written. Without it the returned block could still
    // have the stream's spare capacity, and its size would not match the header.
    out.flush();
    return blob;
}

bool plausible (const juce::MemoryBlock& blob) { return isPlausibleStateBlob (blob.getData(), blob.getSize()); }

// Opens and closes depth elements inside one another, so nested (2) is "<a><a></a></a>".
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}
} // namespace

TEST (HostStateBlob, PreCheckRefusesWhatIsNotASafeDocument)
{
    EXPECT_FALSE (isPlausibleStateBlob (nullptr, 100));

    const auto good = blobWithText ("<Vantrope stateVersion=\"3\"/>");
    EXPECT_TRUE (plausible (good));
    // Eight bytes hold the magic number and the length but none of the text.
    EXPECT_FALSE (isPlausibleStateBlob (good.getData(), 8));

    // The valid blob is copied to the front, so header and text are in order and only the total
    // size, one byte over the limit, can cause the refusal.
    juce::MemoryBlock huge (maxStateBlobBytes + 1, true);
    std::memcpy (huge.getData(), good.getData(), good.getSize());
    EXPECT_FALSE (plausible (huge));

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;
    EXPECT_FALSE (plausible (wrongMagic));

    EXPECT_FALSE (plausible (blobWithText ("<a/>", 0)));
    // The low 31 bits are 4, the true length of "<a/>", so only the set top bit makes this header
    // wrong.
    EXPECT_FALSE (plausible (blobWithText ("<a/>", 0x80000004)));
    EXPECT_FALSE (plausible (blobWithText ("<!DOCTYPE x [<!ENTITY e \"e\">]><a/>")));
    EXPECT_FALSE (plausible (blobWithText ("<a><!-- never closed")));
    EXPECT_FALSE (plausible (blobWithText ("<a x=\"1\"")));
    EXPECT_FALSE (plausible (blobWithText ("</a><a>")));
    EXPECT_FALSE (plausible (blobWithText ("<?xml ver\"?><-->-0\"<?xml ver\"?>2Va\"0.>")));
    EXPECT_FALSE (plausible (blobWithText ("<a>< b/></a>")));
    EXPECT_FALSE (plausible (blobWithText ("<a/><?pi?>")));
    // The declaration has an opening quote with no partner. A well-formed declaration is accepted
    // further down.
    EXPECT_FALSE (plausible (blobWithText ("<?xml ver\"?><a/>")));
    // A "<" that the parser takes as content where the scan saw a quoted value.
    EXPECT_FALSE (plausible (blobWithText ("<Vantrope><ClipOffsete=2637' type<?'t'' 0=0' peer='0' st99<?>4hid peer='0 <w>'0/'e></Vantrope>")));
    EXPECT_FALSE (plausible (blobWithText ("<a x=1 '< b'/>")));
    // Character references left open, which the parser reads past the end of the text.
    EXPECT_FALSE (plausible (blobWithText ("<V>oOp&#X7")));
    EXPECT_FALSE (plausible (blobWithText ("<a v=\"&#12\"/>")));
    // The named entities accepted below are the five that XML predefines; nbsp belongs to HTML and
    // is refused even though it is closed.
    EXPECT_FALSE (plausible (blobWithText ("<a v=\"&nbsp;\"/>")));
    EXPECT_TRUE (plausible (blobWithText ("<a v=\"&lt;&amp;&gt;&quot;&apos;&#10;&#x1F;\"/>")));
    // The deepest nesting allowed is 32 elements, and one more is refused.
    EXPECT_TRUE (plausible (blobWithText (nested (32))));
    EXPECT_FALSE (plausible (blobWithText (nested (33))));

    // Sections passed over whole, and a quoted ">" inside a tag.
    EXPECT_TRUE (plausible (blobWithText ("<?xml version=\"1.0\"?><a t=\"x>y\" u='<b>'><!-- <c> --><![CDATA[<d><e>]]></a>")));
}

TEST (HostStateBlob, ReadsBackWhatItWrites)
{
    SavedInstanceState state;
    state.displayName = "Ada";
    state.projectCacheId = "0123abcd-4567-89ab-cdef-0123456789ab";
    state.sessionLabel = "Friday mix";
    state.instanceRole = 2;
    state.hubCaptureMaster = false;
    state.chunkBeats = 2.0;
    state.sendContributeEnabled = true;
    state.selfDryGain = 0.5f;

    const auto blob = encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The header stores the text length low byte first. The 9 bytes taken off are the magic number
    // (4), the length (4) and the closing zero (1).
    EXPECT_EQ ((size_t) (bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto document = decodeStateBlob (blob.getData(), blob.getSize());
    ASSERT_NE (document, nullptr);
    EXPECT_TRUE (document->hasTagName ("Vantrope"));
    EXPECT_EQ (document->getIntAttribute ("stateVersion"), 3);
    EXPECT_EQ (document->getAttributeName (0), "stateVersion");
    EXPECT_EQ (document->getAttributeName (1), "displayName");
    EXPECT_EQ (document->getAttributeName (2), "projectCacheId");

    const auto read = readHostState (*document, DeliverableVariant::audio);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->displayName, "Ada");
    EXPECT_EQ (read->projectCacheId, state.projectCacheId);
    EXPECT_EQ (read->sessionLabel, "Friday mix");
    EXPECT_EQ (read->instanceRole, 2);
    EXPECT_FALSE (read->hubCaptureMaster);
    EXPECT_EQ (read->chunkBeats, 2.0);
    EXPECT_TRUE (read->sendContributeEnabled);
    EXPECT_FLOAT_EQ (read->selfDryGain, 0.5f);
}

TEST (HostStateBlob, DefaultValuesAreLeftOut)
{
    SavedInstanceState state;
    // displayName and instanceRole stay at their defaults here and are still written, unlike the
    // attributes in the loop below.
    state.projectCacheId = "p";
    const auto document = writeHostState (state, DeliverableVariant::audio);
    for (const auto* absent : { "sessionLabel", "hubCaptureMaster", "chunkBeats", "sendStreamType", "sendContributeEnabled", "selfDryGain" })
        EXPECT_FALSE (document->hasAttribute (absent)) << absent;
    EXPECT_TRUE (document->hasAttribute ("displayName"));
    EXPECT_TRUE (document->hasAttribute ("instanceRole"));

    // The default stream type depends on the variant. A 1 differs from the audio default of 0 and
    // is written, but it is the midi default and so is left out there.
    state.sendStreamType = 1;
    EXPECT_EQ (writeHostState (state, DeliverableVariant::audio)->getStringAttribute ("sendStreamType"), "1");
    EXPECT_FALSE (writeHostState (state, DeliverableVariant::midi)->hasAttribute ("sendStreamType"));
}

TEST (HostStateBlob, ValuesAreClampedAndCleaned)
{
    struct Case
    {
        const char* xml;
        DeliverableVariant variant;
        std::function<void (const SavedInstanceState&)> check;
    };

    // Numbers outside their range move to the nearest bound: 0.1 beats becomes 0.25 and 16 becomes
    // 8. NaN has no nearest bound, so it falls back to the default of 4. The variant narrows some
    // values further: midi raises role 0 to 1, and audio reads stream type 0 even when the
    // attribute says 1. In the label, the line feed (10), the right-to-left override (8238) and
    // the outer spaces are removed, which joins the two halves into "Mixnight". The root tag
    // "GANTROOK" is accepted as well.
    const Case cases[] = {
        { "<Vantrope chunkBeats=\"0.1\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.chunkBeats, 0.25); } },
        { "<Vantrope chunkBeats=\"16\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.chunkBeats, 8.0); } },
        { "<Vantrope chunkBeats=\"nan\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.chunkBeats, 4.0); } },
        { "<Vantrope instanceRole=\"-4\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.instanceRole, 0); } },
        { "<Vantrope instanceRole=\"9\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.instanceRole, 2); } },
        { "<Vantrope/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.instanceRole, 0); EXPECT_EQ (s.sendStreamType, 0); } },
        { "<Vantrope instanceRole=\"0\"/>", DeliverableVariant::midi, [] (auto& s) { EXPECT_EQ (s.instanceRole, 1); } },
        { "<Vantrope/>", DeliverableVariant::midi, [] (auto& s) { EXPECT_EQ (s.sendStreamType, 1); } },
        { "<Vantrope sendStreamType=\"1\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.sendStreamType, 0); } },
        { "<Vantrope selfDryGain=\"3\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.selfDryGain, 1.0f); } },
        { "<Vantrope selfDryGain=\"-1\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.selfDryGain, 0.0f); } },
        { "<Vantrope hubCaptureMaster=\"no\" sendContributeEnabled=\"yes\"/>", DeliverableVariant::audio,
          [] (auto& s) { EXPECT_FALSE (s.hubCaptureMaster); EXPECT_TRUE (s.sendContributeEnabled); } },
        { "<Vantrope sessionLabel=\"  Mix&#10;&#8238;night  \"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.sessionLabel, "Mixnight"); } },
        { "<GANTROOK displayName=\"Ada\"/>", DeliverableVariant::audio, [] (auto& s) { EXPECT_EQ (s.displayName, "Ada"); } },
    };

    for (const auto& c : cases)
    {
        // Parsed directly, without a blob around it, so these cases exercise readHostState alone
        // and not the check on the bytes.
        const auto document = juce::parseXML (juce::String (c.xml));
        ASSERT_NE (document, nullptr) << c.xml;
        const auto state = readHostState (*document, c.variant);
        ASSERT_TRUE (state.has_value()) << c.xml;
        c.check (*state);
    }

    // Text is cut to 64 characters, here from 100.
    const auto longName = readStateText (juce::String::repeatedString ("x", 100));
    EXPECT_EQ (longName.length(), 64);
}

TEST (HostStateBlob, OtherDocumentsAreIgnored)
{
    // A version that is present must be at least 1. A missing version is accepted, as the bare
    // "<Gantrook/>" below shows.
    for (const auto* xml : { "<Other stateVersion=\"3\"/>", "<Vantrope stateVersion=\"0\"/>", "<Vantrope stateVersion=\"-2\"/>" })
        EXPECT_FALSE (readHostState (*juce::parseXML (juce::String (xml)), DeliverableVariant::audio).has_value()) << xml;

    EXPECT_TRUE (readHostState (*juce::parseXML (juce::String ("<Gantrook/>")), DeliverableVariant::audio).has_value());
    // A version above the 3 that the writer stores is still read, so a state saved with a higher
    // number is not thrown away.
    EXPECT_TRUE (readHostState (*juce::parseXML (juce::String ("<Vantrope stateVersion=\"9\"/>")), DeliverableVariant::audio).has_value());
    EXPECT_EQ (decodeStateBlob (nullptr, 0), nullptr);
}

TEST (HostStateBlob, MalformedUtf8NeverReachesTheParser)
{
    // A lead byte at the very end would make the framework's parser read past its text.
    const auto truncated = blobWithText ("<Vantrope t=\"a\"></Vantrope>\xff");
    EXPECT_EQ (decodeStateBlob (truncated.getData(), truncated.getSize()), nullptr);

    const auto accented = blobWithText ("<Vantrope displayName=\"J\xc3\xb8rn\"/>");
    const auto document = decodeStateBlob (accented.getData(), accented.getSize());
    ASSERT_NE (document, nullptr);
    // CharPointer_UTF8 tells JUCE how to read the two bytes of the accented letter; its plain char
    // constructor is meant for ASCII only.
    EXPECT_EQ (document->getStringAttribute ("displayName"), juce::String (juce::CharPointer_UTF8 ("J\xc3\xb8rn")));
}

namespace
{
// Gives the round-trip and order tests a state whose fields mostly differ from their defaults,
// since a default may be left out of the document and would then read back correctly without
// having been stored.
SavedInstanceState everyFieldSet()
{
    SavedInstanceState state;
    state.displayName = "Ada";
    state.projectCacheId = "0123abcd-4567-89ab-cdef-0123456789ab";
    state.sessionLabel = "Friday mix";
    state.peers = { { 2, "Bo", 1700000000123 }, { 5, "Cy", 42 } };
    state.instanceRole = 1;
    state.hubCaptureMaster = false;
    state.chunkBeats = 0.5;
    state.recvPeerSlot = 3;
    state.recvStreamId = 7;
    state.recvStreamType = 1;
    state.sendStreamName = "Bass DI";
    state.hubProjectId = "89abcdef-0123-4567-89ab-cdef01234567";
    state.sendStreamType = 0;
    state.sendStreamId = 12;
    state.hubNextSendStreamId = 40;
    state.sendContributeEnabled = true;
    state.hubAcceptSpokeCaptures = false;
    state.pausedSpokeStreams = { 3, 9, 65535 };
    // Offsets are stored under their array index, so these two become peerOffset_0 and
    // peerOffset_4.
    state.peerOffsets[0] = 1.5;
    state.peerOffsets[4] = -0.25;
    state.selfDryGain = 0.25f;
    // Digest entries are numbered from 1 in the document: index 1 is written as peerDigestSeen_2,
    // peerDigestFloor_2 and peerWatermark_2. The entries left empty produce no attributes.
    state.seenDigests = std::array<SeenDigestTexts, savedPeerSlots> {};
    (*state.seenDigests)[1] = { "1:0:960,1:960:1920", "12", "3" };
    state.tempoMapRecord = { 14, 2, 1, 0, 0, 0 };
    state.tempoAuthority = SavedTempoAuthority { 1, 2, "Bo", true, false, 77, true };
    state.peerTempoMapRecords = { { 2, { 14, 2, 9 } }, { 4, { 14, 2, 8 } } };
    state.fileAttachments = { { 0, 5, 131073, -42, "take.wav", true, false, true, {} },
                              { 3, 6, 10, 99, "notes.txt", false, true, false, "Cy" } };
    state.discardedFiles = { { 8, 100, 1, "old.wav" } };
    state.withdrawnFiles = { { 0, 200, 2, "gone.wav" } };
    state.clipOffsets = { { { 1, 0, 0, 960, 1920 }, -960 }, { { 0, 2, 1, 0, 3840 }, 480 } };
    state.hiddenRanges = { { 2, 0, 0, 0, 960 } };
    return state;
}

// Sends a state through the whole path, bytes included, using the same variant for writing and
// reading so that both sides agree on the defaults.
SavedInstanceState readBack (const SavedInstanceState& state, DeliverableVariant variant = DeliverableVariant::audio)
{
    const auto blob = encodeStateBlob (*writeHostState (state, variant));
    const auto document = decodeStateBlob (blob.getData(), blob.getSize());
    // GoogleTest's ASSERT macros return from the function without a value, so they cannot be used
    // in one that returns a state. After a failure the caller gets a default state and its own
    // comparisons fail too.
    EXPECT_NE (document, nullptr);
    return document != nullptr ? readHostState (*document, variant).value_or (SavedInstanceState {}) : SavedInstanceState {};
}
} // namespace

TEST (HostStateDocument, EveryFieldReadsBackAsWritten)
{
    const auto state = everyFieldSet();
    const auto read = readBack (state);

    EXPECT_EQ (read.displayName, state.displayName);
    EXPECT_EQ (read.projectCacheId, state.projectCacheId);
    EXPECT_EQ (read.sessionLabel, state.sessionLabel);
    EXPECT_EQ (read.peers, state.peers);
    EXPECT_EQ (read.instanceRole, state.instanceRole);
    EXPECT_EQ (read.hubCaptureMaster, state.hubCaptureMaster);
    EXPECT_EQ (read.chunkBeats, state.chunkBeats);
    EXPECT_EQ (read.recvPeerSlot, state.recvPeerSlot);
    EXPECT_EQ (read.recvStreamId, state.recvStreamId);
    EXPECT_EQ (read.recvStreamType, state.recvStreamType);
    EXPECT_EQ (read.sendStreamName, state.sendStreamName);
    EXPECT_EQ (read.hubProjectId, state.hubProjectId);
    EXPECT_EQ (read.sendStreamId, state.sendStreamId);
    EXPECT_EQ (read.hubNextSendStreamId, state.hubNextSendStreamId);
    EXPECT_EQ (read.sendContributeEnabled, state.sendContributeEnabled);
    EXPECT_EQ (read.hubAcceptSpokeCaptures, state.hubAcceptSpokeCaptures);
    EXPECT_EQ (read.pausedSpokeStreams, state.pausedSpokeStreams);
    EXPECT_EQ (read.peerOffsets, state.peerOffsets);
    // Exact comparison works for the fractions in this state because 0.25, 0.5 and 1.5 have exact
    // binary forms.
    EXPECT_EQ (read.selfDryGain, state.selfDryGain);
    EXPECT_EQ (read.seenDigests, state.seenDigests);
    EXPECT_EQ (read.tempoMapRecord, state.tempoMapRecord);
    EXPECT_EQ (read.tempoAuthority, state.tempoAuthority);
    EXPECT_EQ (read.peerTempoMapRecords, state.peerTempoMapRecords);
    EXPECT_EQ (read.fileAttachments, state.fileAttachments);
    EXPECT_EQ (read.discardedFiles, state.discardedFiles);
    EXPECT_EQ (read.withdrawnFiles, state.withdrawnFiles);
    EXPECT_EQ (read.clipOffsets, state.clipOffsets);
    EXPECT_EQ (read.hiddenRanges, state.hiddenRanges);
}

TEST (HostStateDocument, AttributesAndChildrenAreWrittenInTheirSavedOrder)
{
    const auto document = writeHostState (everyFieldSet(), DeliverableVariant::audio);
    // The order is part of what is checked, so a new attribute in the writer needs its place in
    // this list. sendStreamType is not in it because the state holds 0, the audio default.
    const char* const expectedAttributes[] = {
        "stateVersion", "displayName", "projectCacheId", "sessionLabel", "peerName_2", "peerLastSeen_2", "peerName_5", "peerLastSeen_5",
        "instanceRole", "hubCaptureMaster", "chunkBeats", "recvPeerSlot", "recvStreamId", "recvStreamType", "sendStreamName",
        "hubProjectId", "sendStreamId", "hubNextSendStreamId", "sendContributeEnabled", "hubAcceptSpokeCaptures",
        "spokeStreamCapturePaused", "peerOffset_0", "peerOffset_4", "selfDryGain", "peerDigestSeen_2", "peerDigestFloor_2",
        "peerWatermark_2", "tempoMap", "tempoAuthority", "tempoAuthPeer", "tempoAuthName", "tempoAutoApply", "tempoWarn",
        "tempoEpoch", "tempoEpochMine",
    };

    // Stops the test when the counts differ, since the loop below uses the document's count to
    // index the expected names.
    ASSERT_EQ (document->getNumAttributes(), (int) std::size (expectedAttributes));
    for (int i = 0; i < document->getNumAttributes(); ++i)
        EXPECT_EQ (document->getAttributeName (i), expectedAttributes[i]) << i;

    EXPECT_EQ (document->getStringAttribute ("spokeStreamCapturePaused"), "3,9,65535");
    // Base64 of the record's six bytes: 14, 2, 1 become "DgIB" and the three zeros become "AAAA".
    EXPECT_EQ (document->getStringAttribute ("tempoMap"), "DgIBAAAA");

    juce::StringArray children;
    for (const auto* child : document->getChildIterator())
        children.add (child->getTagName());
    // The iterator visits direct children only. Both peer tempo records sit inside the single
    // TempoPeers element, so they add one name here, not two.
    EXPECT_EQ (children.joinIntoString (" "), "FileAttachment FileAttachment FileAttachmentDiscarded FileAttachmentWithdrawn "
                                              "clipOffset clipOffset hiddenRange TempoPeers");

    const auto* file = document->getChildElement (0);
    EXPECT_EQ (file->getStringAttribute ("hash"), "-42");
    EXPECT_FALSE (file->hasAttribute ("sender"));
    EXPECT_EQ (document->getChildElement (1)->getStringAttribute ("sender"), "Cy");
    // 131073 is one byte more than a full part, so the second part holds a single byte.
    EXPECT_EQ (readBack (everyFieldSet()).fileAttachments[0].parts(), 2) << "131073 bytes take two parts of 131072";
}

TEST (HostStateDocument, MalformedValuesFallBackAndBadChildrenAreSkipped)
{
    struct Case
    {
        const char* xml;
        std::function<void (const SavedInstanceState&)> check;
    };

    // Two rules run through these cases. A single number out of range is mostly clamped, while a
    // list entry or child element with an unusable key is dropped and the rest of its kind are
    // still read. The first case is one byte over the largest file size, 268435456, and is
    // dropped, not clamped.
    const Case cases[] = {
        { "<Vantrope><FileAttachment slot=\"0\" streamId=\"1\" size=\"268435457\" name=\"big\"/></Vantrope>",
          [] (auto& s) { EXPECT_TRUE (s.fileAttachments.empty()); } },
        { "<Vantrope><FileAttachment slot=\"6\" streamId=\"1\" size=\"5\" name=\"x\"/><FileAttachment slot=\"1\" streamId=\"0\" size=\"5\" name=\"x\"/>"
          "<FileAttachment slot=\"1\" streamId=\"2\" size=\"5\" name=\"...\"/><FileAttachment slot=\"0\" streamId=\"2\" size=\"5\" name=\"a/b\"/></Vantrope>",
          [] (auto& s) {
              // Four entries go in. Slot 6 is past the last slot, 5, and stream 0 is not a valid
              // file stream, so those two are dropped; the other two stay with cleaned names.
              ASSERT_EQ (s.fileAttachments.size(), 2u);
              EXPECT_EQ (s.fileAttachments[0].name, "file") << "a name with nothing left becomes \"file\"";
              EXPECT_EQ (s.fileAttachments[1].name, "ab");
              EXPECT_TRUE (s.fileAttachments[1].mine) << "absent \"mine\" is true for the own slot";
              EXPECT_TRUE (s.fileAttachments[1].seen);
          } },
        { "<Vantrope><clipOffset peer=\"1\" stream=\"0\" type=\"0\" t0=\"960\" t1=\"1920\" ticks=\"2000000\"/>"
          "<clipOffset peer=\"1\" stream=\"0\" type=\"0\" t0=\"0\" t1=\"960\" ticks=\"-1\"/>"
          "<clipOffset peer=\"6\" stream=\"0\" type=\"0\" t0=\"0\" t1=\"960\" ticks=\"5\"/>"
          "<clipOffset peer=\"1\" stream=\"0\" type=\"0\" t0=\"960\" t1=\"960\" ticks=\"5\"/>"
          "<clipOffset stream=\"0\" type=\"0\" t0=\"0\" t1=\"960\" ticks=\"5\"/>"
          "<hiddenRange peer=\"0\" stream=\"0\" type=\"0\" t0=\"0\" t1=\"960\"/></Vantrope>",
          [] (auto& s) {
              // Only the first offset survives, cut from 2000000 to 983040 ticks, which is 1024
              // times 960. The others are dropped: one starts at 0 with an offset of -1, one names
              // peer 6, one covers an empty range from 960 to 960, and one has no peer.
              ASSERT_EQ (s.clipOffsets.size(), 1u);
              EXPECT_EQ (s.clipOffsets.begin()->second, 983040);
              EXPECT_TRUE (s.hiddenRanges.empty()) << "the own lane is never hidden";
          } },
        { "<Vantrope recvStreamId=\"4\" hubNextSendStreamId=\"99999\" sendStreamId=\"-3\" spokeStreamCapturePaused=\"7,x,0,70000,2\"/>",
          [] (auto& s) {
              EXPECT_FALSE (s.recvPeerSlot.has_value()) << "the received stream is read only with its slot";
              EXPECT_EQ (s.hubNextSendStreamId, 65535u);
              EXPECT_EQ (s.sendStreamId, 0);
              // Unlike the single ids above, list entries are not clamped: "x", 0 and 70000 are
              // skipped, and the set holds what is left in ascending order.
              EXPECT_EQ (s.pausedSpokeStreams, (std::set<uint16_t> { 2, 7 }));
          } },
        { "<Vantrope recvPeerSlot=\"9\" peerLastSeen_1=\"5\" peerName_2=\"&#8238;\" tempoMap=\"%%%\" tempoEpoch=\"-5\"/>",
          [] (auto& s) {
              // Slot 9 is clamped to the highest slot, 5.
              EXPECT_EQ (s.recvPeerSlot, 5);
              // Slot 1 has a time but no name, and the name of slot 2 is a lone direction control
              // character, which cleaning removes.
              EXPECT_TRUE (s.peers.empty()) << "a slot is seated only with a name";
              EXPECT_TRUE (s.tempoMapRecord.empty());
              // The epoch is the only authority attribute present, and it is enough to create the
              // record; its -5 is raised to 0.
              ASSERT_TRUE (s.tempoAuthority.has_value());
              EXPECT_EQ (s.tempoAuthority->epoch, 0);
              EXPECT_TRUE (s.tempoAuthority->warn) << "absent tempoWarn reads true";
          } },
        { "<Vantrope peerWatermark_5=\"\"><TempoPeers><Peer slot=\"0\" map=\"DgI=\"/><Peer slot=\"3\" map=\"\"/><Peer slot=\"2\" map=\"DgI=\"/></TempoPeers></Vantrope>",
          [] (auto& s) {
              EXPECT_TRUE (s.seenDigests.has_value()) << "one digest attribute present restores all five slots";
              // Slot 0 is the instance's own and slot 3 has an empty map, so only slot 2 remains;
              // its "DgI=" decodes to the bytes 14 and 2.
              ASSERT_EQ (s.peerTempoMapRecords.size(), 1u);
              EXPECT_EQ (s.peerTempoMapRecords.at (2), (std::vector<uint8_t> { 14, 2 }));
          } },
    };

    for (const auto& c : cases)
    {
        // These cases go through the full decoder, so each text must also pass the check made
        // before parsing.
        const auto blob = blobWithText (c.xml);
        const auto document = decodeStateBlob (blob.getData(), blob.getSize());
        ASSERT_NE (document, nullptr) << c.xml;
        const auto state = readHostState (*document, DeliverableVariant::audio);
        ASSERT_TRUE (state.has_value()) << c.xml;
        SCOPED_TRACE (c.xml);
        c.check (*state);
    }
}

TEST (HostStateDocument, FullTablesStopReadingTheirKindOnly)
{
    std::string xml = "<Vantrope sessionLabel=\"kept\">";
    // The two kinds alternate, so once the first table is full the reader must still step past its
    // surplus entries to reach those of the other kind.
    for (int i = 0; i < 300; ++i)
        xml += "<FileAttachment slot=\"0\" streamId=\"" + std::to_string (i + 1) + "\" size=\"1\" name=\"f\"/>"
               + "<FileAttachmentWithdrawn size=\"1\" name=\"w\"/>";
    xml += "</Vantrope>";

    const auto blob = blobWithText (xml);
    const auto state = readHostState (*decodeStateBlob (blob.getData(), blob.getSize()), DeliverableVariant::audio);
    ASSERT_TRUE (state.has_value());
    EXPECT_EQ (state->fileAttachments.size(), maxSavedFileEntries);
    // Stream ids count up from 1, so a last id of 256 shows that the first entries are kept and
    // the later 44 ignored.
    EXPECT_EQ (state->fileAttachments.back().streamId, 256);
    // The withdrawn entries are all alike, so reaching the limit also shows that duplicates are
    // not merged.
    EXPECT_EQ (state->withdrawnFiles.size(), maxSavedFileEntries);
    EXPECT_EQ (state->sessionLabel, "kept");
}
