// Three tracks of one project in one host, each an instance of another bundle: a Hub in a
// session, a Contribute instance (from a copied bundle) fed a tone and a Playback instance of the
// MIDI plug-in. The tone
// reaches the Hub's store as the contributor's stream and comes out of the Playback instance; a
// Hub deleted and made again is found again; the bundles' instances go in any order.
#include "HubTracks.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
using namespace hub_tracks;

struct ThreeTracks
{
    juce::VST3PluginFormat format;
    Track hub, contributor, player;

    /** The contributor comes from contributorBundle: by default the shipped audio plug-in. */
    void load (const juce::String& contributorBundle = VANTROPE_AUDIO_BUNDLE)
    {
        hub.instance = instanceOf (format, SOLO_AUDIO_TEST_BUNDLE);
        ASSERT_NE (hub.instance, nullptr);
        ASSERT_EQ (savedAttribute (*hub.instance, "instanceRole"), "0") << "the first audio instance of the process is its Hub";

        contributor.instance = instanceOf (format, contributorBundle);
        ASSERT_NE (contributor.instance, nullptr);
        SavedInstanceState contributing;
        contributing.instanceRole = role::contribute;
        contributing.sendContributeEnabled = true;
        contributing.sendStreamName = "Guitar";
        ASSERT_TRUE (restoreComponentState (*contributor.instance, contributing, gantrook::rewrite::DeliverableVariant::audio));

        player.instance = instanceOf (format, VANTROPE_MIDI_BUNDLE);
        ASSERT_NE (player.instance, nullptr);
    }

    void choose (int stream)
    {
        SavedInstanceState playing;
        playing.instanceRole = role::playback;
        playing.recvPeerSlot = 0;
        playing.recvStreamId = stream;
        playing.recvStreamType = 0;
        ASSERT_TRUE (restoreComponentState (*player.instance, playing, gantrook::rewrite::DeliverableVariant::midi));
    }

    /** Feeds the contributor three and a half chunks of the tone; returns its granted stream. */
    int contribute()
    {
        contributor.prepare();
        int stream = 0;
        EXPECT_TRUE (pumpMessagesUntil ([&] {
            stream = savedAttribute (*contributor.instance, "sendStreamId").getIntValue();
            return stream > 0;
        })) << "the Hub grants the contributor a stream";
        contributor.play (0, 3 * chunkSamples + chunkSamples / 2, true);
        return stream;
    }
};
} // namespace

TEST (HubInstancesHost, AToneFedToAContributorReachesTheHubAndPlaysOnAPlaybackInstanceOfAnotherModule)
{
    // The contributor is a copy of the audio plug-in installed elsewhere: a module of its own.
    const ScratchFolder scratch;
    const auto copy = scratch / "elsewhere/Vantrope.vst3";
    ASSERT_TRUE (juce::File (VANTROPE_AUDIO_BUNDLE).copyDirectoryTo (copy));

    ThreeTracks tracks;
    tracks.load (copy.getFullPathName());
    if (testing::Test::HasFatalFailure())
        return;

    const auto stream = tracks.contribute();
    ASSERT_GT (stream, 0);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return hubChunksOfStream (stream) >= 3; }))
        << "the Hub's store holds " << hubChunksOfStream (stream) << " chunks of stream " << stream;

    tracks.choose (stream);
    tracks.player.prepare();

    // The receive mixer bakes what the pass copied; until then the track is silent.
    double amplitude = 0.0;
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        const auto output = tracks.player.play (0, 2 * chunkSamples, false);
        amplitude = toneAmplitude (output, chunkSamples / 4, chunkSamples);
        return amplitude > 0.35;
    })) << "amplitude " << amplitude;
    EXPECT_NEAR (amplitude, 0.8 * toneLevel, 0.05) << "the lane's gain of 0.8 on the tone";

    // The Hub goes away: the contributor and the player keep what they have; a new Hub is found
    // and the contributor's captures reach it.
    tracks.hub.remove();
    Track secondHub;
    secondHub.instance = instanceOf (tracks.format, SOLO_AUDIO_TEST_BUNDLE);
    ASSERT_NE (secondHub.instance, nullptr);
    EXPECT_EQ (savedAttribute (*secondHub.instance, "instanceRole"), "0");
    int regranted = 0;
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        regranted = savedAttribute (*tracks.contributor.instance, "sendStreamId").getIntValue();
        return regranted > 0 && hubChunksOfStream (regranted) >= 3;
    })) << "stream " << regranted << " holds " << hubChunksOfStream (regranted);

    // Leaving in another order than they came: the contributor first, then the player, the Hub last.
    tracks.contributor.remove();
    tracks.player.remove();
    secondHub.remove();
    EXPECT_EQ (hubChunksOfStream (regranted), -1) << "no live Hub is left behind";
}

TEST (HubInstancesHost, TracksOfThreeModulesLeaveInAnyOrderWhileTheOthersKeepVisitingTheirHub)
{
    // Each order deletes the instances one by one while the others' track links keep visiting
    // the registry; a module goes with its last instance. AddressSanitizer watches every visit.
    const std::array<std::array<int, 3>, 6> orders { { { 0, 1, 2 }, { 0, 2, 1 }, { 1, 0, 2 }, { 1, 2, 0 }, { 2, 0, 1 }, { 2, 1, 0 } } };
    for (const auto& order : orders)
    {
        SCOPED_TRACE (testing::Message() << "order " << order[0] << order[1] << order[2]);
        ThreeTracks tracks;
        tracks.load();
        if (testing::Test::HasFatalFailure())
            return;
        tracks.choose (1);
        Track* byIndex[] = { &tracks.hub, &tracks.contributor, &tracks.player };
        for (auto* track : byIndex)
        {
            track->prepare();
            track->play (0, 4 * blockSize, track == &tracks.contributor);
        }
        pumpMessagesFor (std::chrono::milliseconds (300));
        EXPECT_EQ (hubChunksOfStream (1), 0) << "one live Hub";

        for (const auto index : order)
        {
            byIndex[index]->remove();
            pumpMessagesFor (std::chrono::milliseconds (300));
            for (auto* track : byIndex)
                if (track->instance != nullptr)
                    track->play (0, 4 * blockSize, false);
        }
        EXPECT_EQ (hubChunksOfStream (1), -1);
    }
}
