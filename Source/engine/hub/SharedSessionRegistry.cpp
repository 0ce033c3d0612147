/*
 * Lets separately loaded modules of one process share one registry of instances, by way of a named
 * slot that holds the registry's address. instance() resolves once and caches the result:
 * resolve() tries the canonical slot, then one whose name carries the layout version and size, and
 * otherwise settles for a registry private to the module, which retryRendezvous() can replace
 * later. On a registry, join, publish and claimName add or change entries, the visit methods call
 * an endpoint under the registry's mutex, and a Registration erases its entry when it is reset.
 */
#include "SharedSessionRegistry.h"

#include <base/DiagnosticsLog.h>
#include <platform/ModuleStatic.h>
#include <platform/ProcessShutdown.h>
#include <platform/SharedSlot.h>

#include <cstdint>
#include <new>
#include <optional>
#include <set>

namespace gantrook::rewrite::engine
{
namespace
{
constexpr int slotLockTimeoutMs = 2000;

/** What each module keeps of the rendezvous: its cached registry, its own fallback, the
    registries it published by slot name and the last outcome. */
struct ModuleRendezvous
{
    std::mutex mutex;                                 // guards resolving the cached instance
    std::atomic<SharedSessionRegistry*> cached { nullptr };
    std::atomic<uint64_t> generation { 0 };
    SharedSessionRegistry fallback;

    std::mutex outcomeMutex;
    SharedSessionRegistry::ShareOutcome outcome;
};

ModuleRendezvous& rendezvous()
{
    static platform::ModuleStatic<ModuleRendezvous> state;
    return state.get();
}

/** The registry this module uses on each slot it visited, made here or adopted; a slot found
    empty again gets the same one back. A registry serves every module of the process that meets on
    its slot, so it outlives the module that made it. When a host unloads the module and no other
    module of the process still uses the slot, nothing can reach the registry any more: the module
    that leaves last frees it, whichever module made it. At process exit everything is left alone,
    as threads of other modules may still use the registries then. */
class SlotRegistries
{
public:
    ~SlotRegistries()
    {
        for (const auto& [slotName, registry] : registries)
            if (platform::leaveSharedSlot (slotName))
                delete registry;
    }

    SharedSessionRegistry* find (const std::string& slotName)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = registries.find (slotName);
        return found != registries.end() ? found->second : nullptr;
    }

    void use (const std::string& slotName, SharedSessionRegistry* registry)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        registries[slotName] = registry;
    }

private:
    std::mutex mutex;
    std::map<std::string, SharedSessionRegistry*> registries;
};

SlotRegistries& slotRegistries()
{
    static platform::ModuleStatic<SlotRegistries> registries;
    return registries.get();
}

void logShare (const juce::String& text)
{
    logDiagnostic ("FT5-REGISTRY-SHARE: " + text);
}

/** Why a header another module wrote cannot be adopted; empty when it can. */
juce::String headerDistrust (const platform::SharedSlotHeader& header)
{
    // An address means something only in the process that wrote it, so the publisher is checked
    // before the address is looked at.
    if (header.publisherPid != platform::currentProcessId())
        return "published by process " + juce::String (header.publisherPid) + ", not this one";

    if (header.address == 0 || header.address % alignof (SharedSessionRegistry) != 0)
        return "address 0x" + juce::String::toHexString ((juce::int64) header.address) + " is not a registry's";

    if (! platform::isOwnWritableMemory (header.address, SharedSessionRegistry::layoutSize()))
        return "address 0x" + juce::String::toHexString ((juce::int64) header.address) + " lies outside this process's memory";

    return {};
}

constexpr const char* slotNamePrefix = "GantrookRegistrySlot.v1.";
constexpr const char* mutexNamePrefix = "GantrookRegistryMx.v1.";

struct NamedProcess
{
    uint32_t pid = 0;
    uint64_t startTicks = 0;
};

/** The process a registry name was made by: the prefix, "<pid>.<start ticks>", then nothing or a
    suffix after a dot. */
