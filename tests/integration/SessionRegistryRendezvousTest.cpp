// The session registry as plug-in modules meet it inside one process: through named objects that
// only this user may use, that carry this process's pid and start time in their names, and whose
// published address is used only after it is proven to be this process's own memory.
#include "FreshProcess.h"
#include "ScratchFolder.h"

#include <base/DiagnosticsLog.h>
#include <engine/hub/SharedSessionRegistry.h>
#include <platform/SharedSlot.h>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using gantrook::rewrite::engine::SharedSessionRegistry;
namespace platform = gantrook::rewrite::platform;

namespace
{
// Environment for a fresh process. It moves the settings folder into the scratch folder of the
// starting test, so the diagnostics log found there holds what that test's own processes wrote.
ScopedEnvironment::Assignments logIn (const ScratchFolder& scratch)
{
    return { { "VANTROPE_SETTINGS_DIR", (scratch / "settings").getFullPathName().toStdString() } };
}

// Reads the whole log anew on each call. A log that does not exist yet reads as an empty string.
juce::String logText()
{
    return gantrook::rewrite::diagnosticsLogFile().loadFileAsString();
}

/** A name of this process's own that no other test uses. */
std::string testName (const std::string& what)
{
    // The mask keeps the low 32 bits, which also makes the number non-negative, so the name never
    // gets a minus sign.
    return SharedSessionRegistry::sharedSlotName ("." + what + "." + std::to_string (juce::Random().nextInt64() & 0xffffffff));
}

/** Puts an object under the name the way someone else might have: with these bytes, this mode
    and this owner. */
void plant (const std::string& name, const void* bytes, size_t size, mode_t mode, uid_t owner)
{
    // O_EXCL makes planting fail when the name is already taken, so a test never works on an
    // object left by someone else. A failed ASSERT leaves only this helper, not the calling test.
    const int fd = ::shm_open (("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (fd, 0) << name;
    ASSERT_EQ (::write (fd, bytes, size), (ssize_t) size);
    // The mode given to shm_open is narrowed by the umask, so the exact mode, such as 0644, is set
    // afterwards.
    ASSERT_EQ (::fchmod (fd, mode), 0);
    ASSERT_EQ (::fchown (fd, owner, (gid_t) -1), 0) << "the tests run as root so that they can plant objects of other users";
    ::close (fd);
}

// Builds a header whose magic, version, layout size and pid are those of this process. A test then
// changes the one field it is about, so a refusal cannot come from another field. The address is
// taken as given and may be wrong on purpose.
platform::SharedSlotHeader validHeaderFor (uint64_t address)
{
    return { SharedSessionRegistry::slotMagic, SharedSessionRegistry::layoutVersion, SharedSessionRegistry::layoutSize(),
             platform::currentProcessId(), address };
}

// Reads the object through its file under /dev/shm. A name that does not exist gives an empty
// vector, so comparing two results also notices an object that was created in between.
std::vector<uint8_t> slotBytes (const std::string& name)
{
    return juce::File ("/dev/shm/" + name).existsAsFile() ? [&] {
        juce::MemoryBlock block;
        juce::File ("/dev/shm/" + name).loadFileAsData (block);
        const auto* bytes = static_cast<const uint8_t*> (block.getData());
        return std::vector<uint8_t> (bytes, bytes + block.getSize());
    }() : std::vector<uint8_t>();
}

// Mapped memory that cannot be written: an address in it is valid to read but cannot be a live
// registry.
const char readOnlyText[64] = "read-only bytes of the program";
} // namespace

// The first call finds no object and publishes a registry, and the second call finds the first
// one's header and returns the same pointer. Only the adopted flag tells the two results apart.
TEST (SessionRegistrySlot, AnEmptySlotGetsThisModulesRegistryWhichLaterCallsAdopt)
{
    const auto name = testName ("empty");
    const auto lock = name + ".mx";

    const auto published = SharedSessionRegistry::openSharedSlot (name, lock);
    ASSERT_NE (published.registry, nullptr);
    EXPECT_FALSE (published.adopted);

    struct stat info {};
    ASSERT_EQ (::stat (("/dev/shm/" + name).c_str(), &info), 0);
    // The mask keeps the permission bits together with set-user-id, set-group-id and sticky, so an
    // extra one of those would fail the check too.
    EXPECT_EQ (info.st_mode & 07777, 0600u);
    EXPECT_EQ (info.st_uid, ::geteuid());
    // The object holds just the header. The planted objects of the next test have the same size,
    // except in the row about size.
    EXPECT_EQ (info.st_size, 24);
    EXPECT_NE (name.find (platform::processNameStem()), std::string::npos);

    const auto adopted = SharedSessionRegistry::openSharedSlot (name, lock);
    EXPECT_EQ (adopted.registry, published.registry);
    EXPECT_TRUE (adopted.adopted);

    // A shared memory name outlives the descriptors that used it, so the test has to remove both
    // of its own.
    platform::unlinkSharedName (name);
    platform::unlinkSharedName (lock);
}

TEST (SessionRegistrySlot, PlantedObjectsAreRefusedWithAReasonAndNeverDereferenced)
{
    const ScratchFolder scratch;
    // The test body runs twice. The first process starts this same test in a fresh process,
    // reports its outcome and returns; the fresh one goes on below. There the log goes to the
    // scratch folder and no earlier test has touched the registry's process-wide state.
    if (! isFreshProcess())
    {
        const auto outcome = runCurrentTestInFreshProcess (logIn (scratch), scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }

    // The address of a real registry in this process, so the stale and foreign headers can be
    // refused only for the field that was changed in them.
    const auto ownRegistry = (uint64_t) reinterpret_cast<uintptr_t> (&SharedSessionRegistry::localFallback());
    auto staleProcess = validHeaderFor (ownRegistry);
    staleProcess.publisherPid += 1;
    const auto unmapped = validHeaderFor (0x7ffffff00000ull);
    // Clearing the low three bits rounds the address down to a multiple of 8, for example 0x1005
    // to 0x1000, so that misalignment cannot be the reason for the refusal.
    const auto readOnly = validHeaderFor ((uint64_t) reinterpret_cast<uintptr_t> (readOnlyText) & ~(uint64_t) 7);
    auto foreignVersion = validHeaderFor (ownRegistry);
    foreignVersion.version = 3;
    const std::vector<uint8_t> oversized (4096, 0);

    struct Case
    {
        const char* what;
        const void* bytes;
        size_t size;
        mode_t mode;
        uid_t owner;
        bool plantLock;     // the planted object sits under the lock's name instead
        const char* logged; // empty: a foreign header, reported to the caller instead
    };

    // The expected text also fixes which check speaks first. The owner and mode rows carry the
    // unmapped address as well, yet must be refused for owner and mode, before the address is
    // looked at. Following that address in any row would crash the process.
    const Case cases[] = {
        { "owner", &unmapped, 24, 0600, 65534, false, "owned by uid 65534, not by this user" },
        { "mode", &unmapped, 24, 0644, ::geteuid(), false, "mode 0644 instead of 0600" },
        { "size", oversized.data(), oversized.size(), 0600, ::geteuid(), false, "size 4096 instead of 24" },
        { "lockowner", &unmapped, 24, 0600, 65534, true, "lock object" },
        { "stale", &staleProcess, 24, 0600, ::geteuid(), false, "not this one" },
        { "unmapped", &unmapped, 24, 0600, ::geteuid(), false, "lies outside this process's memory" },
        { "readonly", &readOnly, 24, 0600, ::geteuid(), false, "lies outside this process's memory" },
        { "foreign", &foreignVersion, 24, 0600, ::geteuid(), false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto name = testName (c.what);
        const auto lock = name + ".mx";
        plant (c.plantLock ? lock : name, c.bytes, c.size, c.mode, c.owner);
        // In the lockowner row the slot itself does not exist, so this is empty and must still be
        // empty afterwards: a refused lock must not lead to a new slot.
        const auto before = slotBytes (name);
        // The log grows from row to row. Without this mark the readonly row could pass on the line
        // that the unmapped row wrote, since both expect the same text.
        const auto logBefore = logText().length();

        const auto result = SharedSessionRegistry::openSharedSlot (name, lock);

        EXPECT_EQ (result.registry, nullptr);
        EXPECT_FALSE (result.adopted);
        EXPECT_FALSE (result.systemFailure);
        EXPECT_EQ (slotBytes (name), before) << "a refused slot is left as it was";

        if (*c.logged != 0)
        {
            const auto logged = logText().substring (logBefore);
            EXPECT_TRUE (logged.contains ("FT5-REGISTRY-SHARE: refused") && logged.contains (c.logged)) << logged;
        }
        else
        {
            // A foreign header is not an error to log here. Its version and layout size go back to
            // the caller, which can then choose another name to meet on.
            EXPECT_EQ (result.foreignVersion, 3u);
            EXPECT_EQ (result.foreignLayoutSize, SharedSessionRegistry::layoutSize());
        }

        platform::unlinkSharedName (name);
        platform::unlinkSharedName (lock);
    }
}

TEST (SessionRegistryRendezvous, AForeignCanonicalSlotSendsEveryModuleToTheCohortName)
{
    const ScratchFolder scratch;
    if (! isFreshProcess())
    {
        const auto outcome = runCurrentTestInFreshProcess (logIn (scratch), scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }

    // Version and layout size both differ from this module's, and the numbers 3 and 96 come back
    // in the log line expected below. The address can stay 0 because a foreign header's address is
    // not used.
    auto foreign = validHeaderFor (0);
    foreign.version = 3;
    foreign.layoutSize = 96;
    // The header has to be in place before the first call of instance, which resolves the names.
    // The empty suffix gives the canonical name.
    plant (SharedSessionRegistry::sharedSlotName ({}), &foreign, sizeof (foreign), 0600, ::geteuid());

    auto& registry = SharedSessionRegistry::instance();
    EXPECT_EQ (SharedSessionRegistry::shareStatus(), SharedSessionRegistry::sharedCohort);
    EXPECT_NE (&registry, &SharedSessionRegistry::localFallback());
    EXPECT_TRUE (logText().contains ("FT5-REGISTRY-SHARE: canonical slot is foreign (version=3 abiSize=96); rendezvoused on the ABI-scoped cohort name instead"));

    // A module loaded later meets the same registry on the cohort name.
    const auto again = SharedSessionRegistry::resolve();
    // Resolving again returns the same pointer, but this time by adopting what the first call had
    // published, as the outcome shows.
    EXPECT_EQ (again, &registry);
    EXPECT_TRUE (SharedSessionRegistry::lastShareOutcome().adopted);
}

TEST (SessionRegistryRendezvous, WithBothNamesForeignTheModuleKeepsItsOwnRegistry)
{
    const ScratchFolder scratch;
    if (! isFreshProcess())
    {
        const auto outcome = runCurrentTestInFreshProcess (logIn (scratch), scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }

    // Only the version differs here, so the log line shows the same layout size on both sides: the
    // version alone is enough to make a slot foreign.
    auto foreign = validHeaderFor (0);
    foreign.version = 9;
    plant (SharedSessionRegistry::sharedSlotName ({}), &foreign, sizeof (foreign), 0600, ::geteuid());
    plant (SharedSessionRegistry::sharedSlotName (SharedSessionRegistry::cohortSuffix()), &foreign, sizeof (foreign), 0600, ::geteuid());

    EXPECT_EQ (&SharedSessionRegistry::instance(), &SharedSessionRegistry::localFallback());
    EXPECT_EQ (SharedSessionRegistry::shareStatus(), SharedSessionRegistry::foreignWithoutCohort);
    EXPECT_TRUE (logText().contains ("FT5-REGISTRY-SHARE: foreign slot (version=9 abiSize=" + juce::String (SharedSessionRegistry::layoutSize())
                                     + " mine=" + juce::String (SharedSessionRegistry::layoutSize()) + ") and no cohort rendezvous -> per-DLL fallback"));

    // Once the names are free again, the retry finds a shared registry and moves the generation.
    const auto generation = SharedSessionRegistry::generation();
    // Only the canonical name is freed; the cohort name keeps its foreign header.
    platform::unlinkSharedName (SharedSessionRegistry::sharedSlotName ({}));
    EXPECT_TRUE (SharedSessionRegistry::retryRendezvous());
    EXPECT_NE (&SharedSessionRegistry::instance(), &SharedSessionRegistry::localFallback());
    // The generation rises by exactly one, which lets a holder of an older registry pointer notice
    // the change. The second retry has nothing to do and returns false.
    EXPECT_EQ (SharedSessionRegistry::generation(), generation + 1);
    EXPECT_FALSE (SharedSessionRegistry::retryRendezvous()) << "a shared registry is kept";
}

TEST (SessionRegistryRendezvous, JoiningRemovesTheNamesOfThisUsersEndedProcessesAndNothingElse)
{
    const ScratchFolder scratch;
    // The roles are the reverse of the other tests: the fresh process only joins, while the
    // starting process plants the names before it and checks them after it.
    if (isFreshProcess())
    {
        // Joining is all the copy does; what it removed is checked by the process that planted.
        EXPECT_NE (&SharedSessionRegistry::instance(), &SharedSessionRegistry::localFallback());
        return;
    }

    const auto stem = platform::processNameStem();
    // The stem has the form pid.startTicks. With 4242.98765 the part before the first dot gives
    // 4242 and the rest 98765.
    const auto pid = stem.substr (0, stem.find ('.'));
    const auto startTicks = std::stoull (stem.substr (stem.find ('.') + 1));
    const auto pidMax = std::stoul (juce::File ("/proc/sys/kernel/pid_max").loadFileAsString().trim().toStdString());
    const auto unique = "." + std::to_string (juce::Random().nextInt64() & 0xffffffff);

    const auto slot = [] (const std::string& process, const std::string& suffix) { return "GantrookRegistrySlot.v1." + process + suffix; };
    const auto mutex = [] (const std::string& process, const std::string& suffix) { return "GantrookRegistryMx.v1." + process + suffix; };
    const auto neverRan = std::to_string (pidMax + 1) + ".12345";       // an id above the system's largest
    // The pid belongs to a living process, this one, but the start time does not match. The sweep
    // must therefore compare both, or names left under a reused pid would stay for good.
    const auto reusedId = pid + "." + std::to_string (startTicks + 1);  // this id, another start
    const std::vector<uint8_t> empty (24, 0);

    // These cover slots and locks, with and without a suffix, for both kinds of ended process.
    const std::vector<std::string> ended { slot (neverRan, ""), mutex (neverRan, ""), slot (reusedId, ".v4.a888" + unique),
                                           mutex (reusedId, ".v4.a888" + unique), mutex (neverRan, ".v4.a12" + unique) };
    // Each pair or name has its own reason to stay: a living process, a slot that is held, a pid
    // that is not a number (12x34), and a start time with a letter behind it (12345x).
    const std::vector<std::string> kept { slot (stem, unique), mutex (stem, unique), // this live process's own
                                          slot (neverRan, ".held" + unique), mutex (neverRan, ".held" + unique),
                                          "GantrookRegistrySlot.v1.12x34.5" + unique, slot (neverRan, "x" + unique) };
    // By its name this one could be removed, as its process has ended. Only its owner keeps it.
    const auto othersName = slot (reusedId, ".other" + unique);

    for (const auto& name : kept)
        plant (name, empty.data(), empty.size(), 0600, ::geteuid());
    plant (othersName, empty.data(), empty.size(), 0600, 65534);

    // A slot that a module still holds is in use, whatever its name says (the module's process
    // may sit in another process namespace).
    const int held = ::shm_open (("/" + slot (neverRan, ".held" + unique)).c_str(), O_RDONLY, 0);
    ASSERT_GE (held, 0);
    // The shared lock marks the slot as in use and lasts while this descriptor is open, so it is
    // closed only after the last copy has finished. The lock name beside the slot is not locked
    // itself, yet it is expected to stay as well.
    ASSERT_EQ (::flock (held, LOCK_SH | LOCK_NB), 0);

    // Any process of this user that joins a registry sweeps, other tests running beside this one
    // included: when one of them took the ended names first, the copy had nothing to remove and
    // they are planted again for another copy, a few times at most.
    const auto sweepLogged = [&] {
        // The copy's log is read from here, by searching below the settings folder it was given.
        // No log yet counts as no sweep.
        const auto log = (scratch / "settings").findChildFiles (juce::File::findFiles, true, "diagnostics.log");
        return log.size() == 1 && log.getFirst().loadFileAsString().contains ("FT5-REGISTRY-SHARE: removed ");
    };
    // The condition is tested before each copy, so the first copy that logs a removal ends the
    // loop. Planting again relies on the ended names being gone, because plant refuses a name that
    // exists.
    for (int copy = 0; copy < 8 && ! sweepLogged(); ++copy)
    {
        for (const auto& name : ended)
            plant (name, empty.data(), empty.size(), 0600, ::geteuid());
        const auto outcome = runCurrentTestInFreshProcess (logIn (scratch), scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
    }
    ::close (held);

    const auto exists = [] (const std::string& name) { return juce::File ("/dev/shm/" + name).exists(); };
    for (const auto& name : ended)
        EXPECT_FALSE (exists (name)) << name << " belongs to a process that ended";
    for (const auto& name : kept)
        EXPECT_TRUE (exists (name)) << name << " must stay";
    EXPECT_TRUE (exists (othersName)) << "another user's name is never touched";

    EXPECT_TRUE (sweepLogged()) << "the sweep is logged";

    for (const auto& name : kept)
        platform::unlinkSharedName (name);
    platform::unlinkSharedName (othersName);
}

namespace
{
/** One loaded copy of the probe module. */
class ProbeModule
{
public:
    // RTLD_NOW makes an unresolved symbol show as a failed load instead of a later crash.
    // RTLD_LOCAL keeps the exports out of the global scope, so one copy does not bind to the
    // other's.
    explicit ProbeModule (const juce::File& file) : handle (::dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL)) {}
    ~ProbeModule()
    {
        if (handle != nullptr)
        {
            // The module's registrations have to leave while its code is still loaded; after
            // dlclose their code and data may be gone.
            function<void (*)()> ("registryProbeLeaveAll")();
            ::dlclose (handle);
        }
    }

    bool isLoaded() const { return handle != nullptr; }
    void* instance() { return function<void* (*)()> ("registryProbeInstance")(); }
    int shareStatus() { return function<int (*)()> ("registryProbeShareStatus")(); }

    // Returns the role and the Hub's project. The buffer starts zeroed, so if the module writes no
    // project the string is empty, as for role 0, the Hub itself. Role 1 means that another
    // instance is the Hub.
    std::pair<int, std::string> join (const char* name, bool mayBecomeHub)
    {
        char hubProject[128] = {};
        const int role = function<int (*) (const char*, bool, char*, size_t)> ("registryProbeJoin") (name, mayBecomeHub, hubProject, sizeof (hubProject));
        return { role, hubProject };
    }

private:
    // The lookup goes through this copy's own handle, so each object asks its own module. The cast
    // is unchecked: F must match the exported function exactly, and the module must have loaded.
    template <typename F>
    F function (const char* name)
    {
        return reinterpret_cast<F> (::dlsym (handle, name));
    }

    void* handle;
};

/** Two copies of the probe module under different paths, as two plug-in files. */
std::pair<juce::File, juce::File> copiesOfTheProbeModule (const ScratchFolder& scratch)
{
    // dlopen returns the library already loaded when it is asked for the same file again, so two
    // independent modules need two real copies, not two paths or links to one file.
    const juce::File original (VANTROPE_REGISTRY_PROBE_MODULE);
    const auto first = scratch / "audio/probe.so";
    const auto second = scratch / "midi/probe.so";
    first.getParentDirectory().createDirectory();
    second.getParentDirectory().createDirectory();
    EXPECT_TRUE (original.copyFileTo (first));
    EXPECT_TRUE (original.copyFileTo (second));
    return { first, second };
}

// Loads both copies beside the program and checks that all three hold the same registry pointer
// under the expected status. The modules leave and unload when this returns.
void expectModulesShareOneRegistry (const ScratchFolder& scratch, int expectedStatus)
{
    const auto [firstFile, secondFile] = copiesOfTheProbeModule (scratch);
    ProbeModule first (firstFile), second (secondFile);
    ASSERT_TRUE (first.isLoaded()) << ::dlerror();
    ASSERT_TRUE (second.isLoaded()) << ::dlerror();

    // The program's own registry is the yardstick. Three separate fallbacks would differ, so equal
    // pointers that are not the fallback prove real sharing.
    auto* own = &SharedSessionRegistry::instance();
    EXPECT_NE (own, &SharedSessionRegistry::localFallback());
    EXPECT_EQ (first.instance(), own);
    EXPECT_EQ (second.instance(), own);
    EXPECT_EQ (first.shareStatus(), expectedStatus);
    EXPECT_EQ (second.shareStatus(), expectedStatus);

    // The registry decides roles across the modules.
    EXPECT_EQ (first.join ("project-audio", true), std::pair (0, std::string ())) << "the first audio instance becomes the Hub";
    // The second module learns about a Hub that the first one registered. In the next call it even
    // asks to become Hub itself and still gets role 1 with the same project.
    EXPECT_EQ (second.join ("project-midi", false), std::pair (1, std::string ("project-audio")));
    EXPECT_EQ (second.join ("project-copy", true), std::pair (1, std::string ("project-audio"))) << "the process already has its Hub";
    // Three joins have been made, yet the program sees a single entry.
    EXPECT_EQ (SharedSessionRegistry::snapshotEntries().size(), 1u);
}
} // namespace

TEST (SessionRegistryRendezvous, TwoCopiesOfAModuleAndTheProgramShareOneRegistry)
{
    const ScratchFolder scratch;
    if (! isFreshProcess())
    {
        const auto outcome = runCurrentTestInFreshProcess (logIn (scratch), scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }

    expectModulesShareOneRegistry (scratch, SharedSessionRegistry::sharedCanonical);
}

TEST (SessionRegistryRendezvous, ModulesStillMeetWhenTheCanonicalSlotWasPlantedByAnotherUser)
{
    const ScratchFolder scratch;
    if (! isFreshProcess())
    {
        const auto outcome = runCurrentTestInFreshProcess (logIn (scratch), scratch / "fresh-process.txt");
        EXPECT_TRUE (outcome.passed) << outcome.report;
        return;
    }

    // Everything in the header is right except the address, and the object belongs to another
    // user. The owner check has to reject it, after which the modules meet on the cohort name.
    const auto planted = validHeaderFor (0x7ffffff00000ull);
    plant (SharedSessionRegistry::sharedSlotName ({}), &planted, sizeof (planted), 0600, 65534);

    expectModulesShareOneRegistry (scratch, SharedSessionRegistry::sharedCohort);
    EXPECT_TRUE (logText().contains ("owned by uid 65534, not by this user - not adopting it"));

    // Nobody here uses the planted object or the lock beside it, so the modules leave both.
    platform::unlinkSharedName (SharedSessionRegistry::sharedSlotName ({}));
    platform::unlinkSharedName (SharedSessionRegistry::sharedMutexName ({}));
}

namespace
{
bool namesOfProcessExist (pid_t pid)
{
    // The dots on both sides of the pid matter: for 42 the text is ".v1.42.", which does not match
    // a name with ".v1.421.". Slots and locks both count, with or without a suffix.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/dev/shm"), false, "GantrookRegistry*"))
        if (entry.getFile().getFileName().contains (".v1." + juce::String (pid) + "."))
            return true;
    return false;
}
} // namespace

TEST (SessionRegistryRendezvous, TheLastModuleToGoRemovesTheNamesAndAnEndedProcessLeavesNone)
{
    const ScratchFolder scratch;
    if (! isFreshProcess())
    {
        // Starting and finishing are separate steps here because the pid is needed after the
        // process has ended, to look for names it left behind.
        const auto process = startCurrentTestInFreshProcess (logIn (scratch), scratch / "fresh-process.txt");
        const auto outcome = finishFreshProcess (process);
        EXPECT_TRUE (outcome.passed) << outcome.report;
        EXPECT_FALSE (namesOfProcessExist (process.pid)) << "the process's names went with it";
        return;
    }

    // The program itself never touches the registry here: only the two modules do.
    const auto [firstFile, secondFile] = copiesOfTheProbeModule (scratch);
    auto first = std::make_unique<ProbeModule> (firstFile);
    auto second = std::make_unique<ProbeModule> (secondFile);
    ASSERT_EQ (first->instance(), second->instance());
    EXPECT_TRUE (namesOfProcessExist (::getpid()));

    // Destroying the object makes the module leave and unloads it. The first module still uses the
    // slot, so the names must survive.
    second.reset();
    EXPECT_TRUE (namesOfProcessExist (::getpid())) << "a module still uses the slot";
    auto third = std::make_unique<ProbeModule> (secondFile);
    EXPECT_EQ (third->instance(), first->instance()) << "a module loaded again still finds the registry";

    // The first module goes last, and only then may the names disappear.
    third.reset();
    first.reset();
    EXPECT_FALSE (namesOfProcessExist (::getpid()));

    // The process then exits using the names once more; the parent checks they go with it.
    EXPECT_NE (&SharedSessionRegistry::instance(), nullptr);
    EXPECT_TRUE (namesOfProcessExist (::getpid()));
}

// The registry is a local object, so this covers its locking alone, without shared names. The
// instances make 6 times 300, or 1800, rounds in all.
TEST (SessionRegistryThreads, InstancesJoiningLeavingAndClaimingAtOnceKeepOneConsistentRegistry)
{
    // Six instances on threads of their own join, claim, publish, visit and leave one registry
    // over and over while another thread lists the live Hubs.
    SharedSessionRegistry registry;
    struct LabelledEndpoint final : SharedSessionRegistry::HubEndpoint
    {
        std::string instanceLabel() const override { return "hub"; }
    };
    LabelledEndpoint endpoints[6];
    std::atomic<bool> listing { true };
    std::atomic<int> claimsWon { 0 };
    constexpr int rounds = 300;

    std::thread lister ([&] {
        // The visits overlap with instances leaving, so a visitor could meet an endpoint whose
        // entry is just being removed. The label check calls into the endpoint each time.
        while (listing.load())
            registry.visitByName ("shared", [] (SharedSessionRegistry::HubEndpoint& endpoint, uint64_t) { EXPECT_EQ (endpoint.instanceLabel(), "hub"); });
    });

    std::vector<std::thread> instances;
    for (int i = 0; i < 6; ++i)
    {
        instances.emplace_back ([&, i] {
            for (int round = 0; round < rounds; ++round)
            {
                int32_t role = -1;
                std::string hubProject;
                auto registration = registry.join ("own-" + std::to_string (i), &endpoints[i], role, hubProject, i % 2 == 0);
                // Losing the claim is normal while another thread holds the name, and such a round
                // simply leaves again. Winners check that no one else holds the name before they
                // publish.
                if (registry.claimName (registration, "shared"))
                {
                    claimsWon.fetch_add (1);
                    EXPECT_FALSE (registry.isNameHeldByOther ("shared", registration.id())) << "a name has one holder at a time";
                    registry.publish (registration, "shared", 0, &endpoints[i]);
                }
                // Leaving has to give up the name too, or the first winner would block the others
                // for the rest of the run.
                registration.reset();
            }
        });
    }

    for (auto& instance : instances)
        instance.join();
    // Cleared only after the instances have been joined, so the lister keeps visiting through all
    // their rounds.
    listing = false;
    lister.join();

    // Without a single won claim, the checks inside the loop would never have run.
    EXPECT_GT (claimsWon.load(), 0);
    EXPECT_EQ (registry.liveHubCount(), 0) << "every entry left with its instance";
    EXPECT_FALSE (registry.isNameHeldByOther ("shared", 0));
}
