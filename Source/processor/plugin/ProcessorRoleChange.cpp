// Changing what an instance is in its process (Hub, contributor, player), and the one case in
// which becoming the Hub makes it give up the project identity it shares with another Hub.
#include "ProcessorHubPort.h"

#include <base/DiagnosticsLog.h>
#include <engine/connectivity/ConnectivityService.h>
#include <processor/SessionNames.h>

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

bool PluginProcessor::setRole (int newRole)
{
    newRole = juce::jlimit (role::hub, role::playback, newRole);
    const auto currentRole = instanceRole.load();

    if (newRole == currentRole)
        return true;

    // A Hub with live peers is what they are connected to; it stays until they have gone.
    if (currentRole == role::hub && transport.livePeers() > 0)
        return false;

    if (newRole == role::hub)
    {
        if (variant == DeliverableVariant::midi)
            return false;
        resetSessionState();
    }

    instanceRole = newRole;
    republishRegistration();
    updateReceiveMixer();
    syncWithHub();
    wakeTrackLink();
    return true;
}

bool PluginProcessor::anotherHubHoldsProjectId()
{
    const auto ownEntry = registrationId();
    bool held = false;
    Registry::instance().visitByName (getProjectCacheId().toStdString(),
                                      [&held, ownEntry] (Registry::HubEndpoint&, uint64_t entry) { held = entry != ownEntry; });
    return held;
}

void PluginProcessor::resetSessionState()
{
    // Two Hubs under one project id would write one project folder and answer for one session;
    // the one becoming the Hub now starts a project of its own. The other Hub keeps the folder.
    if (! anotherHubHoldsProjectId() || putOffWhileOnLoan ([this] { resetSessionState(); }))
        return;

    const auto previousProject = getProjectCacheId();
    releaseSharedSession();
    auto unwrittenTakes = ownStore.clearTakingUnpersisted();
    forgetSessionRecords();
    clearPeerSlotEntries();
    clearIdentityClaim();
    takeFreshIdentity();
    scanCache();
    keepUnwrittenTakes (std::move (unwrittenTakes));

    logDiagnostic ("PROC[" + logTag() + "] project " + previousProject + " is held by another Hub of this process - "
                   "this instance now works in a project of its own: " + getProjectCacheId());
}

void PluginProcessor::releaseSharedSession()
{
    // The writers finish what they hold first, so the old project's folder is complete; from then
    // on nothing of this instance is written there. Emptying the stores asks nothing of the disk.
    stopOwnDiskWriters();

    for (const auto& slot : occupiedSlots())
        slot->store.clearTakingUnpersisted();

    connectivity->releaseAllSlots();
}

void PluginProcessor::keepUnwrittenTakes (std::vector<engine::Chunk> takes)
{
    // Own takes that never reached the old project's folder (a failing disk, no cache root) exist
    // nowhere else: they come along into the new project rather than being lost.
    if (takes.empty())
        return;

    joinCacheLoader();
    for (auto& take : takes)
        ownStore.put (std::move (take));

    logDiagnostic ("PROC[" + logTag() + "] " + juce::String ((int) takes.size())
                   + " own take(s) not yet on disk came along into the new project");
}

void PluginProcessor::forgetSessionRecords()
{
    receiveStore.clear();

    for (uint32_t slot = 0; slot <= (uint32_t) engine::PeerSlots::slotCount; ++slot)
        streamLabels.clearSlot (slot);
    syncLanePeakFeeders();
    takeEditor.clearEdits();

    clearPausedSpokeStreams();

    for (auto& generation : labelledGenerations)
        generation = 0;
    labelsSentCount = ~uint64_t (0);

    sendStreamIdValue = 0;
    sendStreamReservations.clear();
    streamIdWaitStartMs = 0;
    cacheLoaderDone = false;
    sessionTempo.resetSession();
}

void PluginProcessor::clearPeerSlotEntries()
{
    for (int slot = engine::TransportSnapshot::firstSlot; slot <= engine::TransportSnapshot::slotCount; ++slot)
    {
        transport.setSlotLive (slot, false);
        if (auto* entry = transport.slotEntry (slot))
        {
            entry->cachedKeys = 0;
            entry->position = 0.0f;
            entry->peerPlaying = false;
            entry->peerBpm = 0.0f;
        }
    }
}

void PluginProcessor::takeFreshIdentity()
{
    const auto projectId = juce::Uuid().toDashedString();
    takeProjectIdentity (projectId);

    // A new session id reconfigures the cloud sync, which by then follows the new project id.
    setSessionId (juce::String (makeRandomSessionName()));

    const std::lock_guard<std::mutex> lock (hubBindingMutex);
    registeredName = projectId;
    boundHubProjectId = {};
}

juce::String PluginProcessor::registryMismatchText()
{
    const auto outcome = Registry::lastShareOutcome();
    const bool foreignLayout = outcome.foreignVersion != 0 || outcome.foreignLayoutSize != 0;

    if ((outcome.status == Registry::sharedCohort || outcome.status == Registry::foreignWithoutCohort) && foreignLayout)
        return "Other copy reports layout " + juce::String (outcome.foreignVersion) + "/" + juce::String (outcome.foreignLayoutSize)
               + "; this one reports " + juce::String (Registry::layoutVersion) + "/" + juce::String (Registry::layoutSize()) + ".";

    // The slot is opened through POSIX calls here, so the code is an errno value.
    if (outcome.status == Registry::systemCallFailed)
        return "System error " + juce::String (outcome.errorCode) + ".";

    return {};
}
} // namespace gantrook::rewrite