std::optional<NamedProcess> processOfName (const std::string& name, const std::string& prefix)
{
    // Reads at most 19 digits, which always fit a uint64_t. A longer run leaves a digit behind,
    // and the test for a dot or the end of the name then rejects it.
    const auto readNumber = [&name] (size_t& at, uint64_t& value) {
        const auto start = at;
        value = 0;
        while (at < name.size() && at - start < 19 && name[at] >= '0' && name[at] <= '9')
            value = value * 10 + (uint64_t) (name[at++] - '0');
        return at > start;
    };

    size_t at = prefix.size();
    uint64_t pid = 0, startTicks = 0;
    // After the prefix, "412.9981.v3" gives pid 412 and start ticks 9981, while "412" alone, "0.5"
    // and "412.99x" give nothing. The length test has to come before name[at++], or a name ending
    // after the pid would be read past its end.
    if (name.compare (0, prefix.size(), prefix) != 0 || ! readNumber (at, pid) || pid == 0 || pid > UINT32_MAX
        || at >= name.size() || name[at++] != '.' || ! readNumber (at, startTicks) || (at < name.size() && name[at] != '.'))
        return std::nullopt;

    return NamedProcess { (uint32_t) pid, startTicks };
}

// One nonzero field is enough to make the slot occupied, so a partly filled header goes on to the
// version and size checks and is not overwritten.
bool isEmptySlot (const platform::SharedSlotHeader& header)
{
    return header.magic == 0 && header.version == 0 && header.layoutSize == 0 && header.publisherPid == 0 && header.address == 0;
}

// Fills the same fields that isEmptySlot tests, so the next module to visit finds the slot taken.
void writeHeader (platform::SharedSlotHeader& header, SharedSessionRegistry* registry)
{
    header.magic = SharedSessionRegistry::slotMagic;
    header.version = SharedSessionRegistry::layoutVersion;
    header.layoutSize = SharedSessionRegistry::layoutSize();
    header.publisherPid = platform::currentProcessId();
    header.address = (uint64_t) reinterpret_cast<uintptr_t> (registry);
}
} // namespace

//==============================================================================
SharedSessionRegistry::Registration::Registration (Registration&& other) noexcept
    : registry (std::exchange (other.registry, nullptr)), entryId (std::exchange (other.entryId, 0))
{
}

SharedSessionRegistry::Registration& SharedSessionRegistry::Registration::operator= (Registration&& other) noexcept
{
    // Without this test a self-move would erase the entry and lose the registration.
    if (this != &other)
    {
        // The entry held so far goes first; otherwise it would stay in its registry with no handle
        // left to remove it.
        reset();
        registry = std::exchange (other.registry, nullptr);
        entryId = std::exchange (other.entryId, 0);
    }
    return *this;
}

// Erases the entry and empties the handle, so a second reset does nothing. It locks the registry's
// mutex through eraseEntry and must not be called while that mutex is held.
void SharedSessionRegistry::Registration::reset()
{
    if (registry != nullptr)
        registry->eraseEntry (entryId);

    registry = nullptr;
    entryId = 0;
}

//==============================================================================
uint32_t SharedSessionRegistry::layoutSize() noexcept
{
    return (uint32_t) sizeof (SharedSessionRegistry);
}

SharedSessionRegistry& SharedSessionRegistry::instance()
{
    auto& state = rendezvous();

    if (auto* cached = state.cached.load())
        return *cached;

    const std::lock_guard<std::mutex> lock (state.mutex);

    // Another thread may have resolved while this one waited for the lock, and a second resolve
    // would open the slots again for nothing.
    if (auto* cached = state.cached.load())
        return *cached;

    auto* resolved = resolve();
    state.cached = resolved;
    // Raised after cached is set, so a caller that sees the new number also gets the new registry.
    state.generation.fetch_add (1);
    return *resolved;
}

