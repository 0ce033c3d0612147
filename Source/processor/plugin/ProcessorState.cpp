// What the host keeps of an instance in its project, and how a restore is taken over.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <base/FileHelpers.h>
#include <engine/chunks/CacheRoot.h>
#include <engine/chunks/WireProtocol.h>
#include <engine/connectivity/ConnectivityService.h>
#include <engine/session/SessionTempoState.h>
#include <processor/HostState.h>
#include <processor/SharedFileState.h>

namespace gantrook::rewrite
{
namespace
{
/** Copies every file below from into the same place below to, keeping files already there. */
void copyMissingFiles (const juce::File& from, const juce::File& to)
{
    // Walks subfolders too and rebuilds each relative path under the target. A file whose parent
    // folder cannot be created is skipped and the rest still go on.
    for (const auto& entry : juce::RangedDirectoryIterator (from, true, "*", juce::File::findFiles))
    {
        const auto target = to.getChildFile (entry.getFile().getRelativePathFrom (from));
        if (! target.exists() && createDirectoryTree (target.getParentDirectory()))
            entry.getFile().copyFileTo (target);
    }
}
} // namespace

// Starts from the carried state, so that values this instance does not keep live survive a save,
// then lays the live values over it. The carried state and the identity are each copied under
// their own mutex, one after the other and never nested.
SavedInstanceState PluginProcessor::liveSavedState()
{
    SavedInstanceState state;

    {
        const std::lock_guard<std::mutex> lock (carriedStateMutex);
        state = carriedState;
    }
    storeSharedFiles (fileTransfers.copy(), state);

    {
        const std::lock_guard<std::recursive_mutex> lock (identityMutex);
        state.displayName = displayName;
        state.projectCacheId = projectCacheId;
        state.sessionLabel = sessionLabel;
    }

    // The carried copy may still list peers from the last restore, so the list is rebuilt from the
    // connectivity service. Slots without a name are left out.
    state.peers.clear();
    for (int slot = 1; slot <= engine::PeerSlots::slotCount; ++slot)
        if (const auto name = connectivity->peerName (slot); name.isNotEmpty())
            state.peers.push_back ({ slot, name, connectivity->peerLastSeenMs (slot) });

    state.hubProjectId = hubProjectId();
    state.instanceRole = instanceRole.load();
    state.hubCaptureMaster = hubCaptureMaster.load();
    state.chunkBeats = chunkBeats.load();
    state.sendStreamType = sendStreamType.load();
    state.sendContributeEnabled = sendContributeEnabled.load();
    state.selfDryGain = selfDryGain.load();
    // A zero offset is saved as absent. The reset is needed because the carried state may still
    // hold an older offset for that lane.
    for (int lane = 0; lane < savedPeerSlots; ++lane)
        if (const auto offset = peerOffset (lane); offset != 0.0)
            state.peerOffsets[(size_t) lane] = offset;
        else
            state.peerOffsets[(size_t) lane].reset();
    writeHubState (state);
    return state;
}

// Records that do not decode, or decode to an empty map, are dropped, so a slot missing from the
// result has no usable saved tempo.
std::map<int32_t, engine::TempoMap> PluginProcessor::peerTempoMapsOf (const std::map<int, std::vector<uint8_t>>& records)
{
    std::map<int32_t, engine::TempoMap> maps;
    for (const auto& [slot, record] : records)
    {
        engine::TempoMap map;
        if (engine::WireProtocol::decodeTempoMap (record.data(), record.size(), map) && ! map.isEmpty())
            maps[slot] = std::move (map);
    }
    return maps;
}

// While an identity claim is pending this instance works under an identity of its own: that
// live state is what the project keeps, so that nothing recorded meanwhile is orphaned.
void PluginProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto state = liveSavedState();
    // The take editor, the session tempo and the seen digests write what they own themselves.
    state.clipOffsets.clear();
    state.hiddenRanges.clear();
    state.tempoMapRecord.clear();
    state.tempoAuthority.reset();
    state.peerTempoMapRecords.clear();
    state.hasPeerTempo = false;
    state.seenDigests.reset();
    const auto document = writeHostState (state, variant);
    // These add to the document that writeHostState made, so they have to run before it is
    // encoded.
    takeEditor.saveState (*document);
    engine::writeTempoState (sessionTempo, *document);
    seenDigests.save (*document);
    destination = encodeStateBlob (*document);
    // The host now holds a state with this project id, so the identity counts as settled from here
    // on.
    projectIdentitySettled = true;
    rememberSession();
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size becomes 0 and is refused as empty; cast directly, -1 would turn into a huge
    // length.
    loadHostState (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);
}

