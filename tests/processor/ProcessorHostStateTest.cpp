// What the host saves of an instance and gives back: the whole document, refused blobs, the
// project identity two instances of one process may both want, and which thread does what.
#include "ProcessorHarness.h"

#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>
#include <processor/HostState.h>
#include <processor/SessionNames.h>

#include <gtest/gtest.h>

#include <thread>

using gantrook::rewrite::DeliverableVariant;
using gantrook::rewrite::PluginProcessor;
using namespace gantrook::rewrite;
using namespace processor_testing;

namespace
{
const juce::String projectX = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const juce::String projectY = "5f4e3d2c-1b0a-4c9d-8e7f-6a5b4c3d2e1f";

/** A saved document holding every kind of value the state carries. */
std::vector<uint8_t> tempoMapRecord (double bpm)
{
    engine::TempoMap map;
    map.set (0, bpm);
    const auto record = engine::WireProtocol::encodeTempoMap (map);
    const auto* bytes = static_cast<const uint8_t*> (record.getData());
    return { bytes, bytes + record.getSize() };
}

juce::MemoryBlock fullState (const juce::String& projectId)
{
    SavedInstanceState state;
    state.displayName = "Ada";
    state.projectCacheId = projectId;
    state.sessionLabel = "Friday mix";
    state.peers = { { 2, "Bo", 1700000000123 } };
    state.chunkBeats = 2.0;
    state.recvPeerSlot = 2;
    state.recvStreamId = 3;
    state.sendStreamName = "Bass DI";
    state.sendStreamId = 4;
    state.hubNextSendStreamId = 9;
    state.pausedSpokeStreams = { 5 };
    state.peerOffsets[1] = 0.5;
    state.selfDryGain = 0.75f;
    state.seenDigests = std::array<SeenDigestTexts, savedPeerSlots> {};
    (*state.seenDigests)[1] = { "1:0:3840", "4", "2" };
    state.tempoMapRecord = tempoMapRecord (120.0);
    state.tempoAuthority = SavedTempoAuthority { 2, 0, "Ada", false, true, 3, true };
    state.peerTempoMapRecords = { { 2, tempoMapRecord (97.0) } };
    for (int i = 0; i < 3; ++i)
        state.fileAttachments.push_back ({ 0, 10 + i, 1000 + i, i, "take" + juce::String (i) + ".wav", true, false, true, {} });
    state.withdrawnFiles = { { 0, 5, 6, "gone.wav" } };
    state.clipOffsets = { { { 2, 0, 0, 960, 1920 }, 480 } };
    state.hiddenRanges = { { 2, 0, 0, 0, 960 } };
    return encodeStateBlob (*writeHostState (state, DeliverableVariant::audio));
}

juce::MemoryBlock savedState (PluginProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

std::unique_ptr<juce::XmlElement> savedDocument (PluginProcessor& processor)
{
    const auto blob = savedState (processor);
    return decodeStateBlob (blob.getData(), blob.getSize());
}

bool restore (PluginProcessor& processor, const juce::MemoryBlock& blob)
{
    return processor.restoreHostState (blob.getData(), blob.getSize());
}

bool restoreOnHostThread (PluginProcessor& processor, const juce::MemoryBlock& blob)
{
    bool taken = false;
    std::thread host ([&] { taken = restore (processor, blob); });
    host.join();
    return taken;
}

juce::MemoryBlock rawBlob (const std::string& text, int64_t lengthField = -1)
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

/** Pumps until the restore's message-thread work has run (the processor's own folder is the
    project's). */
bool settlesOnProject (PluginProcessor& processor, const juce::String& projectId)
{
    return pumpMessagesUntil ([&] {
        return processor.getProjectCacheId() == projectId
               && processor.getOwnDiskStore().getRoot() == engine::ownCacheFolder (processor.projectCacheDir());
    });
}
} // namespace

TEST (HostStateRoundTrip, AStateSavedByOneInstanceRestoresIntoAFreshOneOnEitherThread)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;

