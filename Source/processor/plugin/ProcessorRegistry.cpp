// How an instance meets the other instances of its process, and how it holds, claims and takes
// back its project identity.
#include "ProcessorHubPort.h"

#include <base/DiagnosticsLog.h>
#include <engine/connectivity/ConnectivityService.h>

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

std::string PluginProcessor::HubPort::instanceLabel() const
{
    return processor.getSessionId().toStdString();
}

// The registry settles what this instance becomes: role and hubProject go into join with defaults
// and are read back afterwards, then copied into the instance's own state. registrationMutex and
// hubBindingMutex are taken one after the other, not nested.
void PluginProcessor::joinSessionRegistry()
{
    const auto name = getProjectCacheId();
    int32_t role = role::contribute;
    std::string hubProject;
    auto& registry = Registry::instance();

    {
        const std::lock_guard<std::mutex> lock (registrationMutex);
        sessionRegistration = registry.join (name.toStdString(), hubPort.get(), role, hubProject,
                                             variant == DeliverableVariant::audio);
        registeredGeneration = Registry::generation();
    }

    {
        const std::lock_guard<std::mutex> lock (hubBindingMutex);
        registeredName = name;
        // A Hub follows no other Hub, so its binding stays empty; other roles keep the project id
        // that join gave back.
        boundHubProjectId = role == role::hub ? juce::String() : juce::String (hubProject);
    }

    instanceRole = role;
    // registrationId() locks registrationMutex itself, and that mutex is not recursive, so this
    // line has to come after the block above has released it.
    logDiagnostic ("PROC[" + logTag() + "] joined the session registry (share status " + juce::String (Registry::shareStatus())
                   + ", entry " + juce::String (registrationId()) + ")");
}

void PluginProcessor::leaveSessionRegistry()
{
    const std::lock_guard<std::mutex> lock (registrationMutex);
    sessionRegistration.reset();
}

// registeredName changes only when the registry grants the name. After a refusal,
// republishRegistration() therefore goes on announcing the old one.
bool PluginProcessor::claimProjectId (const juce::String& projectId)
{
    bool claimed = false;

    {
        const std::lock_guard<std::mutex> lock (registrationMutex);
        claimed = Registry::instance().claimName (sessionRegistration, projectId.toStdString());
    }

    if (claimed)
    {
        const std::lock_guard<std::mutex> lock (hubBindingMutex);
        registeredName = projectId;
    }

    return claimed;
}

// Announces the current name and role under the registration already held. The role is read from
// instanceRole, so a caller that changes it must store the new value first, as setRole() does.
void PluginProcessor::republishRegistration()
{
    juce::String name;
    const auto currentRole = instanceRole.load();

    {
        const std::lock_guard<std::mutex> lock (hubBindingMutex);
        name = registeredName.isNotEmpty() ? registeredName : getProjectCacheId();

        // A Hub is its own Hub: the one it followed while it joined as a contributor would
        // otherwise keep receiving its chat and answering its visits.
        if (currentRole == role::hub)
            boundHubProjectId = {};
    }

    const std::lock_guard<std::mutex> lock (registrationMutex);
    Registry::instance().publish (sessionRegistration, name.toStdString(), currentRole, hubPort.get());
    registeredGeneration = Registry::generation();
}

// An instance that is not a Hub gets false however many Hubs are live. For a Hub, a live count of
// 1 gives false and 2 gives true.
bool PluginProcessor::anotherHubActive() const
{
    return instanceRole.load() == role::hub && Registry::instance().liveHubCount() > 1;
}

juce::String PluginProcessor::hubProjectId() const
{
    const std::lock_guard<std::mutex> lock (hubBindingMutex);
    return boundHubProjectId;
}

// Returns 0 when no registration is held.
uint64_t PluginProcessor::registrationId() const
{
    const std::lock_guard<std::mutex> lock (registrationMutex);
    return sessionRegistration.owner() != nullptr ? sessionRegistration.id() : 0;
}

