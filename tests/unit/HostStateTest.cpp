#include <processor/HostState.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace gantrook::rewrite;

namespace
{
juce::MemoryBlock blobWithText (const std::string& text, int64_t lengthField = -1)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt ((int) stateBlobMagic);
    out.writeInt ((int) (lengthField >= 0 ? lengthField : (int64_t) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.flush();
    return blob;
}

bool plausible (const juce::MemoryBlock& blob) { return isPlausibleStateBlob (blob.getData(), blob.getSize()); }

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
    EXPECT_FALSE (isPlausibleStateBlob (good.getData(), 8));

    juce::MemoryBlock huge (maxStateBlobBytes + 1, true);
    std::memcpy (huge.getData(), good.getData(), good.getSize());
    EXPECT_FALSE (plausible (huge));

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;
    EXPECT_FALSE (plausible (wrongMagic));

    EXPECT_FALSE (plausible (blobWithText ("<a/>", 0)));
    EXPECT_FALSE (plausible (blobWithText ("<a/>", 0x80000004)));
    EXPECT_FALSE (plausible (blobWithText ("<!DOCTYPE x [<!ENTITY e \"e\">]><a/>")));
    EXPECT_FALSE (plausible (blobWithText ("<a><!-- never closed")));
    EXPECT_FALSE (plausible (blobWithText ("<a x=\"1\"")));
    EXPECT_FALSE (plausible (blobWithText ("</a><a>")));
    EXPECT_FALSE (plausible (blobWithText ("<?xml ver\"?><-->-0\"<?xml ver\"?>2Va\"0.>")));
    EXPECT_FALSE (plausible (blobWithText ("<a>< b/></a>")));
    EXPECT_FALSE (plausible (blobWithText ("<a/><?pi?>")));
    EXPECT_FALSE (plausible (blobWithText ("<?xml ver\"?><a/>")));
    // A "<" that the parser takes as content where the scan saw a quoted value.
    EXPECT_FALSE (plausible (blobWithText ("<Vantrope><ClipOffsete=2637' type<?'t'' 0=0' peer='0' st99<?>4hid peer='0 <w>'0/'e></Vantrope>")));
    EXPECT_FALSE (plausible (blobWithText ("<a x=1 '< b'/>")));
    // Character references left open, which the parser reads past the end of the text.
    EXPECT_FALSE (plausible (blobWithText ("<V>oOp&#X7")));
    EXPECT_FALSE (plausible (blobWithText ("<a v=\"&#12\"/>")));
    EXPECT_FALSE (plausible (blobWithText ("<a v=\"&nbsp;\"/>")));
    EXPECT_TRUE (plausible (blobWithText ("<a v=\"&lt;&amp;&gt;&quot;&apos;&#10;&#x1F;\"/>")));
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
    state.projectCacheId = "p";
    const auto document = writeHostState (state, DeliverableVariant::audio);
    for (const auto* absent : { "sessionLabel", "hubCaptureMaster", "chunkBeats", "sendStreamType", "sendContributeEnabled", "selfDryGain" })
        EXPECT_FALSE (document->hasAttribute (absent)) << absent;
    EXPECT_TRUE (document->hasAttribute ("displayName"));
    EXPECT_TRUE (document->hasAttribute ("instanceRole"));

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
        const auto document = juce::parseXML (juce::String (c.xml));
        ASSERT_NE (document, nullptr) << c.xml;
        const auto state = readHostState (*document, c.variant);
        ASSERT_TRUE (state.has_value()) << c.xml;
        c.check (*state);
    }

    const auto longName = readStateText (juce::String::repeatedString ("x", 100));
    EXPECT_EQ (longName.length(), 64);
}

TEST (HostStateBlob, OtherDocumentsAreIgnored)
{
    for (const auto* xml : { "<Other stateVersion=\"3\"/>", "<Vantrope stateVersion=\"0\"/>", "<Vantrope stateVersion=\"-2\"/>" })
        EXPECT_FALSE (readHostState (*juce::parseXML (juce::String (xml)), DeliverableVariant::audio).has_value()) << xml;

    EXPECT_TRUE (readHostState (*juce::parseXML (juce::String ("<Gantrook/>")), DeliverableVariant::audio).has_value());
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
    EXPECT_EQ (document->getStringAttribute ("displayName"), juce::String (juce::CharPointer_UTF8 ("J\xc3\xb8rn")));
}
