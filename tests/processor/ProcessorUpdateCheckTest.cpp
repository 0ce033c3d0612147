// The processor's update check against the local stand-in of the cloud's manifest route.
#include "ProcessorHarness.h"
#include "ScopedEnvironment.h"
#include "StubService.h"
#include "TestSigningKeys.h"

#include <base/SettingsStore.h>

#include <gtest/gtest.h>

using gantrook::rewrite::PluginProcessor;
using gantrook::rewrite::engine::UpdateCheckResult;
using namespace processor_testing;

namespace
{
/** The manifest route on loopback, which every processor built here finds through the environment. */
struct UpdateRig
{
    // The order of the members matters: the environment takes its address from the stub, and both
    // must be in place before a processor is built.
    StubService stub;
    ScopedEnvironment environment { { { "VANTROPE_CLOUD_API_BASE", stub.base().toStdString() } } };
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    signing_test::Ed25519TestKey key;

    juce::String signedManifest (const juce::String& version)
    {
        // The manifest travels as a JSON string inside the outer JSON, so toString quotes and
        // escapes it. The signature is made over the unescaped text, which is what a reader has
        // after parsing the outer object.
        const auto manifest = "{\"keyId\":\"" + key.ringEntry().keyId + "\",\"latestVersion\":\"" + version + "\"}";
        return "{\"manifest\":" + juce::JSON::toString (manifest) + ",\"signature\":\"" + key.sign (manifest) + "\"}";
    }

    /** A processor that verifies with the test key and records every outcome it is told. */
    std::unique_ptr<PluginProcessor> makeProcessor()
    {
        // The constructor already begins a start-up check, yet the key ring and callbacks set
        // after it are in time, because the outcome arrives only when messages are pumped. The
        // callbacks point into this rig, so the rig must outlive the processor.
        auto processor = std::make_unique<PluginProcessor>();
        processor->setUpdateKeyRing ({ key.ringEntry() });
        processor->onUpdateStatusChanged = [this] (const UpdateCheckResult& result) { states.push_back (result.state); };
        processor->onUpdateAvailable = [this] (const juce::String& version) { announced.push_back (version); };
        return processor;
    }

    std::vector<int32_t> states;
    std::vector<juce::String> announced;
};
} // namespace

TEST (ProcessorUpdateCheck, AForcedCheckShowsCheckingThenTheVerifiedOutcome)
{
    UpdateRig rig;
    ASSERT_TRUE (rig.stub.started());
    ASSERT_TRUE (rig.stub.publishManifest (200, rig.signedManifest ("0.99.0")));
    // A last check of just now keeps the start-up check from making a request, so the single
    // announcement below can only come from the forced one.
    gantrook::rewrite::appSettings().setValue ("updateLastCheckMs", juce::String (juce::Time::currentTimeMillis()));

    auto processor = rig.makeProcessor();
    // True forces the check past the weekly limit.
    processor->startUpdateCheck (true);
    EXPECT_EQ (processor->updateStatus().state, UpdateCheckResult::checking) << "at once, before the job ran";
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->updateStatus().state == UpdateCheckResult::updateAvailable; }));
    EXPECT_EQ (processor->updateStatus().latestVersion, "0.99.0");
    EXPECT_EQ (rig.announced, std::vector<juce::String> { "0.99.0" });

    // The same check against a manifest this build cannot verify is refused and changes nothing saved.
    const auto lastCheck = gantrook::rewrite::appSettings().getValue ("updateLastCheckMs");
    // The stranger signs its manifest correctly, but its key is not in the processor's ring, so
    // the refusal is about who signed. Version 9.0.0 is higher than 0.99.0 and would be announced
    // if it were accepted.
    signing_test::Ed25519TestKey stranger;
    const auto manifest = juce::String ("{\"keyId\":\"") + stranger.ringEntry().keyId + "\",\"latestVersion\":\"9.0.0\"}";
    rig.stub.publishManifest (200, "{\"manifest\":" + juce::JSON::toString (manifest) + ",\"signature\":\"" + stranger.sign (manifest) + "\"}");
    processor->startUpdateCheck (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->updateStatus().state == UpdateCheckResult::manifestRejected; }));
    EXPECT_EQ (gantrook::rewrite::appSettings().getValue ("updateLastCheckMs"), lastCheck);
    EXPECT_EQ (rig.announced.size(), 1u);
}

TEST (ProcessorUpdateCheck, StartUpChecksAtMostWeeklyAndAThrottledCheckNeverHidesAnOutcome)
{
    UpdateRig rig;
    // 0.98.5 must not be newer than the build under test, while the 0.99.0 of the test above must
    // be. Raising the build's version to 0.99.0 or beyond breaks that other test.
    ASSERT_TRUE (rig.stub.publishManifest (200, rig.signedManifest ("0.98.5")));
    const auto anHourAgo = juce::Time::currentTimeMillis() - 3600000;
    gantrook::rewrite::appSettings().setValue ("updateLastCheckMs", juce::String (anHourAgo));

    auto processor = rig.makeProcessor(); // its start-up check finds the last one an hour old
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->updateStatus().state == UpdateCheckResult::checkedEarlier; }));
    // A throttled check reports the time of the saved check, not the present one.
    EXPECT_EQ (processor->updateStatus().checkedAtMs, anHourAgo);

    processor->startUpdateCheck (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->updateStatus().state == UpdateCheckResult::upToDate; }));
    // Comparing the whole list also proves the order, and that each state was reported only once.
    EXPECT_EQ (rig.states, (std::vector<int32_t> { UpdateCheckResult::checkedEarlier, UpdateCheckResult::checking,
                                                   UpdateCheckResult::upToDate }));

    // A throttled check that finishes after a real outcome is not recorded nor announced.
    processor->setUpdateStatus ({ UpdateCheckResult::checkedEarlier, {}, anHourAgo });
    EXPECT_EQ (processor->updateStatus().state, UpdateCheckResult::upToDate);
    EXPECT_EQ (rig.states.size(), 3u);

    // The body is correctly signed and names a newer version, so only the 500 status can make this
    // check fail.
    rig.stub.publishManifest (500, rig.signedManifest ("9.0.0"));
    processor->startUpdateCheck (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->updateStatus().state == UpdateCheckResult::requestFailed; }));
}