bool PluginProcessor::loadHostState (const void* data, size_t size) { return restoreHostState (data, size); }

// Each refusal comes before the first change, so a bad blob leaves the instance as it was. After
// that the saved peers go one of three ways: into an identity claim if another instance holds the
// project, into savedProjectState if peers are live, or into their slots on the message thread.
// Most other values are taken at once on the calling thread.
bool PluginProcessor::restoreHostState (const void* data, size_t size)
{
    const auto refuse = [this, size] (const juce::String& why) {
        logDiagnostic ("PROC[" + logTag() + "] host state of " + juce::String ((juce::int64) size)
                       + " bytes REFUSED: " + why + " - the instance keeps the state it has");
        return false;
    };

    if (data == nullptr || size == 0)
        return refuse ("it is empty");

    const auto blob = readStateBlob (data, size);
    if (blob.document == nullptr)
        return refuse (blob.refusal);

    auto state = readHostState (*blob.document, variant);

    if (! state)
        return refuse ("not a saved state of this product or of a known version");

    {
        // Whatever an earlier restore held back is dropped, so applyPendingProjectState cannot
        // later apply lanes or a role from a state that has been replaced.
        const std::lock_guard<std::mutex> lock (savedProjectStateMutex);
        savedProjectState = {};
    }
    savedProjectStateGeneration.fetch_add (1);

    const bool peersLive = transport.livePeers() > 0;
    const auto& projectId = state->projectCacheId;
    // The claim is only tried for a well-formed id. A state without one is no conflict, and the
    // instance keeps the project id it has.
    const bool identityConflict = isUuidString (projectId) && ! claimProjectId (projectId);
    juce::String movedFromProject;

    // Peer maps from the file would contradict what live peers have sent since; those of a
    // project another instance holds wait in the claim.
    const bool takePeerTempo = ! peersLive && ! identityConflict;
    // Read here for the calling thread and once more after seating, because seating clears the
    // slots' tempo.
    engine::readTempoState (sessionTempo, *blob.document, takePeerTempo);
    seenDigests.restore (*blob.document);

    {
        const std::lock_guard<std::recursive_mutex> lock (identityMutex);

        if (state->displayName.isNotEmpty())
            displayName = state->displayName;

        // Taken at once, so that a save straight after this restore already carries it; the
        // stores follow on the message thread.
        if (isUuidString (projectId) && ! identityConflict && projectId != projectCacheId)
            movedFromProject = std::exchange (projectCacheId, projectId);

        sessionLabel = state->sessionLabel;
    }

    if (identityConflict)
    {
        const std::lock_guard<std::mutex> lock (claimMutex);
        // Peers and their tempo maps are kept with the claim because neither is applied while the
        // conflict lasts.
        identityClaim = { true, projectId, state->peers, state->peerTempoMapRecords };
        logDiagnostic ("PROC[" + logTag() + "] project " + projectId + " is held by another instance of this process - kept as an identity claim");
    }
    else
    {
        // A claim left by an earlier restore no longer applies once this state's identity is
        // accepted.
        clearIdentityClaim();
        if (isUuidString (projectId))
            projectIdentitySettled = true;
    }

    const bool seatPeers = ! identityConflict && ! peersLive;
    // Only a Hub that would stop being one is held back. An instance in another role takes the
    // saved role even with peers live.
    const bool holdBackRole = instanceRole.load() == role::hub && state->instanceRole != role::hub && peersLive;

    if (! identityConflict && peersLive)
    {
        const std::lock_guard<std::mutex> lock (savedProjectStateMutex);
        savedProjectState.lanes = state->peers;
        savedProjectState.peerTempoMapRecords = state->peerTempoMapRecords;
        savedProjectState.carriesTempo = state->hasPeerTempo;
        // Lanes or tempo records alone are enough to make the state pending; the role is added
        // separately below.
        savedProjectState.pending = ! state->peers.empty() || ! state->peerTempoMapRecords.empty();
    }

    if (holdBackRole)
    {
        const std::lock_guard<std::mutex> lock (savedProjectStateMutex);
        savedProjectState.savedRole = state->instanceRole;
        // Set again because the block above may have left it false, with no lanes or records
        // saved, or may have been skipped for an identity conflict.
        savedProjectState.pending = true;
    }

    {
        const std::lock_guard<std::mutex> lock (hubBindingMutex);
        // A state without a Hub project id leaves the present binding in place.
        if (state->hubProjectId)
            boundHubProjectId = *state->hubProjectId;
    }

    {
        const std::lock_guard<std::mutex> lock (carriedStateMutex);
        // What a saved state may lack is read out first, because the assignment below replaces the
        // whole carried state.
        const auto previousNextStream = carriedState.hubNextSendStreamId.value_or (1);
        const auto previousName = carriedState.sendStreamName;
        auto previousPeerTempo = std::move (carriedState.peerTempoMapRecords);
        const auto previousDigests = std::move (carriedState.seenDigests);
        const auto previousAuthority = std::move (carriedState.tempoAuthority);
        const auto previousRecv = std::tuple (carriedState.recvPeerSlot, carriedState.recvStreamId, carriedState.recvStreamType);

        carriedState = *state;

        // Slot, stream id and type describe one selection, so they are brought back together or
        // not at all.
        if (! state->recvPeerSlot)
            std::tie (carriedState.recvPeerSlot, carriedState.recvStreamId, carriedState.recvStreamType) = previousRecv;
        if (! state->sendStreamName)
            carriedState.sendStreamName = previousName;
        // The next stream id never goes back: 7 here and 3 in the file give 7, and with neither
        // present it is 1. Taking the lower one could hand out an id that is already in use.
        carriedState.hubNextSendStreamId = std::max (previousNextStream, state->hubNextSendStreamId.value_or (1));
        if (! state->seenDigests)
            carriedState.seenDigests = previousDigests;
        if (! state->tempoAuthority)
            carriedState.tempoAuthority = previousAuthority;
        // The file's peer tempo was not applied, so the carried state keeps the maps it had; the
        // new ones wait in the claim or in savedProjectState.
        if (! seatPeers)
            carriedState.peerTempoMapRecords = std::move (previousPeerTempo);
    }
    fileTransfers.restore (sharedFilesFrom (*state));

    sendStreamType = state->sendStreamType;
    sendContributeEnabled = state->sendContributeEnabled;
    applyHubState (*state);

    // A Hub with live peers keeps its role: changing it would pull the ground from under them.
    if (! holdBackRole)
        instanceRole = state->instanceRole;

    hubCaptureMaster = state->hubCaptureMaster;
    // The revision rises only when the length really changed, while the encoder is given the value
    // either way.
    if (chunkBeats.exchange (state->chunkBeats) != state->chunkBeats)
        configRevision.fetch_add (1);
    encoder.setChunkBeats (state->chunkBeats);
    for (int lane = 0; lane < savedPeerSlots; ++lane)
        if (const auto offset = state->peerOffsets[(size_t) lane])
            setPeerOffset (lane, *offset);
    selfDryGain = state->selfDryGain;
    takeEditor.loadState (*blob.document);

    // The host may restore on any thread; slots, stores and worker threads change on the
    // message thread only.
    // Seating a peer clears what its slot held before, so the saved peer tempo maps follow the seating.
    const auto tempoDocument = std::make_shared<const juce::XmlElement> (*blob.document);
    // Without a saved slot there is no selection to restore, and the current one is left alone.
    const auto savedSelection = state->recvPeerSlot ? std::optional<ReceiveSelection> ({ *state->recvPeerSlot, state->recvStreamId,
                                                                                          state->recvStreamType })
                                                    : std::nullopt;
    // May run after this method has returned, so it works on copies; the document is shared
    // because the blob is local. The order matters: the cache moves to the new project first, then
    // peers are seated, then tempo, registration and receive selection follow. When seating is not
    // allowed, the peer list is empty.
    runOnMessageThread ([this, movedFromProject, peers = seatPeers ? state->peers : std::vector<SavedPeer>(), tempoDocument,
                         takePeerTempo, savedSelection] {
        if (movedFromProject.isNotEmpty())
            moveToProjectCache (movedFromProject);

        seatSavedPeers (peers);
        if (takePeerTempo)
            engine::readTempoState (sessionTempo, *tempoDocument, true);
        republishRegistration();
        updateReceiveMixer();
        if (savedSelection)
            setReceiveSelection (savedSelection->slot, savedSelection->streamId, savedSelection->type);
    });

    hostStateRestored = true;
    return true;
}

