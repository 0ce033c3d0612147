#include "IceConfig.h"

#include <base/OutsideText.h>
#include <engine/web/UrlSafety.h>
#include <platform/Folders.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace gantrook::rewrite::engine
{
namespace
{
bool isSpace (char c) noexcept
{
    return std::isspace (static_cast<unsigned char> (c)) != 0;
}

std::string trimmed (const std::string& text)
{
    const auto first = std::find_if_not (text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not (text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string (first, last) : std::string();
}

std::string lowerCase (std::string text)
{
    for (auto& c : text)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return text;
}

bool isWebScheme (const std::string& scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

bool isValidPort (const std::string& port)
{
    if (port.empty() || port.size() > 5
        || ! std::all_of (port.begin(), port.end(), [] (char c) { return c >= '0' && c <= '9'; }))
        return false;

    const auto value = std::stoi (port);
    return value >= 1 && value <= 65535;
}

std::vector<std::string> urlsOf (const juce::var& server)
{
    std::vector<std::string> urls;
    if (server.hasProperty ("urls"))
    {
        const auto& value = server["urls"];
        if (const auto* list = value.getArray())
            for (const auto& url : *list)
                urls.push_back (url.toString().toStdString());
        else
            urls.push_back (value.toString().toStdString());
    }
    else if (server.hasProperty ("url"))
    {
        urls.push_back (server["url"].toString().toStdString());
    }
    return urls;
}

std::string textProperty (const juce::var& object, const char* name)
{
    return object.hasProperty (name) ? cleanOutsideText (object[name].toString()).toStdString() : std::string();
}

bool isRelayHostAllowed (const std::string& host, bool allowLoopback)
{
    const auto text = juce::String (host);
    return net::isLoopbackHost (text) ? allowLoopback : net::isPublicHost (text);
}
} // namespace

IceEnvironment IceEnvironment::from (const juce::String& servers, const juce::String& bindAddress)
{
    IceEnvironment environment;

    const auto serverList = servers.trim();
    if (serverList.equalsIgnoreCase ("none"))
        environment.stunUrls.emplace();
    else if (serverList.isNotEmpty())
    {
        std::vector<std::string> urls;
        for (const auto& token : juce::StringArray::fromTokens (serverList, " ,\t", {}))
        {
            bool isRelay = true;
            std::string address;
            if (token.isNotEmpty() && IceConfig::isValidServerUrl (token.toStdString(), isRelay, address) && ! isRelay)
                urls.push_back (token.toStdString());
        }
        if (! urls.empty())
            environment.stunUrls = std::move (urls);
    }

    std::uint32_t address = 0;
    if (net::parseDottedQuad (bindAddress.trim(), address))
        environment.bindAddress = bindAddress.trim().toStdString();

    return environment;
}

const IceEnvironment& IceEnvironment::ofThisProcess()
{
    static const auto environment = from (platform::environmentValue ("VANTROPE_ICE_SERVERS"),
                                          platform::environmentValue ("VANTROPE_ICE_BIND_ADDRESS"));
    return environment;
}

IceConfig IceConfig::defaults()
{
    return defaultsUnder (IceEnvironment::ofThisProcess());
}

IceConfig IceConfig::defaultsUnder (const IceEnvironment& environment)
{
    IceConfig config;
    if (environment.stunUrls)
        config.urls = *environment.stunUrls;
    else
        config.urls.push_back (std::string ("stun:") + builtInStunHost + ":" + stunPort);
    return config;
}

bool IceConfig::isValidServerUrl (const std::string& url, bool& isRelay, std::string& address)
{
    const auto text = trimmed (url);
    bool relay = true;
    std::string found = text;

    const auto colon = text.find (':');
    if (colon != std::string::npos && colon >= 1)
    {
        const auto scheme = lowerCase (text.substr (0, colon));
        if (scheme == "turn" || scheme == "turns")
        {
            found = text.substr (colon + 1);
        }
        else if (scheme == "stun" || scheme == "stuns")
        {
            found = text.substr (colon + 1);
            relay = false;
        }
        else if (text.compare (colon, 3, "://") == 0 || isWebScheme (scheme))
        {
            return false;
        }
    }

    found = found.substr (0, found.find ('?'));
    if (found.empty())
        return false;

    isRelay = relay;
    address = std::move (found);
    return true;
}

bool IceConfig::fromJson (const juce::var& reply, IceConfig& out, int* skipped, bool allowLoopbackRelays)
{
    const auto* servers = reply.isObject() ? reply["iceServers"].getArray() : nullptr;
    if (servers == nullptr)
        return false;

    IceConfig config;
    int skippedCount = 0;

    for (const auto& server : *servers)
    {
        if (! server.isObject())
            return false;

        const auto username = textProperty (server, "username");
        const auto credential = textProperty (server, "credential");
        const bool credentialsFit = username.size() <= maxCredentialBytes && credential.size() <= maxCredentialBytes;

        for (const auto& url : urlsOf (server))
        {
            bool isRelay = true;
            std::string address, host, port;
            if (! isValidServerUrl (url, isRelay, address))
                ++skippedCount;
            else if (! isRelay)
                continue;
            else if (credentialsFit && config.relays.size() < maxRelays && splitRelayAddress (address, host, port)
                     && isRelayHostAllowed (host, allowLoopbackRelays))
                config.relays.push_back ({ address, username, credential });
            else
                ++skippedCount;
        }
    }

    if (skipped != nullptr)
        *skipped = skippedCount;
    out = std::move (config);
    return true;
}

IceConfig IceConfig::asRelayFirst (IceConfig config)
{
    if (! config.relays.empty())
        config.relayOnly = true;
    return config;
}

bool splitRelayAddress (const std::string& hostPort, std::string& host, std::string& port)
{
    size_t portColon = std::string::npos;
    std::string foundHost;

    if (! hostPort.empty() && hostPort.front() == '[')
    {
        const auto close = hostPort.find (']');
        if (close == std::string::npos || close + 1 >= hostPort.size() || hostPort[close + 1] != ':')
            return false;
        foundHost = hostPort.substr (1, close - 1);
        portColon = close + 1;
    }
    else
    {
        portColon = hostPort.find (':');
        if (portColon == std::string::npos)
            return false;
        foundHost = hostPort.substr (0, portColon);
    }

    const auto foundPort = hostPort.substr (portColon + 1);
    if (foundHost.empty() || ! isValidPort (foundPort))
        return false;

    host = std::move (foundHost);
    port = foundPort;
    return true;
}
} // namespace gantrook::rewrite::engine