    for (const bool onHostThread : { true, false })
    {
        SCOPED_TRACE (onHostThread ? "restored on a host thread" : "restored on the message thread");
        juce::MemoryBlock saved;

        {
            PluginProcessor first;
            ASSERT_TRUE (restore (first, fullState (projectX)));
            ASSERT_TRUE (settlesOnProject (first, projectX));
            saved = savedState (first);
        }

        PluginProcessor fresh;
        ASSERT_TRUE (onHostThread ? restoreOnHostThread (fresh, saved) : restore (fresh, saved));
        ASSERT_TRUE (settlesOnProject (fresh, projectX));
        EXPECT_EQ (fresh.getConnectivity().peerName (2), "Bo") << "the saved peer is seated";
        EXPECT_TRUE (fresh.isHostStateRestored());
        EXPECT_EQ (fresh.peerOffset (1), 0.5);
        EXPECT_EQ (fresh.getPeerSlots().mixerFor (2, 0, 0)->timelineOffsetBeats.load(), 0.5) << "the seated lane plays shifted";

        const auto again = savedState (fresh);
        EXPECT_EQ (again.toString(), saved.toString()) << "identity, tempo, digests and attachments come back byte for byte";
        const auto document = decodeStateBlob (again.getData(), again.getSize());
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (document->getStringAttribute ("projectCacheId"), projectX);
        EXPECT_EQ (document->getNumChildElements(), 7) << document->toString().toStdString();
    }
}

TEST (HostStateRoundTrip, LaneOffsetsAndTheHubCaptureSwitchAreSavedWithTheProject)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    juce::MemoryBlock saved;
    {
        PluginProcessor first;
        first.setPeerOffset (0, -1.5);
        first.setPeerOffset (3, 12.25);
        first.setPeerOffset (5, 4.0);
        EXPECT_TRUE (first.setHubCaptureMaster (false)) << "it was on";
        EXPECT_FALSE (first.isHubCaptureMaster());
        EXPECT_EQ (first.peerOffset (5), 0.0) << "there is no sixth lane";
        saved = savedState (first);
        const auto document = decodeStateBlob (saved.getData(), saved.getSize());
        EXPECT_EQ (document->getStringAttribute ("peerOffset_3"), "12.25");
        EXPECT_EQ (document->getStringAttribute ("hubCaptureMaster"), "0");
        EXPECT_FALSE (document->hasAttribute ("peerOffset_1")) << "an offset of 0 is not written";
    }

    PluginProcessor fresh;
    ASSERT_TRUE (restore (fresh, saved));
    EXPECT_EQ (fresh.peerOffset (0), -1.5);
    EXPECT_EQ (fresh.peerOffset (3), 12.25);
    EXPECT_FALSE (fresh.isHubCaptureMaster());
    EXPECT_FALSE (fresh.contributesOwnAudio());
}

TEST (HostStateRoundTrip, HostileBlobsAreRefusedAndLeaveTheInstanceAsItWas)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    ASSERT_TRUE (restore (processor, fullState (projectY)));
    ASSERT_TRUE (settlesOnProject (processor, projectY));
    const auto before = savedState (processor);

    const auto good = fullState (projectX);
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[3] = 'X';
    juce::MemoryBlock oversized (maxStateBlobBytes + 1, true);
    oversized.copyFrom (good.getData(), 0, good.getSize());

    std::string deep;
    for (int i = 0; i < 33; ++i)
        deep += "<Vantrope>";
    for (int i = 0; i < 33; ++i)
        deep += "</Vantrope>";

    const std::string laughs = "<!DOCTYPE v [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                               "<Vantrope projectCacheId=\"" + projectX.toStdString() + "\" sessionLabel=\"&b;\"/>";

    const std::pair<const char*, juce::MemoryBlock> blobs[] = {
        { "empty", {} },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "truncated", truncated },
        { "wrong magic", wrongMagic },
        { "length 0", rawBlob ("<Vantrope/>", 0) },
        { "length with its top bit set", rawBlob ("<Vantrope/>", 0x80000010) },
        { "length cutting into a tag", rawBlob ("<Vantrope sessionLabel=\"x\"/>", 12) },
        { "length beyond the blob", rawBlob ("<Vantrope sessionLabel=\"x\"/", 4000) },
        { "33 levels", rawBlob (deep) },
        { "8 MiB + 1", oversized },
        { "invalid UTF-8", rawBlob ("<Vantrope sessionLabel=\"\xff\xfe\"/>") },
        { "entity expansion", rawBlob (laughs) },
        { "undeclared entity", rawBlob ("<Vantrope sessionLabel=\"&b;\"/>") },
        { "forbidden character reference", rawBlob ("<Vantrope sessionLabel=\"&#0;\"/>") },
        { "another root", rawBlob ("<Other projectCacheId=\"" + projectX.toStdString() + "\"/>") },
        { "version 0", rawBlob ("<Vantrope stateVersion=\"0\" sessionLabel=\"x\"/>") },
    };

    for (const auto& [what, blob] : blobs)
    {
        SCOPED_TRACE (what);
        const auto logOffset = logSize();
        EXPECT_FALSE (restore (processor, blob));
        pumpMessagesFor (std::chrono::milliseconds (5));
        EXPECT_EQ (savedState (processor).toString(), before.toString());
        EXPECT_TRUE (logLinesSince (logOffset).joinIntoString ("\n").contains (" bytes REFUSED: "));
    }

    EXPECT_EQ (processor.getProjectCacheId(), projectY);
}