// Returns false only while peers are live, and then keeps the held state for a later try. True
// means it was applied or nothing was waiting.
bool PluginProcessor::applyPendingProjectState()
{
    SavedProjectState held;

    {
        const std::lock_guard<std::mutex> lock (savedProjectStateMutex);
        if (! savedProjectState.pending)
            return true;

        if (transport.livePeers() > 0)
            return false;

        // Taken out under the lock, which also resets pending, so a second call finds nothing to
        // apply. The work below then runs without the mutex.
        held = std::exchange (savedProjectState, {});
    }

    savedProjectStateGeneration.fetch_add (1);
    seatSavedPeers (held.lanes);

    // The saved peers' tempo replaces what the peers here played; a saved state without any clears it.
    if (held.carriesTempo)
        sessionTempo.setPeerTempoMaps (peerTempoMapsOf (held.peerTempoMapRecords));

    if (held.savedRole)
    {
        // The midi variant cannot become a Hub: its range starts at contribute, so a saved hub
        // role ends up as contribute there.
        instanceRole = variant == DeliverableVariant::midi ? juce::jlimit (role::contribute, role::playback, *held.savedRole)
                                                           : juce::jlimit (role::hub, role::playback, *held.savedRole);
        republishRegistration();
        updateReceiveMixer();
    }

    syncWithHub();
    wakeTrackLink();
    return true;
}

