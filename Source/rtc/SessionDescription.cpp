/*
 * Converts session descriptions between SDP text and the `SessionDescription` struct.
 * `SessionDescription::parse` runs a `Parser` over the text once, line by line: attributes before
 * the media line are collected at session level, later ones at media level, and `finish` merges
 * the two and checks that the required ones are there. The first failure stores a message in the
 * caller's error string and ends the parse. `toSdp` writes the struct's fields in a fixed order
 * without validating them.
 */
#include "SessionDescription.h"

#include "SdpText.h"

#include <limits>
#include <set>

namespace rtc::impl
{
const char* descriptionTypeName (DescriptionType type) noexcept
{
    return type == DescriptionType::Offer ? "offer" : "answer";
}

// The match is exact and case-sensitive; any other name gives an empty optional.
std::optional<DescriptionType> descriptionTypeFromName (std::string_view name) noexcept
{
    if (name == "offer")
        return DescriptionType::Offer;
    if (name == "answer")
        return DescriptionType::Answer;
    return std::nullopt;
}

uint64_t SessionDescription::receivableMessageSize() const noexcept
{
    // An announced 0 becomes the largest uint64_t, so callers can compare sizes without a special
    // case for "no limit".
    if (! maxMessageSize)
        return defaultMaxMessageSize;
    return *maxMessageSize == 0 ? std::numeric_limits<uint64_t>::max() : *maxMessageSize;
}

namespace
{
const char* setupName (SetupRole role) noexcept
{
    switch (role)
    {
        case SetupRole::Active: return "active";
        case SetupRole::Passive: return "passive";
        case SetupRole::ActPass: break;
    }
    return "actpass";
}

// The transport attributes that may stand at session level and be overridden per media section.
struct TransportAttributes
{
    // The optionals tell "not given" from "given", which `finish` needs to decide whether the
    // session value applies.
    std::optional<std::string> iceUfrag;
    std::optional<std::string> icePwd;
    std::optional<std::vector<std::string>> iceOptions;
    std::optional<SetupRole> setup;
    std::vector<Fingerprint> fingerprints;
    // Names that `markOnce` has met at this level. Each level has its own set, so an attribute may
    // stand once in the session part and once more in the media section.
    std::set<std::string, std::less<>> seen;
};

// Good for one run, since result and the level attributes are not reset. It keeps a reference to
// the caller's error string, which must outlive it. After a failed run result may be half filled
// and must not be used.
class Parser
{
public:
    Parser (DescriptionType typeToParse, std::string& errorOut) : error (errorOut) { result.type = typeToParse; }

