/*
 * Spends the input bytes as choices that grow a JSON-like reply, then passes it to the ICE
 * configuration reader. A refused reply ends the run; an accepted one must hold only relays with a
 * splittable address and a public host, no more than the limit.
 */
#include "FuzzCheck.h"

#include <engine/connectivity/IceConfig.h>
#include <engine/web/UrlSafety.h>

#include <string>

using namespace gantrook::rewrite::engine;

namespace
{
/** Builds a parsed reply from the input bytes, leaning towards the shapes and URL pieces
    the reader looks at. The reply is built rather than parsed so that only the reader runs. */
class ReplyBuilder
{
public:
    ReplyBuilder (const uint8_t* bytes, size_t count) : data (bytes), size (count) {}

    juce::var reply()
    {
        auto* object = new juce::DynamicObject();
        object->setProperty (next() % 8 == 0 ? "iceserver" : "iceServers", value (0, true));
        return juce::var (object);
    }

private:
    // Exhausted input yields zeros, which value() turns into a plain number and the counts into
    // empty lists, so building always comes to an end.
    uint8_t next() { return position < size ? data[position++] : 0; }

    // Makes a number, an empty var, a URL or a list. With listOfServers set, choices 2 and 3 give
    // a list of servers instead of a URL, so the top level is more often the shape the reader
    // wants.
    juce::var value (int depth, bool listOfServers = false)
    {
        const auto choice = next() % 8;
        // The depth limit stops the recursion between value() and server(): a server in the top
        // list has depth 1, its fields depth 2, and anything at depth 4 becomes a number from -128
        // to 127.
        if (depth > 3 || choice == 0)
            return juce::var (static_cast<int> (next()) - 128);
        if (choice == 1)
            return {};
        if (choice <= 3 && ! listOfServers)
            return juce::var (url());

        juce::Array<juce::var> items;
        const auto count = next() % 5;
        for (uint8_t i = 0; i < count; ++i)
            items.add (listOfServers || choice == 4 ? server (depth + 1) : value (depth + 1));
        return items;
    }

    juce::var server (int depth)
    {
        static const char* const names[] = { "urls", "url", "username", "credential", "other" };
        auto* object = new juce::DynamicObject();
        const auto fields = next() % 5;
        // A name may be drawn twice, in which case the later value replaces the earlier one.
        for (uint8_t i = 0; i < fields; ++i)
            object->setProperty (names[next() % 5], value (depth + 1));
        return juce::var (object);
    }

    juce::String url()
    {
        static const char* const pieces[] = { "turn:", "TURNS:", "stun:", "https:", "ws:", "x://", ":", "::",
                                              "3478", "0", "000", "65536", "?transport=udp", "?", "[", "]",
                                              "::1", "relay.example.net", " ", "\t", "a" };
        std::string text;
        const auto count = next() % 8;
        for (uint8_t i = 0; i < count; ++i)
        {
            const auto pick = next();
            // Picks below 200 choose one of the 21 pieces, so 21 gives "turn:" again. The rest add
            // a single character from '-' (200) to 'd' (255).
            text += pick < 200 ? std::string (pieces[pick % std::size (pieces)]) : std::string (1, char (pick % 94 + 33));
        }
        return juce::String (text);
    }

    const uint8_t* data;
    size_t size;
    size_t position = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    IceConfig config;
    // Starts at an impossible count, so the check below fails unless the reader has set it.
    int skipped = -1;
    if (! IceConfig::fromJson (ReplyBuilder (data, size).reply(), config, &skipped))
        return 0;

    fuzzRequire (skipped >= 0 && config.urls.empty() && ! config.relayOnly && config.relays.size() <= IceConfig::maxRelays);
    for (const auto& relay : config.relays)
    {
        std::string host, port;
        fuzzRequire (splitRelayAddress (relay.hostPort, host, port));
        fuzzRequire (gantrook::rewrite::net::isPublicHost (juce::String (host)));
        fuzzRequire (relay.hostPort.find ('?') == std::string::npos);
    }
    return 0;
}