bool SharedSessionRegistry::retryRendezvous()
{
    auto& state = rendezvous();
    const std::lock_guard<std::mutex> lock (state.mutex);
    auto* cached = state.cached.load();

    // Only the private fallback, or nothing cached yet, leaves room for a retry. A shared registry
    // is kept once it is cached.
    if (cached != nullptr && cached != &state.fallback)
        return false;

    auto* resolved = resolve();
    // The fallback came back again: nothing changed for the callers, so the generation stays as it
    // is.
    if (resolved == cached)
        return false;

    state.cached = resolved;
    state.generation.fetch_add (1);
    return true;
}

SharedSessionRegistry& SharedSessionRegistry::localFallback()
{
    return rendezvous().fallback;
}

uint64_t SharedSessionRegistry::generation() noexcept
{
    return rendezvous().generation.load();
}

SharedSessionRegistry* SharedSessionRegistry::create (uint32_t& layoutSizeOut)
{
    layoutSizeOut = layoutSize();
    // Gives null when memory runs out, which openSharedSlot reports as allocationFailure instead
    // of throwing in the middle of a slot visit.
    return new (std::nothrow) SharedSessionRegistry();
}

std::string SharedSessionRegistry::sharedMutexName (const std::string& suffix)
{
    return mutexNamePrefix + platform::processNameStem() + suffix;
}

std::string SharedSessionRegistry::sharedSlotName (const std::string& suffix)
{
    return slotNamePrefix + platform::processNameStem() + suffix;
}

// Works in two passes, slot names first, and lists the slots again in between, so that a lock name
// goes only once its slot is gone. Names that processOfName cannot read are left alone.
int SharedSessionRegistry::removeNamesOfEndedProcesses()
{
    const auto ended = [] (const std::string& name, const std::string& prefix) {
        const auto owner = processOfName (name, prefix);
        // The start ticks go along with the pid because the system reuses pids.
        return owner && ! platform::isProcessRunning (owner->pid, owner->startTicks);
    };
    int removed = 0;

    // A slot that some module still holds stays (a process of this user in another process
    // namespace looks ended from here), and so does the lock name beside it.
    for (const auto& name : platform::sharedNamesOfThisUser (slotNamePrefix))
        if (ended (name, slotNamePrefix) && platform::unlinkSharedNameUnlessLocked (name))
            ++removed;

    const auto slotsLeft = platform::sharedNamesOfThisUser (slotNamePrefix);
    const std::set<std::string> slotsKept (slotsLeft.begin(), slotsLeft.end());
    const std::string mutexPrefix = mutexNamePrefix;
    // The part after the prefix ties the two names together: "GantrookRegistryMx.v1.412.9981" is
    // the lock beside "GantrookRegistrySlot.v1.412.9981".
    for (const auto& name : platform::sharedNamesOfThisUser (mutexPrefix))
        if (ended (name, mutexPrefix) && slotsKept.count (slotNamePrefix + name.substr (mutexPrefix.size())) == 0
            && platform::unlinkSharedNameUnlessLocked (name))
            ++removed;

    if (removed > 0)
        logShare ("removed " + juce::String (removed) + " names left by processes that ended without unloading");
    return removed;
}

// Version 3 and size 640 would give ".v3.a640", so only modules that agree on both numbers meet on
// such a name.
std::string SharedSessionRegistry::cohortSuffix()
{
    return ".v" + std::to_string (layoutVersion) + ".a" + std::to_string (layoutSize());
}