    bool run (std::string_view text)
    {
        if (text.size() > SessionDescription::maxTextBytes)
            return fail ("description is larger than 65536 bytes");

        size_t lineCount = 0;
        bool first = true;
        while (! text.empty())
        {
            // Lines may end in LF or CRLF, and the last one needs no line end: with no '\n' found,
            // substr takes the rest and text becomes empty, which ends the loop.
            const auto end = text.find ('\n');
            auto line = text.substr (0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr (end + 1);
            if (! line.empty() && line.back() == '\r')
                line.remove_suffix (1);

            // Blank lines are skipped before counting, so they do not use up maxLines; the limit
            // on the text's size still bounds them.
            if (line.empty())
                continue;
            if (++lineCount > SessionDescription::maxLines)
                return fail ("description has more than 1024 lines");
            // Must come before `handleLine`: it guarantees the two characters that line[0] and
            // substr (2) rely on. A line such as "s=" passes and yields an empty value.
            if (! checkLineShape (line))
                return false;

            if (first)
            {
                if (line != "v=0")
                    return fail ("description does not start with v=0");
                first = false;
                continue;
            }
            if (! handleLine (line[0], line.substr (2)))
                return false;
        }

        // Still set when the text was empty or held nothing but blank lines.
        if (first)
            return fail ("description is empty");
        return finish();
    }

    SessionDescription result;

private:
    std::string& error;
    // Kept apart until `finish`, because a session value counts only if the media section does not
    // give its own.
    TransportAttributes sessionLevel, mediaLevel;
    bool inMedia = false;
    // The SCTP port from an older "DTLS/SCTP <port>" media line; empty for the current form.
    // `handleSctpMap` compares against it, and in `finish` it takes precedence over a=sctp-port.
    std::optional<uint16_t> legacyFormatPort;
    std::optional<uint16_t> sctpPortAttribute;

    // Returns false in every case, so that a caller can store the message and leave in one
    // statement.
    bool fail (std::string message)
    {
        error = std::move (message);
        return false;
    }

    // The cast to unsigned char in the loop matters where char is signed: UTF-8 bytes would be
    // negative there and be taken for control characters.
    bool checkLineShape (std::string_view line)
    {
        if (line.size() > SessionDescription::maxLineLength)
            return fail ("description line is longer than 4096 characters");
        if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=')
            return fail ("description line is not of the form x=value");

        // Text fields may carry UTF-8, but never control characters.
        for (auto c : line)
            if ((static_cast<unsigned char> (c) < 0x20 && c != '\t') || c == 0x7F)
                return fail ("description line holds a control character");
        return true;
    }

    bool handleLine (char kind, std::string_view value)
    {
        switch (kind)
        {
            case 'm': return handleMediaLine (value);
            case 'o': readSessionId (value); return true;
            case 'a': return handleAttribute (value);
            default: return true; // s=, t=, c=, b= and the like say nothing this layer uses
        }
    }

    void readSessionId (std::string_view value)
    {
        const auto fields = sdp::splitFields (value, 8);
        if (fields.size() >= 2 && sdp::parseDecimal (fields[1], 20, std::numeric_limits<uint64_t>::max()))
            result.sessionId = fields[1];
    }

    bool handleMediaLine (std::string_view value)
    {
        if (inMedia)
            return fail ("description has more than one media section; only a data channel is supported");
        // From here on attributes go to mediaLevel, and another m= line is refused.
        inMedia = true;

        const auto fields = sdp::splitFields (value, 16);
        if (fields.size() < 4 || fields[0] != "application")
            return fail ("media section is not an application (data channel) section");

        // Drops a port count after a slash: "9/2" gives "9". Without a slash, find returns npos
        // and the whole field stays.
        const auto portText = fields[1].substr (0, fields[1].find ('/'));
        const auto port = sdp::parseDecimal (portText, 5, 65535);
        if (! port)
            return fail ("media section port is not a number");
        // The port is checked but not stored. In SDP a port of 0 means that the section is
        // rejected, so there is nothing to connect.
        if (*port == 0)
            return fail ("data channel section is rejected (port 0)");

        const auto proto = fields[2];
        if (proto == "UDP/DTLS/SCTP" || proto == "TCP/DTLS/SCTP")
        {
            if (fields.size() != 4 || fields[3] != "webrtc-datachannel")
                return fail ("media section format is not webrtc-datachannel");
            return true;
        }
        if (proto == "DTLS/SCTP")
        {
            // In the older form the format field is itself the SCTP port: "application 9 DTLS/SCTP
            // 5000" gives 5000. Any other number of fields takes the same error path as a bad
            // port.
            const auto sctpPort = fields.size() == 4 ? sdp::parseDecimal (fields[3], 5, 65535) : std::nullopt;
            if (! sctpPort || *sctpPort == 0)
                return fail ("DTLS/SCTP media section does not name one SCTP port");
            result.legacySctpSyntax = true;
            legacyFormatPort = uint16_t (*sctpPort);
            return true;
        }
        return fail ("media section protocol is not UDP/DTLS/SCTP or DTLS/SCTP");
    }

    bool markOnce (std::string_view name)
    {
        // Without this a repeated attribute would silently replace the first value. Attributes
        // that may be repeated, such as fingerprint and candidate, do not come through here.
        auto& seen = (inMedia ? mediaLevel : sessionLevel).seen;
        if (! seen.emplace (name).second)
            return fail ("a=" + std::string (name) + " is repeated");
        return true;
    }

    bool handleAttribute (std::string_view value)
    {
        // Splits at the first colon only, so the argument may hold colons: "fingerprint:sha-256
        // AB:CD" gives "sha-256 AB:CD". A flag without a colon, such as "ice-lite", has an empty
        // argument.
        const auto colon = value.find (':');
        const auto name = value.substr (0, colon);
        const auto argument = colon == std::string_view::npos ? std::string_view() : value.substr (colon + 1);
        auto& level = inMedia ? mediaLevel : sessionLevel;

        if (name == "ice-ufrag")
        {
            if (! markOnce (name))
                return false;
            if (! sdp::isIceCharString (argument, 4, 256))
                return fail ("a=ice-ufrag is not 4 to 256 ICE characters");
            level.iceUfrag = std::string (argument);
            return true;
        }
        if (name == "ice-pwd")
        {
            if (! markOnce (name))
                return false;
            if (! sdp::isIceCharString (argument, 22, 256))
                return fail ("a=ice-pwd is not 22 to 256 ICE characters");
            level.icePwd = std::string (argument);
            return true;
        }
        if (name == "ice-options")
            return handleIceOptions (level, argument);
        if (name == "ice-lite")
        {
            // Written straight to result, as it counts the same at either level and repeating it
            // changes nothing.
            result.iceLite = true;
            return true;
        }
        if (name == "fingerprint")
        {
            Fingerprint fingerprint;
            if (! Fingerprint::parse (argument, fingerprint, error))
                return false;
            // Counted per level, so both levels together may hold 16, of which `finish` uses one
            // level's list.
            if (level.fingerprints.size() >= 8)
                return fail ("description carries more than 8 fingerprints");
            level.fingerprints.push_back (std::move (fingerprint));
            return true;
        }
        if (name == "setup")
            return handleSetup (level, argument);

        if (! inMedia)
        {
            // These make sense only for a media section, so they are an error before the m= line;
            // other unknown session attributes are ignored.
            const bool mediaOnly = name == "candidate" || name == "end-of-candidates" || name == "mid"
                                || name == "sctp-port" || name == "sctpmap" || name == "max-message-size";
            return mediaOnly ? fail ("a=" + std::string (name) + " stands outside the media section") : true;
        }
        return handleMediaAttribute (name, argument);
    }

    bool handleIceOptions (TransportAttributes& level, std::string_view argument)
    {
        if (! markOnce ("ice-options"))
            return false;

        // An empty result covers a missing value, doubled spaces and more than 16 options alike.
        const auto options = sdp::splitFields (argument, 16);
        if (options.empty())
            return fail ("a=ice-options is not a list of tokens");

        std::vector<std::string> list;
        for (auto option : options)
        {
            if (! sdp::isToken (option) || option.size() > 64)
                return fail ("a=ice-options is not a list of tokens");
            list.emplace_back (option);
        }
        level.iceOptions = std::move (list);
        return true;
    }

    bool handleSetup (TransportAttributes& level, std::string_view argument)
    {
        if (! markOnce ("setup"))
            return false;

        // ActPass is accepted here even in an answer. `finish` refuses it there, once it is known
        // whether the media section overrides the session value.
        if (argument == "actpass")
            level.setup = SetupRole::ActPass;
        else if (argument == "active")
            level.setup = SetupRole::Active;
        else if (argument == "passive")
            level.setup = SetupRole::Passive;
        else
            return fail ("a=setup is not actpass, active or passive");
        return true;
    }

    bool handleMediaAttribute (std::string_view name, std::string_view argument)
    {
        if (name == "candidate")
        {
            // Checked before parsing, so a flood of candidates ends at the limit without further
            // work.
            if (result.candidates.size() >= SessionDescription::maxCandidates)
                return fail ("description carries more than 256 candidates");

            CandidateLine candidate;
            if (! CandidateLine::parse (argument, candidate, error))
                return false;
            result.candidates.push_back (std::move (candidate));
            return true;
        }
        if (name == "end-of-candidates")
        {
            result.endOfCandidates = true;
            return true;
        }
        if (name == "mid")
        {
            if (! markOnce (name))
                return false;
            if (! sdp::isToken (argument) || argument.size() > 64)
                return fail ("a=mid is not a token of at most 64 characters");
            result.mid = argument;
            return true;
        }
        if (name == "sctp-port")
        {
            if (! markOnce (name))
                return false;
            const auto port = sdp::parseDecimal (argument, 5, 65535);
            if (! port || *port == 0)
                return fail ("a=sctp-port is not a port number");
            sctpPortAttribute = uint16_t (*port);
            return true;
        }
        if (name == "sctpmap")
            return handleSctpMap (argument);
        if (name == "max-message-size")
        {
            if (! markOnce (name))
                return false;
            // 0 is a valid value here, unlike for the ports, and is stored as announced;
            // `receivableMessageSize` interprets it.
            const auto size = sdp::parseDecimal (argument, 20, std::numeric_limits<uint64_t>::max());
            if (! size)
                return fail ("a=max-message-size is not a number");
            result.maxMessageSize = *size;
            return true;
        }
        // Unknown media attributes are ignored, so descriptions with extensions still parse.
        return true;
    }

    // "a=sctpmap:5000 webrtc-datachannel 1024": the port must be the one of the media line.
    bool handleSctpMap (std::string_view argument)
    {
        if (! markOnce ("sctpmap"))
            return false;

        const auto fields = sdp::splitFields (argument, 3);
        if (fields.size() < 2 || fields[1] != "webrtc-datachannel")
            return fail ("a=sctpmap does not map a port to webrtc-datachannel");

        const auto port = sdp::parseDecimal (fields[0], 5, 65535);
        // legacyFormatPort is empty after a UDP/DTLS/SCTP media line, so a=sctpmap is refused in
        // the current form.
        if (! legacyFormatPort || ! port || *port != *legacyFormatPort)
            return fail ("a=sctpmap names another port than the media section");

        // The stream count is optional; it is checked but not kept.
        if (fields.size() == 3 && ! sdp::parseDecimal (fields[2], 5, 65535))
            return fail ("a=sctpmap stream count is not a number");
        return true;
    }

    bool finish()
    {
        if (! inMedia)
            return fail ("description has no data channel media section");

        // Media level wins and session level is the fallback, decided for each attribute on its
        // own. These checks wait until the end of the text because attributes may come in any
        // order.
        const auto ufrag = mediaLevel.iceUfrag ? mediaLevel.iceUfrag : sessionLevel.iceUfrag;
        const auto pwd = mediaLevel.icePwd ? mediaLevel.icePwd : sessionLevel.icePwd;
        if (! ufrag || ! pwd)
            return fail ("description lacks a=ice-ufrag or a=ice-pwd");
        result.iceUfrag = *ufrag;
        result.icePwd = *pwd;

        if (const auto& options = mediaLevel.iceOptions ? mediaLevel.iceOptions : sessionLevel.iceOptions)
            result.iceOptions = *options;

        // A media list replaces the session list as a whole; the two are not joined. Unsupported
        // fingerprints stay in the result as long as at least one is supported.
        result.fingerprints = ! mediaLevel.fingerprints.empty() ? mediaLevel.fingerprints : sessionLevel.fingerprints;
        bool anySupported = false;
        for (const auto& fingerprint : result.fingerprints)
            anySupported = anySupported || fingerprint.isSupported();
        if (! anySupported)
            return fail ("description lacks a sha-256, sha-384 or sha-512 a=fingerprint");

        const auto setup = mediaLevel.setup ? mediaLevel.setup : sessionLevel.setup;
        if (! setup)
            return fail ("description lacks a=setup");
        // An offer may leave the DTLS role open, but the answer has to settle it. An answer with
        // actpass at session level and active in its media section passes, since the merged value
        // is tested.
        if (result.type == DescriptionType::Answer && *setup == SetupRole::ActPass)
            return fail ("an answer must say a=setup:active or a=setup:passive");
        result.setup = *setup;

        // With neither port given, sctpPort keeps defaultSctpPort, 5000.
        if (legacyFormatPort)
            result.sctpPort = *legacyFormatPort;
        else if (sctpPortAttribute)
            result.sctpPort = *sctpPortAttribute;
        return true;
    }
};
} // namespace

// Session lines, including a=ice-lite, come before the m= line, and the rest belongs to the media
// section. The caller must have filled in ICE credentials, a supported fingerprint and a fitting
// setup role, or `parse` will refuse the text.
std::string SessionDescription::toSdp() const
{
    std::string text;
    const auto line = [&text] (const std::string& content) { text += content + "\r\n"; };

    line ("v=0");
    line ("o=- " + sessionId + " 0 IN IP4 127.0.0.1");
    line ("s=-");
    line ("t=0 0");
    line ("a=group:BUNDLE " + mid);
    if (iceLite)
        line ("a=ice-lite");
    // The port field must not be 0, which `parse` would take for a rejected section. The SCTP port
    // is in the format field here and in a=sctp-port in the current form.
    if (legacySctpSyntax)
        line ("m=application 9 DTLS/SCTP " + std::to_string (sctpPort));
    else
        line ("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
    line ("c=IN IP4 0.0.0.0");
    line ("a=mid:" + mid);
    line ("a=ice-ufrag:" + iceUfrag);
    line ("a=ice-pwd:" + icePwd);
    if (! iceOptions.empty())
    {
        std::string options;
        // The separator goes before each option but the first; a leading or trailing space would
        // make `splitFields` reject the list.
        for (const auto& option : iceOptions)
            options += (options.empty() ? "" : " ") + option;
        line ("a=ice-options:" + options);
    }
    for (const auto& fingerprint : fingerprints)
        line ("a=fingerprint:" + fingerprint.toAttributeValue());
    line (std::string ("a=setup:") + setupName (setup));
    // Must repeat the port of the media line, which `handleSctpMap` compares it with.
    if (legacySctpSyntax)
        line ("a=sctpmap:" + std::to_string (sctpPort) + " webrtc-datachannel 65535");
    else
        line ("a=sctp-port:" + std::to_string (sctpPort));
    // Tests for presence, not for the value: an announced 0 has to be written, since leaving the
    // line out means the default limit.
    if (maxMessageSize)
        line ("a=max-message-size:" + std::to_string (*maxMessageSize));
    for (const auto& candidate : candidates)
        line ("a=" + candidate.toAttributeValue());
    if (endOfCandidates)
        line ("a=end-of-candidates");
    return text;
}

bool SessionDescription::parse (std::string_view text, DescriptionType type, SessionDescription& out, std::string& error)
{
    Parser parser (type, error);
    if (! parser.run (text))
        return false;

    // Reached only on success, so a failed parse leaves the caller's description as it was.
    out = std::move (parser.result);
    return true;
}
} // namespace rtc::impl
