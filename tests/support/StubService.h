#pragma once

#include "LineProcess.h"

#include <engine/web/HttpTransport.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <string>
#include <vector>

// The local stand-in for the web services (tests/services/stub_server.py) on 127.0.0.1 and a free
// port. It stops by itself when this goes away (its stdin closes) or after its lifetime.
class StubService
{
public:
    explicit StubService (std::vector<std::string> options = {})
    {
        std::vector<std::string> arguments { "/usr/bin/python3", "-B", VANTROPE_STUB_SERVER, "--max-lifetime-s", "120" };
        arguments.insert (arguments.end(), options.begin(), options.end());
        if (! process.start (arguments))
            return;
        if (const auto line = process.readLine (std::chrono::seconds (20)))
            listeningPort = int (juce::JSON::parse (juce::String (*line))["port"]);
    }

    bool started() const { return listeningPort > 0; }
    int port() const { return listeningPort; }

    /** Plain http on the loopback address. */
    juce::String base() const { return "http://127.0.0.1:" + juce::String (listeningPort); }

    /** https by name: the gate refuses https to a loopback address but not to "localhost". */
    juce::String tlsBase() const { return "https://localhost:" + juce::String (listeningPort); }

    /** Moves the service's clock forward (code expiry, rate windows). */
    bool advanceClock (juce::int64 ms) { return control ("/test/clock", "{\"advanceMs\":" + juce::String (ms) + "}"); }

    /** The next `count` requests to `path` answer `status`; status 0 drops them unanswered. */
    bool failNext (const juce::String& path, int status, int count)
    {
        return control ("/test/fail", "{\"path\":\"" + path + "\",\"status\":" + juce::String (status)
                                          + ",\"count\":" + juce::String (count) + "}");
    }

    /** What "/v1/manifest.json" answers from now on. */
    bool publishManifest (int status, const juce::String& body)
    {
        juce::DynamicObject::Ptr request (new juce::DynamicObject());
        request->setProperty ("status", status);
        request->setProperty ("body", body);
        return control ("/test/manifest", juce::JSON::toString (juce::var (request.get()), true));
    }

private:
    bool control (const juce::String& path, const juce::String& json)
    {
        gantrook::rewrite::engine::HttpRequest request;
        request.url = base() + path;
        request.body = json;
        request.headers.set ("Content-Type", "application/json");
        return gantrook::rewrite::engine::makeHttpTransport ({}) (request).status == 200;
    }

    rtc_test::LineProcess process;
    int listeningPort = 0;
};
