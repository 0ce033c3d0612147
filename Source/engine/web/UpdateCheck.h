#pragma once

#include "HttpTypes.h"
#include "SignedDocument.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace gantrook::rewrite::engine
{
/** What the editor is told about updates. */
struct UpdateCheckResult
{
    enum State : int32_t
    {
        noOutcomeYet = 0,
        notAvailable = 1,
        checking = 2,
        checkedEarlier = 3,
        requestFailed = 4,
        manifestRejected = 5,
        upToDate = 6,
        updateAvailable = 7,
    };

    int32_t state = noOutcomeYet;
    juce::String latestVersion; // states 6 and 7 only
    int64_t checkedAtMs = 0;    // state 3: the last completed check
};

struct UpdateManifest
{
    bool ok = false;
    juce::String latestVersion, url, notes; // url and notes only from a signed manifest
    bool isSigned = false;
};

struct VersionNumber
{
    int major = 0, minor = 0, patch = 0;
    bool ok = false;
};

inline constexpr const char* runningVersion = "0.98.5";

/** Everything one check needs; owned by its job. */
struct UpdateChecker
{
    static constexpr int64_t weekMs = 604800000;

    juce::String baseUrl;
    juce::String runningVersion = engine::runningVersion;
    int64_t intervalMs = weekMs;
    std::vector<SigningKey> keyRing;
    HttpTransport transport;
    std::function<int64_t()> clock;
    std::function<int64_t()> readLastCheckMs;
    std::function<void (int64_t)> writeLastCheckMs;
    std::function<void (const UpdateCheckResult&)> deliver;
};

/** 2 or 3 dot-separated decimal pieces after an optional leading 'v'; a pre-release or build
    suffix ('-' or '+') is ignored. */
VersionNumber parseVersion (const juce::String& text);

UpdateManifest parseManifest (const juce::String& text, bool isSigned);

/** An envelope {"manifest", "signature"} verified against the ring; only when the ring is empty
    is a text without an envelope read as an unsigned manifest. Nothing is parsed past the size
    and depth limits; the version is cleaned as every outside text is and at most 32 characters. */
UpdateManifest parseSignedManifest (const juce::String& text, const std::vector<SigningKey>& ring);

/** One fetch, verification and comparison, delivered; false only when it could not be made. */
bool runUpdateCheck (UpdateChecker& checker);

/** What a queued check does: forced, it checks; otherwise it checks only when the last accepted
    manifest is at least the interval old, and else delivers "checked earlier". */
void runUpdateJob (UpdateChecker& checker, bool force);
} // namespace gantrook::rewrite::engine
