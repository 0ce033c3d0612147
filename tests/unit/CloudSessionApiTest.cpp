/*
 * Pins the JSON bodies, hash texts and URLs exchanged with the cloud session service. Requests are
 * compared as exact text, and answers are parsed from literals into vectors passed by the caller.
 * Each parser returns false when one entry breaks a rule, and for upload URLs and listings the
 * tests also check that the caller's vector keeps its size on refusal. Several fields are optional
 * with a default, so the accepted cases matter as much as the refused ones.
 */
#include <engine/cloud/CloudSessionApi.h>

#include <gtest/gtest.h>

using namespace gantrook::rewrite::engine;

TEST (CloudSessionApi, HashTextRoundTripsAndReadsLeniently)
{
    // Hashes are written as sixteen lower-case hex digits with leading zeros, without a prefix.
    EXPECT_EQ (formatContentHash (255), "00000000000000ff");
    EXPECT_EQ (formatContentHash (0), "0000000000000000");
    EXPECT_EQ (formatContentHash (0xFEDCBA9876543210ull), "fedcba9876543210");

    struct Case
    {
        const char* text;
        uint64_t expected;
    };
    // Reading accepts either letter case and an optional 0x or 0X. One character that is not a hex
    // digit makes the whole result 0, as does empty text. Of more than sixteen digits only the
    // first sixteen count, so the trailing 1234 is ignored.
    const Case cases[] = {
        { "00000000000000ff", 255 },
        { "0x00000000000000ff", 255 },
        { "00000000000000FF", 255 },
        { "0X00000000000000Ff", 255 },
        { "000000000000g0ff", 0 },
        { "", 0 },
        { "fedcba98765432101234", 0xFEDCBA9876543210ull },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseContentHash (c.text), c.expected) << c.text;
}

TEST (CloudSessionApi, UploadRequestWritesItemsInOrderAndOmitsAnEmptyUploader)
{
    CloudChunkEntry own;
    own.peer = 0;
    own.stream = 3;
    own.kind = 1;
    own.tickStart = 3840;
    own.tickEnd = 7680;
    own.contentHash = 255;
    // The expected text below shows 1233, so the record header adds 33 bytes to the 1200.
    own.sizeBytes = 1200 + cloudRecordHeaderBytes;
    auto named = own;
    named.uploaderId = "studio-a";

    // The comparison is on exact text, so member order and spacing count. The size is written as a
    // floating-point number, 1233.0, and uploaderId is left out altogether when it is empty.
    EXPECT_EQ (buildUploadUrlsRequest ({ own, named }),
               "{\"chunks\": [{\"peerId\": 0, \"streamId\": 3, \"streamType\": 1, \"tickStart\": 3840, \"tickEnd\": 7680, "
               "\"contentHash\": \"00000000000000ff\", \"sizeBytes\": 1233.0}, "
               "{\"peerId\": 0, \"streamId\": 3, \"streamType\": 1, \"tickStart\": 3840, \"tickEnd\": 7680, "
               "\"contentHash\": \"00000000000000ff\", \"sizeBytes\": 1233.0, \"uploaderId\": \"studio-a\"}]}");
    EXPECT_EQ (buildContentHashList ({ 1, 255 }), "{\"contentHashes\": [\"0000000000000001\", \"00000000000000ff\"]}");
}

TEST (CloudSessionApi, UploadUrlsAnswerNeedsAPutUrlUnlessPresent)
{
    std::vector<CloudUploadUrl> urls;
    // The first entry needs no putUrl because it is already present. The second has a short,
    // prefixed hash that reads as 16.
    ASSERT_TRUE (parseUploadUrlsResponse (
        R"({"urls":[{"contentHash":"00000000000000ff","alreadyPresent":true},
                    {"contentHash":"0x10","putUrl":"https://x.example/p","expiresMs":12}]})", urls));
    ASSERT_EQ (urls.size(), 2u);
    EXPECT_TRUE (urls[0].alreadyPresent);
    EXPECT_TRUE (urls[0].putUrl.isEmpty());
    EXPECT_EQ (urls[1].contentHash, 0x10u);
    EXPECT_EQ (urls[1].putUrl, "https://x.example/p");
    EXPECT_EQ (urls[1].expiresMs, 12);

    // The first text has a good entry before the bad one, which shows that a single bad entry
    // refuses the whole answer. The others lack a hash, hold a number in place of an entry, give
    // urls as an object, wrap the answer in an array, or are no JSON.
    const char* refused[] = {
        R"({"urls":[{"contentHash":"ff","alreadyPresent":true},{"contentHash":"ff","alreadyPresent":false}]})",
        R"({"urls":[{"putUrl":"https://x.example/p"}]})",
        R"({"urls":[7]})",
        R"({"urls":{}})",
        R"([{"urls":[]}])",
        "not json",
    };
    for (auto* text : refused)
    {
        // Starting with one element makes both a cleared and an extended vector visible after a
        // refusal.
        std::vector<CloudUploadUrl> untouched (1);
        EXPECT_FALSE (parseUploadUrlsResponse (text, untouched)) << text;
        EXPECT_EQ (untouched.size(), 1u) << text;
    }
}