// Publishes a registry in an empty slot, adopts the one found in a matching slot, or returns no
// registry. The visitor only fills result and refusedHeader; the logging waits until the visit is
// over.
SharedSessionRegistry::SlotOpenResult SharedSessionRegistry::openSharedSlot (const std::string& slotName,
                                                                             const std::string& mutexName)
{
    SlotOpenResult result;
    juce::String refusedHeader;

    const auto access = platform::visitSharedSlot (slotName, mutexName, slotLockTimeoutMs, [&] (platform::SharedSlotHeader& header) {
        if (isEmptySlot (header))
        {
            auto* published = slotRegistries().find (slotName);
            uint32_t size = 0;

            if (published == nullptr)
                published = create (size);

            if (published == nullptr)
            {
                result.allocationFailure = true;
                return;
            }

            // Recording the pointer gives ~SlotRegistries the slot to leave and the registry to
            // free.
            slotRegistries().use (slotName, published);
            writeHeader (header, published);
            result.registry = published;
            return;
        }

        // A module with another layout would misread the object, so these fields are compared
        // before the address is used. The foreign numbers go back to resolve() for its outcome and
        // its log lines.
        if (header.magic != slotMagic || header.version != layoutVersion || header.layoutSize != layoutSize())
        {
            result.foreignVersion = header.version;
            result.foreignLayoutSize = header.layoutSize;
            return;
        }

        // No failure flag is set here, so resolve() goes on to the cohort name just as it does for
        // a foreign slot.
        if (refusedHeader = headerDistrust (header); refusedHeader.isNotEmpty())
            return;

        // The number becomes a pointer only after the magic, version, size, process, alignment and
        // memory checks have passed.
        result.registry = reinterpret_cast<SharedSessionRegistry*> ((uintptr_t) header.address);
        result.adopted = true;
        slotRegistries().use (slotName, result.registry);
    });

    // Only a failed visit counts as a system failure, which stops resolve() from trying the cohort
    // name. A refused one leaves that way open.
    switch (access.outcome)
    {
        case platform::SharedSlotAccess::Outcome::failed:
            result.systemFailure = true;
            result.errorCode = access.errorCode;
            logShare ("slot " + juce::String (slotName) + " could not be opened (" + juce::String (access.reason) + ", error "
                      + juce::String (access.errorCode) + ")");
            break;

        case platform::SharedSlotAccess::Outcome::refused:
            logShare ("refused " + juce::String (access.reason) + " - not adopting it");
            break;

        case platform::SharedSlotAccess::Outcome::visited:
            if (refusedHeader.isNotEmpty())
                logShare ("refused slot " + juce::String (slotName) + ": " + refusedHeader + " - never dereferenced");
            else if (result.registry != nullptr)
                logShare ((result.adopted ? "adopted registry in " : "published registry in ") + juce::String (slotName));
            break;
    }

    return result;
}

void SharedSessionRegistry::storeShareStatus (const ShareOutcome& outcome)
{
    if (platform::processExitHasBegun())
        return;

    auto& state = rendezvous();
    // This lock is separate from state.mutex because instance() and retryRendezvous() hold that
    // one while resolve() ends up here; locking it again would deadlock.
    const std::lock_guard<std::mutex> lock (state.outcomeMutex);
    state.outcome = outcome;
}

int32_t SharedSessionRegistry::shareStatus()
{
    return lastShareOutcome().status;
}

SharedSessionRegistry::ShareOutcome SharedSessionRegistry::lastShareOutcome()
{
    auto& state = rendezvous();
    const std::lock_guard<std::mutex> lock (state.outcomeMutex);
    return state.outcome;
}