//==============================================================================
PluginProcessor::IdentityClaimSnapshot PluginProcessor::identityClaimSnapshot() const
{
    IdentityClaimSnapshot snapshot;

    {
        const std::lock_guard<std::mutex> lock (claimMutex);
        if (! identityClaim.pending)
            return snapshot;

        snapshot.pending = true;
        snapshot.projectId = identityClaim.projectId;
    }

    // The registry is asked after claimMutex is released, so the answer can be out of date by the
    // time it is used; reclaimIdentity() makes the binding attempt through claimProjectId(). A
    // claim with an empty project id counts as free.
    snapshot.free = snapshot.projectId.isEmpty()
                    || ! Registry::instance().isNameHeldByOther (snapshot.projectId.toStdString(), registrationId());
    return snapshot;
}

// Giving up a claim also settles the identity this instance has now. With nothing pending,
// projectIdentitySettled is left as it was; clearIdentityClaim() never touches it.
void PluginProcessor::dismissIdentityClaim()
{
    {
        const std::lock_guard<std::mutex> lock (claimMutex);
        if (! identityClaim.pending)
            return;
        identityClaim = {};
    }

    projectIdentitySettled = true;
}

void PluginProcessor::clearIdentityClaim()
{
    const std::lock_guard<std::mutex> lock (claimMutex);
    identityClaim = {};
}

// Works on a copy of the claim, so claimMutex is not held through the steps below. Both refusals
// after the copy leave the claim pending, and a later call can try again.
int PluginProcessor::reclaimIdentity()
{
    IdentityClaim claim;

    {
        const std::lock_guard<std::mutex> lock (claimMutex);
        if (! identityClaim.pending)
            return noClaimPending;
        claim = identityClaim;
    }

    if (transport.livePeers() > 0)
        return refusedWhilePeersLive;

    // The name is won before anything local changes, so a refusal leaves the project id, peers and
    // tempo maps untouched.
    if (! claimProjectId (claim.projectId))
        return projectIdStillHeld;

    adoptProjectIdentity (claim.projectId);
    seatSavedPeers (claim.peers);
    for (auto& [slot, map] : peerTempoMapsOf (claim.peerTempoMapRecords))
        sessionTempo.setPeerTempoMap (slot, std::move (map));

    // From here the claim is used up. The cloud sync, the registry entry and the Hub pass come
    // last, when the project id they depend on is already the reclaimed one.
    clearIdentityClaim();
    configureCloudSync();
    republishRegistration();
    syncWithHub();
    wakeTrackLink();
    return reclaimed;
}

void PluginProcessor::autoReclaimIdentity()
{
    const auto snapshot = identityClaimSnapshot();

    // The snapshot's own copy of the id is logged because a successful reclaim has already emptied
    // identityClaim.
    if (snapshot.pending && snapshot.free && reclaimIdentity() == reclaimed)
        logDiagnostic ("PROC[" + logTag() + "] identity reclaimed automatically: " + snapshot.projectId
                       + " came free, taking its lanes and cache back");
}

// Swaps the id in one locked step and returns the one it replaced: holding A and given B, it
// stores B and returns A.
juce::String PluginProcessor::takeProjectIdentity (const juce::String& projectId)
{
    const std::lock_guard<std::recursive_mutex> lock (identityMutex);
    return std::exchange (projectCacheId, projectId);
}

void PluginProcessor::adoptProjectIdentity (const juce::String& projectId)
{
    // The new id is already in place when moveToProjectCache() runs, and the old one is its
    // argument. An unchanged id skips the move but is still marked as settled.
    if (projectId != getProjectCacheId())
        moveToProjectCache (takeProjectIdentity (projectId));

    projectIdentitySettled = true;
}

void PluginProcessor::seatSavedPeers (const std::vector<SavedPeer>& peers)
{
    for (const auto& peer : peers)
        connectivity->setPeerIdentity (peer.slot, peer.name, peer.lastSeenMs);
}
} // namespace gantrook::rewrite
