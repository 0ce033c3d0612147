// The Hub's side of an in-process session, and the pass by which every other instance follows it.
#include "ProcessorHubPort.h"

#include <base/DiagnosticsLog.h>
#include <base/WorkerStop.h>
#include <engine/hub/RendezvousBackoff.h>

namespace gantrook::rewrite
{
using Registry = engine::SharedSessionRegistry;

namespace
{
// The largest value a uint16_t holds, which is the type stream ids have in chunk keys.
constexpr int maxStreamId = 65535;

// One per module, shared by all its instances: a module cut off from the shared registry retries
// on one schedule however many instances it carries.
engine::RendezvousBackoff& moduleRendezvousBackoff()
{
    static engine::RendezvousBackoff backoff;
    return backoff;
}

bool leftOnOwnRegistry (int32_t shareStatus)
{
    return shareStatus == Registry::systemCallFailed || shareStatus == Registry::foreignWithoutCohort;
}
} // namespace

//==============================================================================
Registry::HubChunk PluginProcessor::HubPort::toHubChunk (const engine::Chunk& chunk)
{
    // The slot part of the key is left out: a contributor's slot means nothing to the Hub, and
    // toOwnChunk files the chunk under slot 0, the own slot.
    HubChunk out;
    out.stream = chunk.key.stream;
    out.kind = chunk.key.kind;
    out.tickStart = chunk.key.tickStart;
    out.tickEnd = chunk.key.tickEnd;
    out.contentHash = chunk.contentHash;
    out.count = chunk.count;
    out.silent = chunk.silent;
    const auto* bytes = static_cast<const uint8_t*> (chunk.data.getData());
    out.data.assign (bytes, bytes + chunk.data.getSize());
    return out;
}

engine::Chunk PluginProcessor::HubPort::toOwnChunk (const HubChunk& chunk)
{
    engine::Chunk out;
    out.key = { 0, chunk.stream, chunk.kind, chunk.tickStart, chunk.tickEnd };
    out.contentHash = chunk.contentHash;
    out.count = chunk.count;
    out.silent = chunk.silent;
    // An empty payload may have a null data pointer, and out.data is already empty, so there is
    // nothing to copy.
    if (! chunk.data.empty())
        out.data.replaceAll (chunk.data.data(), chunk.data.size());
    return out;
}

// Joins the labelled streams with those that have chunks, since either can exist without the
// other. Labels for 3 and chunks in 1 and 2 give 1, 2 and 3.
std::set<uint16_t> PluginProcessor::HubPort::streamIdsInUse() const
{
    std::vector<engine::ChunkStore::KeyAndHash> keys;
    processor.ownStore.listKeys (0, keys);

    auto used = processor.streamLabels.streamIds (0);
    for (const auto& [key, hash] : keys)
        used.insert (key.stream);
    return used;
}

uint16_t PluginProcessor::HubPort::allocateSendStreamId()
{
    std::vector<engine::ChunkStore::KeyAndHash> keys;
    processor.ownStore.listKeys (0, keys);

    // Stays 0 when the store is empty. The reservations receive the highest stored id as a hint of
    // what is taken, so a new id need not collide with chunks from an earlier session.
    uint16_t highest = 0;
    for (const auto& [key, hash] : keys)
        highest = std::max (highest, key.stream);
    return processor.sendStreamReservations.allocate (highest);
}

uint16_t PluginProcessor::HubPort::reserveSendStreamId (uint16_t requested, const std::string& ownerToken)
{
    // The ids in use are passed as a callable, so the store is listed only if the reservation asks
    // for them.
    return processor.sendStreamReservations.reserve (requested, ownerToken, processor.cacheLoaderDone.load(),
                                                     [this] { return streamIdsInUse(); });
}

// The general switch is tested first and overrides the per-stream pauses, which stay remembered
// while it is off.
bool PluginProcessor::HubPort::acceptsSpokeCapture (uint16_t streamId) const
{
    if (! processor.acceptSpokeCaptures.load())
        return false;

    const std::lock_guard<std::mutex> lock (processor.pausedSpokeStreamsMutex);
    return processor.pausedSpokeStreams.count (streamId) == 0;
}

bool PluginProcessor::HubPort::isInSession() const
{
    return processor.captureGate.isOpen();
}

void PluginProcessor::HubPort::registerStreamLabel (uint16_t streamId, uint8_t streamType, const std::string& name)
{
    // One table holds what contributors register and what the Hub names itself; both travel to
    // peers as the Hub's own streams.
    if (streamId != 0)
        processor.streamLabels.nameOwnStream (streamId, streamType, juce::String::fromUTF8 (name.data(), (int) name.size()));
}

// Compares the hash as well as the key: a range that was recorded again has the same key but other
// content, and so counts as not held.
bool PluginProcessor::HubPort::holdsOwnChunk (const HubChunk& chunk) const
{
    return processor.ownStore.containsWithHash ({ 0, chunk.stream, chunk.kind, chunk.tickStart, chunk.tickEnd },
                                                chunk.contentHash);
}

// Checks what a contributor hands over before it is filed among the Hub's own chunks. An empty or
// reversed range is refused, such as ticks 960 to 960.
bool PluginProcessor::HubPort::takeContribution (HubChunk chunk)
{
    // The Hub's own stream and file parts are never a contributor's to write.
    if (chunk.stream == 0 || chunk.kind > static_cast<uint8_t> (engine::ChunkKind::midi) || chunk.tickEnd <= chunk.tickStart)
        return false;

    // Only the two refusals count as failure; any other result of put means the contribution was
    // accepted.
    const auto result = processor.ownStore.put (toOwnChunk (chunk));
    return result != engine::ChunkStore::PutResult::refusedPinned && result != engine::ChunkStore::PutResult::refusedFull;
}

uint64_t PluginProcessor::HubPort::postMessage (uint64_t sender, int32_t kind, const std::string& author,
                                                const std::string& text, int32_t bar, bool localOnly)
{
    // fetch_add returns the value before the addition, so one is added again: a counter at 41
    // gives this message 42.
    const auto sequence = Registry::instance().messageSequence.fetch_add (1) + 1;
    processor.hubMessages.append ({ sequence, sender, kind, author, text, bar });

    // Lines from the network are posted local-only, so they never go back out.
    if (! localOnly)
        processor.forwardChatToPeers (text, bar);
    return sequence;
}

// Draws the id on first use from the same counter that numbers messages, then keeps it for the
// life of the port.
uint64_t PluginProcessor::HubPort::instanceId() const
{
    if (const auto drawn = drawnInstanceId.load(); drawn != 0)
        return drawn;

    // If two threads draw at once, the exchange lets one win, and the loser finds the winner's id
    // in unset. With 7 stored first and 8 drawn second, both return 7 and 8 goes unused.
    uint64_t unset = 0;
    const auto fresh = Registry::instance().messageSequence.fetch_add (1) + 1;
    return drawnInstanceId.compare_exchange_strong (unset, fresh) ? fresh : unset;
}

void PluginProcessor::HubPort::readMessagesSince (uint64_t& mark, uint64_t reader, std::vector<engine::HubMessage>& out)
{
    processor.hubMessages.readSince (mark, reader, out);
}

//==============================================================================
//==============================================================================
struct PluginProcessor::ContributeOutcome
{
    bool hubInSession = false;
    // Set when the Hub granted no stream id. The visit ends there, so streamTaken stays false as
    // well.
    bool waitingForStreamId = false;
    bool contributing = false;
    bool streamTaken = false;
};

// One pass of following the Hub: rejoin the registry if cut off, refresh the registration,
// exchange attachments and messages, then act by role. A playback instance receives, the Hub keeps
// its records, and others contribute their captures and take over the Hub's capture gate.
void PluginProcessor::syncWithHub()
{
    if (leftOnOwnRegistry (Registry::shareStatus()) && moduleRendezvousBackoff().retryDue (wallClock()))
        Registry::retryRendezvous();

    // Comes after the possible retry, so a registry generation changed by it is noticed in this
    // same pass.
    republishOnGenerationChange();

    // Read once, so a role changed midway cannot make one pass act partly as Hub and partly as
    // contributor.
    const auto currentRole = instanceRole.load();
    syncAttachmentsWithHub();

    readHubMessages();

    if (currentRole == role::playback)
    {
        receiveFromHub();
        return;
    }

    {
        // Before the contribution below, so that notes reach the Hub in the pass that stored them.
        const std::lock_guard lock (syncMutex);
        midiCapture.emitChunks (ownStore, transport.isPlaying());
    }

    keepSessionRecords();

    if (currentRole == role::hub)
    {
        keepHubRecords();
        hubLinkStatusValue = hubLinkIsHub;
        return;
    }

    ContributeOutcome outcome;
    const bool visited = visitHub ([this, &outcome] (Registry::HubEndpoint& hub, uint64_t) { contributeThrough (hub, outcome); });

    if (! visited)
    {
        hubLinkStatusValue = hubLinkNoHub;
        return;
    }

    // Applied after the visit with the value noted during it. Without a Hub the return above is
    // taken, and the gate stays as it was.
    followHubCaptureGate (outcome.hubInSession);

    // The order matters: streamTaken is also false while an id is awaited or contributing is off,
    // so those causes are tested first and the refusal by the Hub last.
    if (outcome.waitingForStreamId)
        hubLinkStatusValue = hubLinkWaitingForStreamId;
    else if (! sendContributeEnabled.load())
        hubLinkStatusValue = hubLinkContributeOff;
    else if (! outcome.streamTaken)
        hubLinkStatusValue = hubLinkStreamNotTaken;
    else
        hubLinkStatusValue = hubLinkActive;
}

void PluginProcessor::republishOnGenerationChange()
{
    bool stale = false;
    {
        // Held just for the comparison and released before the registration is republished, which
        // is then free to lock it.
        const std::lock_guard<std::mutex> lock (registrationMutex);
        stale = sessionRegistration.owner() != nullptr && registeredGeneration != Registry::generation();
    }

    if (stale)
        republishRegistration();
}

// Looks for a Hub in three steps: the one bound earlier, the one registered under this project's
// name, then the single live one. A bound Hub that is absent does not end the search.
bool PluginProcessor::visitHub (const HubVisitor& visitor)
{
    juce::String preferred, own;
    {
        // The names are copied so the lock is not held during the visit: the visitor reads
        // sendStreamName(), which locks the same mutex and would deadlock.
        const std::lock_guard<std::mutex> lock (hubBindingMutex);
        preferred = boundHubProjectId;
        own = registeredName.isNotEmpty() ? registeredName : getProjectCacheId();
    }

    auto& registry = Registry::instance();

    if (preferred.isNotEmpty() && registry.visitByName (preferred.toStdString(), visitor))
        return true;

    if (own.isNotEmpty() && registry.visitByName (own.toStdString(), visitor))
        return true;

    std::string found;
    if (! registry.visitSingleLiveHub (visitor, found))
        return false;

    // Remembers the Hub found by elimination, so later passes reach it by name even when a second
    // Hub appears and there is no longer a single one.
    const std::lock_guard<std::mutex> lock (hubBindingMutex);
    boundHubProjectId = juce::String (found);
    return true;
}

void PluginProcessor::contributeThrough (Registry::HubEndpoint& hub, ContributeOutcome& outcome)
{
    // Noted before anything can return early, so the capture gate follows the Hub even when no id
    // is granted or contributing is off.
    outcome.hubInSession = hub.isInSession();

    if (! settleSendStreamId (hub))
    {
        outcome.waitingForStreamId = true;
        return;
    }

    if (! sendContributeEnabled.load())
        return;

    const auto streamId = static_cast<uint16_t> (sendStreamIdValue.load());
    outcome.streamTaken = hub.acceptsSpokeCapture (streamId);

    if (outcome.streamTaken)
        copyCapturesInto (hub, streamId);
}

// Gets the Hub's consent for the stream id on each pass. A refused id is asked for again until
// streamIdWaitMs has gone by, which gives its holder time to let go, and then exchanged for a
// fresh one.
bool PluginProcessor::settleSendStreamId (Registry::HubEndpoint& hub)
{
    // A stored value outside the range is clamped before the cast, which would otherwise wrap:
    // 70000 becomes 65535 and not 4464. Zero asks for any free id.
    const auto current = juce::jlimit (0, maxStreamId, sendStreamIdValue.load());
    auto granted = hub.reserveSendStreamId (static_cast<uint16_t> (current), ownerToken);

    if (granted == 0)
    {
        const auto now = wallClock();
        int64_t idle = 0;
        // Succeeds only while no wait is running, so the first refusal sets the start and later
        // ones keep it. Refusals at 1000 and 1500 give waits of 0 and 500 ms.
        streamIdWaitStartMs.compare_exchange_strong (idle, now);
        const auto waitedMs = now - streamIdWaitStartMs.load();

        // A saved id that another instance holds (a copy of this track) gives way to a fresh one.
        if (current < 1 || waitedMs < streamIdWaitMs)
            return false;

        granted = hub.reserveSendStreamId (0, ownerToken);
        if (granted == 0)
            return false;

        logDiagnostic ("PROC[" + logTag() + "] send stream id " + juce::String (current) + " stayed held elsewhere; now "
                       + juce::String (granted));
    }

    // Ends the wait, so a refusal in some later pass is given the full time again.
    streamIdWaitStartMs = 0;
    sendStreamIdValue = granted;
    return true;
}

// Offers the Hub the captures it lacks. Nothing is remembered between passes: the Hub's store
// decides what is missing, so a contribution it refused is offered again next time.
void PluginProcessor::copyCapturesInto (Registry::HubEndpoint& hub, uint16_t streamId)
{
    std::vector<engine::ChunkStore::KeyAndHash> keys;
    ownStore.listKeys (0, keys);

    const auto name = sendStreamName().toStdString();
    bool midiRegistered = false;
    // The audio label is registered even before there are captures, so the stream has its name
    // early. The MIDI label waits for the first MIDI chunk.
    hub.registerStreamLabel (streamId, static_cast<uint8_t> (streamType::audio), name);

    for (const auto& [key, hash] : keys)
    {
        // Own captures lie in stream 0. Other streams, and kinds beyond MIDI, are not this track's
        // recording and stay here.
        if (key.stream != 0 || key.kind > static_cast<uint8_t> (engine::ChunkKind::midi))
            continue;

        if (key.kind == static_cast<uint8_t> (engine::ChunkKind::midi) && ! midiRegistered)
        {
            hub.registerStreamLabel (streamId, static_cast<uint8_t> (streamType::midi), name);
            midiRegistered = true;
        }

        // Carries key and hash without the payload, which is all holdsOwnChunk compares, so chunks
        // the Hub already has are not read from the store.
        Registry::HubChunk probe;
        probe.stream = streamId;
        probe.kind = key.kind;
        probe.tickStart = key.tickStart;
        probe.tickEnd = key.tickEnd;
        probe.contentHash = hash;

        if (hub.holdsOwnChunk (probe))
            continue;

        // A chunk that cannot be read now is tried again by the next pass.
        engine::Chunk own;
        if (! ownStore.get (key, own))
            continue;

        auto contribution = HubPort::toHubChunk (own);
        // Local stream 0 becomes the granted id. Left at 0, the chunk would be refused by
        // takeContribution.
        contribution.stream = streamId;
        hub.takeContribution (std::move (contribution));
    }
}

void PluginProcessor::followHubCaptureGate (bool hubInSession)
{
    if (hubInSession)
        captureGate.open ("the hub is in a session");
    else
        captureGate.close ("the hub is not in a session");
}

//==============================================================================
void PluginProcessor::writeHubState (SavedInstanceState& state) const
{
    state.sendStreamId = sendStreamIdValue.load();
    state.sendStreamName = sendStreamName();
    state.hubNextSendStreamId = static_cast<uint32_t> (sendStreamReservations.nextId());
    state.hubAcceptSpokeCaptures = acceptSpokeCaptures.load();

    // Fetched once, so that slot, stream and type are saved from the same selection.
    const auto selection = receiveSelection();
    state.recvPeerSlot = selection.slot;
    state.recvStreamId = selection.streamId;
    state.recvStreamType = selection.type;

    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    state.pausedSpokeStreams = pausedSpokeStreams;
}

// Restores what writeHubState saved. An absent stream name leaves the current one. A counter at 12
// stays there for a saved 9 and moves to 20 for a saved 20.
void PluginProcessor::applyHubState (const SavedInstanceState& state)
{
    setSendStreamId (state.sendStreamId);
    if (state.sendStreamName)
        setSendStreamName (*state.sendStreamName);

    // The counter only ever rises: ids already handed out in this process stay taken.
    if (state.hubNextSendStreamId)
        sendStreamReservations.restoreNextId (std::max (sendStreamReservations.nextId(), (int) *state.hubNextSendStreamId));

    acceptSpokeCaptures = state.hubAcceptSpokeCaptures;
    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    pausedSpokeStreams = state.pausedSpokeStreams;
}

bool PluginProcessor::retryRegistryJoin()
{
    // An explicit request does not wait for the schedule: the backoff starts over and the retry
    // follows directly. The pass after it republishes and contributes at once instead of at the
    // next interval.
    moduleRendezvousBackoff().reset();
    const bool adopted = Registry::retryRendezvous();
    syncWithHub();

    if (trackLink != nullptr)
        trackLink->notify();
    return adopted;
}

// An empty id is ignored, so this cannot clear a binding. The choice is a preference: visitHub
// still tries other Hubs when the named one is not found.
void PluginProcessor::setPreferredHub (const juce::String& projectId)
{
    if (projectId.isEmpty())
        return;

    const std::lock_guard<std::mutex> lock (hubBindingMutex);
    boundHubProjectId = projectId;
}

juce::String PluginProcessor::sendStreamName() const
{
    const std::lock_guard<std::mutex> lock (hubBindingMutex);
    return sendStreamNameValue;
}

void PluginProcessor::setSendStreamName (const juce::String& name)
{
    const std::lock_guard<std::mutex> lock (hubBindingMutex);
    sendStreamNameValue = name.trim();
}

// Takes effect through acceptsSpokeCapture at the contributor's next pass; chunks already in the
// store remain. Stream 0 is the Hub's own and cannot be paused.
void PluginProcessor::setSpokeStreamPaused (uint16_t streamId, bool paused)
{
    if (streamId == 0)
        return;

    const std::lock_guard<std::mutex> lock (pausedSpokeStreamsMutex);
    if (paused)
        pausedSpokeStreams.insert (streamId);
    else
        pausedSpokeStreams.erase (streamId);
}
} // namespace gantrook::rewrite