juce::String PluginProcessor::describeHeldBackProjectState() const
{
    const std::lock_guard<std::mutex> lock (savedProjectStateMutex);

    // An empty text means that nothing is held back.
    if (! savedProjectState.pending)
        return {};

    juce::StringArray items;

    if (savedProjectState.savedRole)
        items.add ("its saved role for this instance");

    // With a role and two lanes held, the list reads "its saved role for this instance, 2 saved
    // collaborator lanes".
    if (const auto lanes = (int) savedProjectState.lanes.size(); lanes > 0)
        items.add (juce::String (lanes) + (lanes == 1 ? " saved collaborator lane" : " saved collaborator lanes"));

    // Carried tempo without any records is still worth telling, because applying it sets an empty
    // set of maps and so clears the current ones.
    if (savedProjectState.carriesTempo)
        items.add (savedProjectState.peerTempoMapRecords.empty()
                       ? "no collaborator tempo of its own, so applying clears the tempo the people here have played"
                       : "the collaborator tempo it saved");

    return "The project state that was loaded carries " + items.joinIntoString (", ")
           + ". It was not applied because a session is running - applying it would change who this instance is while peers "
             "are connected. End the session, then apply it.";
}

void PluginProcessor::moveToProjectCache (const juce::String& previousProjectId)
{
    // Does nothing before start or after teardown. If putOffWhileOnLoan takes the call over, the
    // retry carries the same previous id, since the member already holds the new one.
    if (! started || tornDown.load() || putOffWhileOnLoan ([this, previousProjectId] { moveToProjectCache (previousProjectId); }))
        return;

    // The loader is joined and the disk stores are stopped before files are copied between the
    // folders they work in.
    joinCacheLoader();
    detachAndStopDiskStores();

    // What the instance recorded under its previous identity comes along, without replacing
    // anything the project's own folder already holds.
    const auto previousDir = pickProjectCacheDir (cacheRootFolder(), legacyCacheRootIfDefault(), previousProjectId);
    // Already the new project's folder, because restoreHostState switched the id before this was
    // called.
    const auto projectDir = projectCacheDir();

    // Nothing is copied if the old folder does not exist, the project has no folder or both are
    // the same one.
    if (previousDir.isDirectory() && projectDir != juce::File() && previousDir != projectDir)
        copyMissingFiles (previousDir, projectDir);

    // Runs after the copy, so that the scan finds the files brought along as well as those already
    // there.
    scanCache();
    // The uploader id follows the project id.
    configureCloudSync();
}
} // namespace gantrook::rewrite