TEST (HostStateRoundTrip, AHubWithLivePeersHoldsBackWhatWouldChangeWhoItIsUntilTheSessionEnds)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    ASSERT_EQ (processor.getInstanceRole(), role::hub);
    const auto generation = processor.heldBackGeneration();

    engine::TempoMap playedHere;
    playedHere.set (0, 130.0);
    processor.getSessionTempo().setPeerTempoMap (3, playedHere);
    processor.getTransportSnapshot().setSlotLive (1, true);
    EXPECT_TRUE (restore (processor, rawBlob ("<Vantrope instanceRole=\"2\" sessionLabel=\"kept\" peerName_2=\"Bo\" peerName_4=\"Cy\">"
                                              "<TempoPeers/></Vantrope>")));
    EXPECT_EQ (processor.getSessionTempo().saved().peerMaps.size(), 1u) << "the tempo the peers here played stays meanwhile";
    pumpMessagesFor (std::chrono::milliseconds (10));
    EXPECT_EQ (processor.getInstanceRole(), role::hub);
    EXPECT_EQ (processor.getSessionLabel(), "kept") << "what does not change who it is applies at once";
    EXPECT_EQ (processor.getConnectivity().peerName (2), "");
    EXPECT_GT (processor.heldBackGeneration(), generation);
    EXPECT_EQ (processor.describeHeldBackProjectState(),
               "The project state that was loaded carries its saved role for this instance, 2 saved collaborator lanes, "
               "no collaborator tempo of its own, so applying clears the tempo the people here have played. It was not applied "
               "because a session is running - applying it would change who this instance is while peers are connected. "
               "End the session, then apply it.");

    EXPECT_FALSE (processor.applyPendingProjectState()) << "refused while a peer is live";
    processor.getTransportSnapshot().setSlotLive (1, false);
    EXPECT_TRUE (processor.applyPendingProjectState());
    EXPECT_EQ (processor.getInstanceRole(), role::playback);
    EXPECT_EQ (processor.getConnectivity().peerName (4), "Cy");
    EXPECT_TRUE (processor.getSessionTempo().saved().peerMaps.empty()) << "a saved state without peer tempo clears it";
    EXPECT_EQ (processor.describeHeldBackProjectState(), "");
    EXPECT_TRUE (processor.applyPendingProjectState()) << "nothing pending";

    // A restore without live peers applies the role at once and holds nothing back.
    processor.getTransportSnapshot().setSlotLive (1, true);
    EXPECT_TRUE (restore (processor, rawBlob ("<Vantrope instanceRole=\"1\"/>")));
    EXPECT_EQ (processor.getInstanceRole(), role::contribute) << "only a Hub holds its role back";
    EXPECT_EQ (processor.describeHeldBackProjectState(), "");
    processor.getTransportSnapshot().setSlotLive (1, false);
}