// Boils the slot results down to one stored outcome and returns a registry, never null. A system
// or allocation failure on the canonical slot goes straight to the fallback; the cohort name is
// tried only when the canonical slot answered but could not be used.
SharedSessionRegistry* SharedSessionRegistry::resolve()
{
    removeNamesOfEndedProcesses();

    ShareOutcome outcome;
    const auto canonical = openSharedSlot (sharedSlotName ({}), sharedMutexName ({}));

    if (canonical.registry != nullptr)
    {
        outcome = { canonical.registry, canonical.adopted, sharedCanonical, 0, 0, 0 };
    }
    else if (canonical.systemFailure)
    {
        outcome.status = systemCallFailed;
        outcome.errorCode = canonical.errorCode;
    }
    else if (canonical.allocationFailure)
    {
        outcome.status = allocationFailed;
    }
    else
    {
        // Someone else's object sits under the canonical name: modules of this very definition
        // still meet on the name that carries its version and size.
        outcome.foreignVersion = canonical.foreignVersion;
        outcome.foreignLayoutSize = canonical.foreignLayoutSize;
        const auto cohort = openSharedSlot (sharedSlotName (cohortSuffix()), sharedMutexName (cohortSuffix()));

        if (cohort.registry != nullptr)
        {
            outcome.registry = cohort.registry;
            outcome.adopted = cohort.adopted;
            outcome.status = sharedCohort;
            logShare ("canonical slot is foreign (version=" + juce::String (outcome.foreignVersion) + " abiSize="
                      + juce::String (outcome.foreignLayoutSize) + "); rendezvoused on the ABI-scoped cohort name instead");
        }
        else if (cohort.systemFailure)
        {
            outcome.status = systemCallFailed;
            outcome.errorCode = cohort.errorCode;
        }
        else
        {
            outcome.status = foreignWithoutCohort;
            logShare ("foreign slot (version=" + juce::String (outcome.foreignVersion) + " abiSize=" + juce::String (outcome.foreignLayoutSize)
                      + " mine=" + juce::String (layoutSize()) + ") and no cohort rendezvous -> per-DLL fallback");
        }
    }

    storeShareStatus (outcome);
    // The stored outcome keeps its null registry when the fallback is handed out, so
    // lastShareOutcome() still shows that nothing is shared.
    return outcome.registry != nullptr ? outcome.registry : &localFallback();
}

std::vector<SharedSessionRegistry::LiveHub> SharedSessionRegistry::snapshotEntries()
{
    auto& registry = instance();
    std::vector<LiveHub> hubs;
    // The mutex is held while each endpoint gives its label, so instanceLabel() must not call back
    // into a method that locks this registry. The returned list is a copy and may be outdated as
    // soon as the lock is released.
    const std::lock_guard<std::mutex> lock (registry.mutex);

    for (const auto& [id, entry] : registry.entries)
        if (isVisitable (entry))
            hubs.push_back ({ entry.name, entry.endpoint->instanceLabel(), id });

    return hubs;
}

//==============================================================================
bool SharedSessionRegistry::isVisitable (const Entry& entry)
{
    // Entries that are not Hubs carry a null endpoint. The revision is asked before other endpoint
    // calls, since an endpoint from a module with another revision may not have the same methods.
    return entry.endpoint != nullptr && entry.endpoint->interfaceRevision() == hubEndpointRevision;
}

// The caller holds the mutex. What counts is a usable endpoint, not the role: an entry published
// with role 0 and a null endpoint is left out.
int SharedSessionRegistry::liveHubCountLocked() const
{
    int count = 0;
    for (const auto& [id, entry] : entries)
        if (isVisitable (entry))
            ++count;
    return count;
}

uint64_t SharedSessionRegistry::insertLocked (Entry entry)
{
    // Ids come from a rising counter, so a new entry does not take over the id of an erased one
    // that an old handle may still name.
    const auto id = nextEntryId++;
    entries.emplace (id, std::move (entry));
    return id;
}

// Counting the Hubs and inserting the entry happen under one lock, so two instances that join at
// the same moment cannot both find no Hub and take role 0.
SharedSessionRegistry::Registration SharedSessionRegistry::join (const std::string& name, HubEndpoint* endpoint, int32_t& roleOut,
                                                                 std::string& hubProjectIdOut, bool mayBecomeHub)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto hubs = liveHubCountLocked();

    if (mayBecomeHub && hubs == 0)
    {
        roleOut = 0;
        hubProjectIdOut.clear();
        return { this, insertLocked ({ name, 0, endpoint }) };
    }

    roleOut = 1;
    hubProjectIdOut.clear();

    // With several Hubs there is no single one to follow, so the id stays empty, as it does with
    // none.
    if (hubs == 1)
        for (const auto& [id, entry] : entries)
            if (isVisitable (entry))
                hubProjectIdOut = entry.name;

    return { this, insertLocked ({ name, 1, nullptr }) };
}

