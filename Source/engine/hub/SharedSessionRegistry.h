#pragma once

#include <atomic>
#include <cstdint>
#include "HubMessageQueue.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace gantrook::rewrite::engine
{
/** The process-wide registry of instances: it decides at join time whether a new instance
    becomes the Hub of its process, finds a Hub's endpoint by project identity and lets an
    instance claim a project identity no other instance holds.

    Modules loaded into one process (audio and MIDI builds, VST3 and CLAP) work on one and the
    same object, found through a named slot that the first of them publishes. Every module must
    therefore use this exact definition: its field layout is checked through layoutVersion and
    layoutSize before another module's object is adopted. Only standard-library types cross
    between modules (each module carries its own copy of the framework, whose strings must not
    travel between copies). */
class SharedSessionRegistry
{
public:
    static constexpr uint32_t slotMagic = 0x47525347;  // "GSRG"
    static constexpr uint32_t layoutVersion = 4;

    /** One chunk as it crosses from one instance into another's store. */
    struct HubChunk
    {
        uint16_t stream = 0;
        uint8_t kind = 0;
        int32_t tickStart = 0;
        int32_t tickEnd = 0;
        uint64_t contentHash = 0;
        int32_t count = 0;
        bool silent = false;
        std::vector<uint8_t> data;
    };

    /** One key of a Hub's store, as the editor's listing of the Hub's streams reads it. */
    struct HubKey
    {
        uint16_t stream = 0;
        uint8_t kind = 0;
        int32_t tickStart = 0;
        int32_t tickEnd = 0;
    };

    /** A shared file's descriptor as it crosses between instances. */
    struct HubFileOffer
    {
        uint16_t id = 0;  // the file stream id of its parts in the store that holds them
        int64_t size = 0;
        int32_t parts = 0;
        uint64_t contentHash = 0;
        std::string name;
    };

    /** One file the Hub lists: where its parts live there (0 its own store, 1..5 a peer slot's),
        who shared it and, for a registered offer, the registry entry of the instance that did. */
    struct HubAttachment
    {
        int32_t slot = 0;
        HubFileOffer offer;
        std::string sender;
        uint64_t owner = 0;
    };

    /** What a Hub offers the other instances of its process. Visitors call these on their own
        thread while the registry's mutex is held; none of them calls back into the registry.
        The refusing defaults serve endpoints that are not a processor's. */
    /** One network peer of a Hub's session, as the build notice of any instance reads it. */
    struct HubPeerLink
    {
        int32_t slot = 0;
        bool live = false;
        std::string appVersion;  // as the peer reported it; empty when it did not
        bool recordUnderstood = false;
        uint64_t unreadableRecords = 0;
    };

    /** Raised with every change to HubEndpoint's operations. */
    static constexpr uint32_t hubEndpointRevision = 2;

    class HubEndpoint
    {
    public:
        virtual ~HubEndpoint() = default;
        /** The operations' revision of the build that made this endpoint. It stays the first
            function after the destructor in every build, so that an instance can ask a Hub of
            another build before it calls anything that Hub may lack. */
        virtual uint32_t interfaceRevision() const { return hubEndpointRevision; }
        /** How the instance names itself in lists of live Hubs. */
        virtual std::string instanceLabel() const = 0;

        virtual uint16_t allocateSendStreamId() { return 0xFFFF; }
        /** The requested id (any for 0) for the owner, or 0 when refused. */
        virtual uint16_t reserveSendStreamId (uint16_t /*requested*/, const std::string& /*ownerToken*/) { return 0; }
        virtual bool acceptsSpokeCapture (uint16_t /*streamId*/) const { return false; }
        virtual bool isInSession() const { return false; }
        virtual void registerStreamLabel (uint16_t /*streamId*/, uint8_t /*streamType*/, const std::string& /*name*/) {}
        /** True when the Hub's own store holds this chunk's key with this content hash. */
        virtual bool holdsOwnChunk (const HubChunk& /*chunk*/) const { return false; }
        /** Puts a contributed chunk into the Hub's own store; false when it was refused. */
        virtual bool takeContribution (HubChunk /*chunk*/) { return false; }
        virtual uint64_t postMessage (uint64_t /*sender*/, int32_t /*kind*/, const std::string& /*author*/,
                                      const std::string& /*text*/, int32_t /*bar*/, bool /*localOnly*/) { return 0; }
        virtual void readMessagesSince (uint64_t& /*mark*/, uint64_t /*reader*/, std::vector<HubMessage>& /*out*/) {}
        virtual uint64_t instanceId() const { return 0; }

        // What the editor of any instance shows of the Hub's streams.
        /** The keys of the slot's store (0 the Hub's own, 1..5 a peer slot's) that belong to that
            slot, file parts left out; false when the slot has no store. */
        virtual bool listStoreKeys (int /*slot*/, std::vector<HubKey>& /*out*/) const { return false; }
        /** Empty for slot 0; for 1..5 the name the peer in that slot gave. */
        virtual std::string slotName (int /*slot*/) const { return {}; }
        virtual std::string streamLabel (int /*slot*/, uint16_t /*streamId*/, uint8_t /*streamType*/) const { return {}; }
        /** Moves whenever what the listing of the Hub's streams shows may have changed, names of
            peers aside; 0 when the endpoint cannot tell. */
        virtual uint64_t streamListingGeneration() const { return 0; }
        /** Walks the current chunks of one lane of the Hub's own store (slot 0) or of a peer
            slot's store (1..5): wants sees each chunk without its bytes, and take receives the
            whole chunk when wants said yes. False when the slot has no store. */
        virtual bool copyLane (int32_t /*slot*/, uint16_t /*stream*/, uint8_t /*kind*/,
                               const std::function<bool (const HubChunk&)>& /*wants*/,
                               const std::function<void (HubChunk)>& /*take*/) { return false; }

        // Attachments: files the instances of the process share through the Hub.
        /** Moves with every change to the Hub's list of attachments. */
        virtual uint64_t attachmentRevision() const { return 0; }
        /** Registers a local instance's file with the Hub; false when refused. `accepted` is the
            offer as the Hub lists it, under the Hub's own file stream id. */
        virtual bool offerAttachment (uint64_t /*owner*/, const std::string& /*sender*/, const HubFileOffer& /*offer*/,
                                      HubFileOffer& /*accepted*/) { return false; }
        virtual void listAttachments (std::vector<HubAttachment>& /*out*/) {}
        /** Puts parts of a registered file into the Hub's own store (those it holds with the same
            hash are left alone); `put` counts the parts stored now. Returns how many parts of the
            stream the Hub then holds. */
        virtual uint32_t takeFileParts (uint16_t /*stream*/, std::vector<HubChunk> /*parts*/, uint32_t& put)
        {
            put = 0;
            return 0;
        }
        /** Copies up to `count` parts first, first + 1, ... of a file stream from the Hub's store
            of the slot, stopping at the first it lacks. */
        virtual void readFileParts (int32_t /*slot*/, uint16_t /*stream*/, int32_t /*first*/, int32_t /*count*/,
                                    std::vector<HubChunk>& /*out*/) {}
        virtual uint32_t countFileParts (int32_t /*slot*/, uint16_t /*stream*/) const { return 0; }

        // The session's network, which only the Hub carries.
        /** One entry per peer slot 1..5; false when the endpoint keeps no network. */
        virtual bool listPeerLinks (std::vector<HubPeerLink>& /*out*/) const { return false; }
    };

    struct Entry
    {
        std::string name;                  // the project identity the entry stands for
        int32_t role = 1;                  // 0 HUB, 1 SND, 2 RCV
        HubEndpoint* endpoint = nullptr;   // set only on a live Hub's entry; not owned
    };

    struct LiveHub
    {
        std::string name;
        std::string label;
        uint64_t entryId = 0;
    };

    /** An instance's ownership of its one entry; resetting or destroying it erases the entry. */
    class Registration
    {
    public:
        Registration() = default;
        Registration (SharedSessionRegistry* owner, uint64_t id) noexcept : registry (owner), entryId (id) {}
        ~Registration() { reset(); }
        Registration (Registration&& other) noexcept;
        Registration& operator= (Registration&& other) noexcept;
        Registration (const Registration&) = delete;
        Registration& operator= (const Registration&) = delete;

        void reset();
        SharedSessionRegistry* owner() const noexcept { return registry; }
        uint64_t id() const noexcept { return entryId; }

    private:
        friend class SharedSessionRegistry;
        SharedSessionRegistry* registry = nullptr;
        uint64_t entryId = 0;
    };

    /** Outcomes of the rendezvous, as shareStatus reports them. */
    enum ShareStatus : int32_t
    {
        sharedCanonical = 0,
        sharedCohort = 1,
        allocationFailed = 3,
        systemCallFailed = 4,
        foreignWithoutCohort = 5,
    };

    struct ShareOutcome
    {
        SharedSessionRegistry* registry = nullptr;
        bool adopted = false;
        int32_t status = systemCallFailed;
        uint32_t foreignVersion = 0;
        uint32_t foreignLayoutSize = 0;
        int errorCode = 0;
    };

    struct SlotOpenResult
    {
        SharedSessionRegistry* registry = nullptr;  // adopted or published
        bool adopted = false;
        bool systemFailure = false;
        int errorCode = 0;
        bool allocationFailure = false;
        uint32_t foreignVersion = 0;
        uint32_t foreignLayoutSize = 0;
    };

    SharedSessionRegistry() = default;
    SharedSessionRegistry (const SharedSessionRegistry&) = delete;
    SharedSessionRegistry& operator= (const SharedSessionRegistry&) = delete;

    //==============================================================================
    // The process-wide instance; each module keeps its own cache of it.

    /** The registry this module uses: resolved once, then cached. Never fails: without a shared
        registry the module's own local fallback is used. */
    static SharedSessionRegistry& instance();
    /** Resolves again (under the module's own lock) when the module sits on its local fallback;
        true when that found another registry (which is then cached and the generation moves). */
    static bool retryRendezvous();
    static SharedSessionRegistry& localFallback();
    /** Counts every change of the cached instance, so that registrations can follow it. */
    static uint64_t generation() noexcept;
    static SharedSessionRegistry* create (uint32_t& layoutSizeOut);
    static SharedSessionRegistry* resolve();
    static int32_t shareStatus();
    static ShareOutcome lastShareOutcome();
    static std::vector<LiveHub> snapshotEntries();

    static std::string sharedMutexName (const std::string& cohortSuffix);
    static std::string sharedSlotName (const std::string& cohortSuffix);
    static std::string cohortSuffix();
    static SlotOpenResult openSharedSlot (const std::string& slotName, const std::string& mutexName);
    static void storeShareStatus (const ShareOutcome& outcome);

    //==============================================================================
    // Entries; each call holds the registry mutex for its whole run.

    /** Enters an instance: it becomes the Hub (role 0, keeping its endpoint) when it may and the
        process has no live Hub; otherwise it contributes (role 1), working with the one live
        Hub's project (hubProjectIdOut; empty when there is none or more than one). */
    Registration join (const std::string& name, HubEndpoint* endpoint, int32_t& roleOut,
                       std::string& hubProjectIdOut, bool mayBecomeHub);
    /** Rewrites the registration's entry (or makes one); only a Hub keeps its endpoint. */
    void publish (Registration& registration, const std::string& name, int32_t role, HubEndpoint* endpoint);
    /** Takes a project identity for the registration unless another entry holds it. */
    bool claimName (Registration& registration, const std::string& name);
    /** Calls the visitor with the first live Hub of that name while the mutex is held; the
        visitor must not call back into the registry. */
    bool visitByName (const std::string& name, const std::function<void (HubEndpoint&, uint64_t)>& visitor);
    /** Runs the visitor on the one live Hub of the registry while the mutex is held and hands
        back its name; false (nothing run) with no live Hub or more than one. */
    bool visitSingleLiveHub (const std::function<void (HubEndpoint&, uint64_t)>& visitor, std::string& nameOut);
    /** True when an entry other than the one with ownEntryId holds the name. */
    bool isNameHeldByOther (const std::string& name, uint64_t ownEntryId);
    int liveHubCount();

    /** What the slot's header says this object's definition is. */
    static uint32_t layoutSize() noexcept;

private:
    void eraseEntry (uint64_t id);
    int liveHubCountLocked() const;
    /** A live Hub whose build shares this build's operations; a Hub of another build is left
        alone as though it ran in another registry. */
    static bool isVisitable (const Entry& entry);
    uint64_t insertLocked (Entry entry);

    // The shared layout: field order and types are part of what layoutVersion identifies.
    std::mutex mutex;
    std::map<uint64_t, Entry> entries;
    uint64_t nextEntryId = 1;

public:
    std::atomic<uint64_t> messageSequence { 0 };
};
} // namespace gantrook::rewrite::engine