TEST (HostStateThreads, ARestoreOnAHostThreadLeavesTheCacheSwitchToTheMessageThread)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    const auto ownProject = processor.getProjectCacheId();
    const auto ownDir = processor.projectCacheDir();
    ASSERT_NE (ownDir, juce::File());
    const auto recorded = engine::ownCacheFolder (ownDir).getChildFile ("recorded-before.take");
    ASSERT_TRUE (recorded.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (recorded.replaceWithText ("captured under the instance's first identity"));

    ASSERT_TRUE (restoreOnHostThread (processor, fullState (projectX)));

    // The identity is taken at once, so that a save right now already carries it; the stores
    // and their threads have not been touched from the host's thread.
    EXPECT_EQ (processor.getProjectCacheId(), projectX);
    EXPECT_EQ (savedDocument (processor)->getStringAttribute ("projectCacheId"), projectX);
    const auto projectDir = processor.projectCacheDir();
    EXPECT_EQ (processor.getOwnDiskStore().getRoot(), engine::ownCacheFolder (ownDir));
    EXPECT_FALSE (engine::ownCacheFolder (projectDir).getChildFile ("recorded-before.take").exists());

    ASSERT_TRUE (settlesOnProject (processor, projectX));
    EXPECT_TRUE (engine::ownCacheFolder (projectDir).getChildFile ("recorded-before.take").existsAsFile()) << "what was recorded comes along";
    EXPECT_TRUE (recorded.existsAsFile()) << "and stays where it was";
    EXPECT_NE (ownProject, projectX);
}

TEST (IdentityClaims, ASecondInstanceKeepsAClaimAndWorksUnderItsOwnIdentityUntilTheHolderLeaves)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    auto holder = std::make_unique<PluginProcessor>();
    ASSERT_TRUE (restore (*holder, fullState (projectX)));
    ASSERT_TRUE (settlesOnProject (*holder, projectX));

    PluginProcessor second;
    const auto ownProject = second.getProjectCacheId();
    ASSERT_TRUE (restore (second, fullState (projectX)));
    pumpMessagesFor (std::chrono::milliseconds (20));

    auto claim = second.identityClaimSnapshot();
    EXPECT_TRUE (claim.pending);
    EXPECT_EQ (claim.projectId, projectX);
    EXPECT_FALSE (claim.free);
    EXPECT_EQ (second.getProjectCacheId(), ownProject);
    EXPECT_EQ (second.getConnectivity().peerName (2), "") << "the held project's peers wait in the claim";
    EXPECT_TRUE (second.getSessionTempo().saved().peerMaps.empty()) << "and so does their tempo";

    // What the project saves meanwhile is the instance's live work under its own identity.
    const auto saved = savedDocument (second);
    EXPECT_EQ (saved->getStringAttribute ("projectCacheId"), ownProject);
    EXPECT_EQ (saved->getStringAttribute ("sessionLabel"), "Friday mix");
    EXPECT_FALSE (saved->hasAttribute ("sessionCode"));

    EXPECT_EQ (second.reclaimIdentity(), PluginProcessor::projectIdStillHeld);
    second.getTransportSnapshot().setSlotLive (3, true);
    holder.reset();
    EXPECT_EQ (second.reclaimIdentity(), PluginProcessor::refusedWhilePeersLive);
    EXPECT_TRUE (second.identityClaimSnapshot().free);
    second.getTransportSnapshot().setSlotLive (3, false);

    // The 30-second pass takes the identity back once its holder has gone.
    const auto logOffset = logSize();
    second.runOrphanPrunePass();
    EXPECT_EQ (second.getProjectCacheId(), projectX);
    EXPECT_EQ (second.getConnectivity().peerName (2), "Bo");
    const auto peerMaps = second.getSessionTempo().saved().peerMaps;
    ASSERT_EQ (peerMaps.count (2), 1u) << "the saved peer's tempo comes with it";
    EXPECT_DOUBLE_EQ (peerMaps.at (2).bpmAt (0), 97.0);
    EXPECT_FALSE (second.identityClaimSnapshot().pending);
    EXPECT_TRUE (logLinesSince (logOffset).joinIntoString ("\n").contains ("] identity reclaimed automatically: " + projectX
                                                                            + " came free, taking its lanes and cache back"));
    EXPECT_EQ (second.reclaimIdentity(), PluginProcessor::noClaimPending);
    EXPECT_EQ (savedDocument (second)->getStringAttribute ("projectCacheId"), projectX);
}