void SharedSessionRegistry::publish (Registration& registration, const std::string& name, int32_t role, HubEndpoint* endpoint)
{
    // A handle from another registry, such as the fallback used before a successful retry, gives
    // up its entry there first. This comes before the lock below, so the two registries' mutexes
    // are not held together.
    if (registration.registry != this)
        registration.reset();

    const std::lock_guard<std::mutex> lock (mutex);
    // Any role but 0 drops the endpoint, so a Hub that steps down can no longer be visited once
    // its entry is replaced.
    Entry entry { name, role, role == 0 ? endpoint : nullptr };

    // Replacing the entry in place keeps its id. An empty or just reset handle fails the registry
    // test and gets a new entry below.
    if (const auto found = entries.find (registration.entryId); registration.registry == this && found != entries.end())
    {
        found->second = std::move (entry);
        return;
    }

    registration.registry = this;
    registration.entryId = insertLocked (std::move (entry));
}

bool SharedSessionRegistry::claimName (Registration& registration, const std::string& name)
{
    if (name.empty())
        return false;

    if (registration.registry != this)
        registration.reset();

    const std::lock_guard<std::mutex> lock (mutex);

    // Entries without an endpoint block a name too. The caller's own entry is skipped, so claiming
    // the same name again succeeds. The check and the write share one lock, so two instances
    // cannot both get the name.
    for (const auto& [id, entry] : entries)
        if (id != registration.entryId && entry.name == name)
            return false;

    if (const auto found = entries.find (registration.entryId); registration.registry == this && found != entries.end())
    {
        found->second.name = name;
        return true;
    }

    registration.registry = this;
    // The new entry holds the name but cannot be visited until publish() gives it role 0 and an
    // endpoint.
    registration.entryId = insertLocked ({ name, 1, nullptr });
    return true;
}

// The visitor runs with the mutex held, which keeps the entry from being erased during the call.
// It must not call anything that locks this registry, such as reset() on one of its registrations,
// or it deadlocks. Only the first match is visited.
bool SharedSessionRegistry::visitByName (const std::string& name, const std::function<void (HubEndpoint&, uint64_t)>& visitor)
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& [id, entry] : entries)
    {
        if (isVisitable (entry) && entry.name == name)
        {
            visitor (*entry.endpoint, id);
            return true;
        }
    }

    return false;
}

bool SharedSessionRegistry::visitSingleLiveHub (const std::function<void (HubEndpoint&, uint64_t)>& visitor,
                                                std::string& nameOut)
{
    const std::lock_guard<std::mutex> lock (mutex);

    // The count and the visit share one lock, so the Hub found below is still the only one. With
    // none or several, nameOut is left untouched.
    if (liveHubCountLocked() != 1)
        return false;

    for (const auto& [id, entry] : entries)
    {
        if (isVisitable (entry))
        {
            // Set before the call, so the visitor can already read the name.
            nameOut = entry.name;
            visitor (*entry.endpoint, id);
            return true;
        }
    }

    return false;
}

// The answer may be outdated once the lock is released; claimName checks and takes a name in one
// step.
bool SharedSessionRegistry::isNameHeldByOther (const std::string& name, uint64_t ownEntryId)
{
    const std::lock_guard<std::mutex> lock (mutex);

    for (const auto& [id, entry] : entries)
        if (id != ownEntryId && entry.name == name)
            return true;

    return false;
}

int SharedSessionRegistry::liveHubCount()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return liveHubCountLocked();
}

// Waits for a visit in progress, as visitors run under the same mutex. An endpoint must therefore
// stay alive until this returns; after that, this entry no longer leads to it. An unknown id
// changes nothing.
void SharedSessionRegistry::eraseEntry (uint64_t id)
{
    const std::lock_guard<std::mutex> lock (mutex);
    entries.erase (id);
}
} // namespace gantrook::rewrite::engine