TEST (CloudSessionApi, ListingChecksRangesAndDefaults)
{
    std::vector<CloudChunkEntry> chunks;
    ASSERT_TRUE (parseChunkListing (
        R"({"chunks":[{"peerId":0,"tickStart":0,"tickEnd":3840,"contentHash":"00000000000000ff","uploaderId":"b",
                       "sizeBytes":1233,"uploadedMs":5},
                      {"peerId":0,"tickStart":3840,"tickEnd":7680,"contentHash":"1","streamId":65535,"streamType":2}]})",
        chunks));
    ASSERT_EQ (chunks.size(), 2u);
    // Neither streamId nor streamType was sent for this entry, and both default to 0. 65535 in the
    // second entry is the highest stream accepted.
    EXPECT_EQ (chunks[0].stream, 0);
    EXPECT_EQ (chunks[0].kind, 0);
    EXPECT_EQ (chunks[0].uploaderId, "b");
    EXPECT_EQ (chunks[0].sizeBytes, 1233);
    EXPECT_EQ (chunks[1].stream, 65535);
    EXPECT_EQ (chunks[1].kind, 2);

    // Numbers beyond any integer width read without overflowing the conversion.
    ASSERT_TRUE (parseChunkListing (R"({"chunks":[{"peerId":1e300,"tickStart":-1,"tickEnd":4294967295,"contentHash":"1",
                                                   "sizeBytes":-1e300}]})", chunks));
    // The vector still held two entries from the parse above, so a successful parse replaces the
    // content and does not append.
    ASSERT_EQ (chunks.size(), 1u);
    // A peerId of 1e300 and a size of -1e300 both become 0. The ticks end up as unsigned 32-bit
    // values, so -1 and 4294967295 give the same 0xFFFFFFFF.
    EXPECT_EQ (chunks[0].peer, 0u);
    EXPECT_EQ (chunks[0].tickStart, 0xFFFFFFFFu);
    EXPECT_EQ (chunks[0].tickEnd, 0xFFFFFFFFu);
    EXPECT_EQ (chunks[0].sizeBytes, 0);

    // Stream and type are range-checked, not converted: 1e300 is refused as a streamId although it
    // was accepted as a peerId above. An empty hash, a missing tickEnd and a chunks member that is
    // no array are refused too.
    const char* refused[] = {
        R"({"chunks":[{"peerId":0,"tickStart":0,"tickEnd":1,"contentHash":"ff","streamId":70000}]})",
        R"({"chunks":[{"peerId":0,"tickStart":0,"tickEnd":1,"contentHash":"ff","streamId":1e300}]})",
        R"({"chunks":[{"peerId":0,"tickStart":0,"tickEnd":1,"contentHash":"ff","streamType":3}]})",
        R"({"chunks":[{"peerId":0,"tickStart":0,"tickEnd":1,"contentHash":"ff","streamId":-1}]})",
        R"({"chunks":[{"peerId":0,"tickStart":0,"tickEnd":1,"contentHash":""}]})",
        R"({"chunks":[{"peerId":0,"tickStart":0,"contentHash":"ff"}]})",
        R"({"chunks":"none"})",
    };
    for (auto* text : refused)
    {
        std::vector<CloudChunkEntry> untouched;
        EXPECT_FALSE (parseChunkListing (text, untouched)) << text;
        EXPECT_TRUE (untouched.empty()) << text;
    }
}