TEST (IdentityClaims, ADismissedClaimSettlesTheIdentityAndARestoreWithoutConflictClearsIt)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor holder;
    ASSERT_TRUE (restore (holder, fullState (projectX)));
    PluginProcessor second;

    ASSERT_TRUE (restore (second, fullState (projectX)));
    EXPECT_TRUE (second.identityClaimSnapshot().pending);
    second.dismissIdentityClaim();
    EXPECT_FALSE (second.identityClaimSnapshot().pending);
    EXPECT_TRUE (second.isProjectIdentitySettled());

    ASSERT_TRUE (restore (second, fullState (projectX)));
    EXPECT_TRUE (second.identityClaimSnapshot().pending);
    ASSERT_TRUE (restore (second, fullState (projectY)));
    EXPECT_FALSE (second.identityClaimSnapshot().pending) << "the latest document holds no conflict";
    EXPECT_EQ (second.getProjectCacheId(), projectY);
}

TEST (SessionRegistryInstances, InstancesOfOneProcessTakeTheirRolesFromTheRegistry)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor hub;
    PluginProcessor contributor;
    PluginProcessor midi (DeliverableVariant::midi);

    EXPECT_EQ (hub.getInstanceRole(), role::hub);
    EXPECT_EQ (hub.hubProjectId(), "");
    EXPECT_EQ (contributor.getInstanceRole(), role::contribute);
    EXPECT_EQ (contributor.hubProjectId(), hub.getProjectCacheId());
    EXPECT_EQ (midi.getInstanceRole(), role::contribute);
    EXPECT_EQ (savedDocument (midi)->getStringAttribute ("hubProjectId"), hub.getProjectCacheId());
    EXPECT_FALSE (hub.anotherHubActive());
    EXPECT_GT (contributor.registrationId(), hub.registrationId());
    EXPECT_TRUE (hub.claimProjectId (hub.getProjectCacheId()));
    EXPECT_FALSE (contributor.claimProjectId (hub.getProjectCacheId()));

    const auto hubs = engine::SharedSessionRegistry::snapshotEntries();
    ASSERT_EQ (hubs.size(), 1u);
    EXPECT_EQ (hubs[0].name, hub.getProjectCacheId().toStdString());
    EXPECT_EQ (hubs[0].label, hub.getSessionId().toStdString());
}

TEST (RecentSessionsOfAnInstance, ASaveRemembersTheSessionOnlyWhenItHasAPurposeAndSomethingChanged)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    PluginProcessor processor;
    const auto sessionId = processor.getSessionId();
    EXPECT_TRUE (isValidSessionId (sessionId.toStdString())) << sessionId;

    const auto entryOf = [&]() -> std::optional<engine::RecentSessionEntry> {
        engine::RecentSessions onDisk;
        onDisk.setFileAndLoad (processor.getRecentSessionList().getFile());
        for (const auto& entry : onDisk.snapshot())
            if (entry.sessionId == sessionId)
                return entry;
        return std::nullopt;
    };

    savedState (processor);
    EXPECT_FALSE (entryOf().has_value()) << "no people and no name: nothing worth offering again";

    ASSERT_TRUE (restore (processor, rawBlob ("<Vantrope sessionLabel=\"Friday mix\"/>")));
    savedState (processor);
    const auto first = entryOf();
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->label, "Friday mix");
    EXPECT_EQ (first->projectId, processor.getProjectCacheId());
    EXPECT_TRUE (first->peers.isEmpty());

    savedState (processor);
    EXPECT_EQ (entryOf()->lastOpenedMs, first->lastOpenedMs) << "nothing changed within a minute: not written again";

    processor.getConnectivity().setPeerIdentity (3, "Bo", 5);
    savedState (processor);
    EXPECT_EQ (entryOf()->peers, juce::StringArray ("Bo"));

    // The people met stay with the session once they have left its slots.
    processor.getConnectivity().setPeerIdentity (3, "Cy", 6);
    savedState (processor);
    EXPECT_EQ (entryOf()->peers, juce::StringArray ("Cy", "Bo"));
    EXPECT_EQ (processor.recentSessions().front().sessionId, sessionId);
}