TEST (CloudSessionApi, DownloadUrlsAndCommitAnswers)
{
    std::vector<CloudDownloadUrl> urls;
    ASSERT_TRUE (parseDownloadUrlsResponse (
        R"({"urls":[{"contentHash":"01"},{"contentHash":"02","getUrl":"https://x.example/g"},
                    {"contentHash":"03","found":false}]})", urls));
    ASSERT_EQ (urls.size(), 3u);
    // Without a found member, the presence of getUrl decides: the first entry has none and counts
    // as missing, the second has one and counts as found. Claiming found without a URL refuses the
    // whole answer.
    EXPECT_FALSE (urls[0].found);
    EXPECT_TRUE (urls[1].found);
    EXPECT_EQ (urls[1].getUrl, "https://x.example/g");
    EXPECT_FALSE (urls[2].found);
    EXPECT_FALSE (parseDownloadUrlsResponse (R"({"urls":[{"contentHash":"01","found":true}]})", urls));

    std::vector<uint64_t> committed;
    ASSERT_TRUE (parseCommitResponse (R"({"committed":["00000000000000ff","1"]})", committed));
    EXPECT_EQ (committed, (std::vector<uint64_t> { 255, 1 }));
    // One empty hash refuses the list even though the entry before it is good.
    EXPECT_FALSE (parseCommitResponse (R"({"committed":["ff",""]})", committed));
    EXPECT_FALSE (parseCommitResponse (R"({"done":[]})", committed));
}

TEST (CloudSessionApi, ErrorCodesAndSessionUrls)
{
    // The code is taken from an error object in the body. If error is plain text, or the body is
    // no JSON, the HTTP status is used to form the code.
    EXPECT_EQ (cloudErrorCode (409, R"({"error":{"code":"conflict","message":"m"}})"), "conflict");
    EXPECT_EQ (cloudErrorCode (403, R"({"error":"denied"})"), "http_403");
    EXPECT_EQ (cloudErrorCode (502, "<html>"), "http_502");

    // The session name must stay one path segment, so a slash and a question mark are escaped as
    // well as the space. Letters outside ASCII are escaped per UTF-8 byte, which turns one
    // character into %C3%A9.
    EXPECT_EQ (cloudSessionUrl ("https://api.example", "Jam (1)_a-b.c~d", "chunks"),
               "https://api.example/v1/sessions/Jam%20(1)_a-b.c~d/chunks");
    EXPECT_EQ (cloudSessionUrl ("https://api.example", "a/b?c", "commit"), "https://api.example/v1/sessions/a%2Fb%3Fc/commit");
    EXPECT_EQ (cloudSessionUrl ("https://api.example", juce::String::fromUTF8 ("\xc3\xa9"), "commit"),
               "https://api.example/v1/sessions/%C3%A9/commit");

    const auto key = freshIdempotencyKey();
    EXPECT_EQ (key.length(), 32);
    EXPECT_TRUE (key.containsOnly ("0123456789abcdef"));
    EXPECT_NE (key, freshIdempotencyKey());
}

TEST (CloudSessionApi, AListingOfMoreChunksThanItsBoundIsRefusedWhileItIsRead)
{
    // The entries are all identical, so reaching a size of 100 below also shows that a listing is
    // not freed of duplicates.
    const auto listing = [] (size_t entries) {
        std::string text ("{\"chunks\":[");
        const std::string entry ("{\"peerId\":0,\"tickStart\":0,\"tickEnd\":1,\"contentHash\":\"00000000000000aa\",\"streamId\":0,\"streamType\":0}");
        for (size_t i = 0; i < entries; ++i)
            text += (i > 0 ? "," : "") + entry;
        return juce::String (text + "]}");
    };
    std::vector<CloudChunkEntry> out;
    // The bound is inclusive: 100 entries pass with a bound of 100, and 101 are refused.
    EXPECT_TRUE (parseChunkListing (listing (100), out, 100));
    EXPECT_EQ (out.size(), 100u);
    std::vector<CloudChunkEntry> untouched;
    EXPECT_FALSE (parseChunkListing (listing (101), untouched, 100));
    // Far past the bound the reader stops on its value budget, long before the end of the text.
    EXPECT_FALSE (parseChunkListing (listing (20000), untouched, 100));
    EXPECT_TRUE (untouched.empty());
}
