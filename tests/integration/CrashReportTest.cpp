/*
 * Crash reports are checked from the fault to the file on disk, along with path redaction, pruning
 * and the machine fingerprint. Since a crash ends its process, each fault happens in a forked
 * child that installs the reporter first, while the parent waits for it and then reads the JSON
 * left in a scratch folder. The remaining tests call the helpers directly, using file names and
 * write times as the age of a report.
 */
#include <base/CrashReporter.h>

#include <ScratchFolder.h>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace gantrook::rewrite;

namespace
{
enum class Fault { segmentationFault, faultOnAFunctionsFirstByte, uncaughtException };

// Kept out of line, like the other fault functions, so that it has a stack frame of its own.
// Inlined, its name could vanish from the trace.
[[gnu::noinline]] void throwFromDeepInside()
{
    throw std::runtime_error ("nobody catches this");
}

// The test framework catches exceptions that leave a test; this barrier makes one uncaught.
[[gnu::noinline]] void throwPastANoexceptBarrier() noexcept
{
    // An exception leaving a noexcept function calls std::terminate while this function is still
    // on the stack, which is why the uncaught case looks for the barrier's name in the report.
    throwFromDeepInside();
}

// The volatile access forces the compiler to emit the store, although nothing reads the value.
[[gnu::noinline]] void writeToAnInvalidAddress()
{
    *reinterpret_cast<volatile int*> ((uintptr_t) 16) = 1;
}

#if defined(__x86_64__)
// What an optimised build makes of a function without a prologue: its first instruction faults,
// so the faulting address is no return address and the byte before it belongs to another function.
[[gnu::naked, gnu::noinline]] void faultOnTheFirstInstruction()
{
    asm volatile ("movl $1, 16\n\tret");
}
#else
// On other processors this is an ordinary function that calls the faulting one, so the case of a
// fault on the very first byte is exercised on x86-64 only.
void faultOnTheFirstInstruction() { writeToAnInvalidAddress(); }
#endif

// At most one of the two is true. Both are false when the child exited by itself with a code other
// than zero.
struct ChildEnd
{
    bool exitedWithSuccess = false;
    bool killedBySignal = false;
};

// A child installs the reporter (twice, as two processors would, the second with another folder)
// and dies of the fault.
ChildEnd crashInChild (Fault fault, const juce::File& folder, const juce::File& secondFolder, bool consent)
{
    // The child is a copy of the test process, so the handlers it installs and its death leave the
    // test runner untouched.
    const pid_t child = fork();
    if (child == 0)
    {
        CrashReporter::install (folder, "0.98.5", "sha256:0123");
        CrashReporter::install (secondFolder, "9.9.9", "sha256:other");
        CrashReporter::setUploadConsent (consent);
        if (fault == Fault::segmentationFault)
            writeToAnInvalidAddress();
        else if (fault == Fault::faultOnAFunctionsFirstByte)
            faultOnTheFirstInstruction();
        else
            throwPastANoexceptBarrier();
        // Reached only if the fault did not end the child. The success code then makes the
        // parent's check fail, and _exit skips the exit handlers and buffered output inherited
        // from the test process.
        _exit (0);
    }

    int status = 0;
    // Blocks until the child is gone, so whatever report it wrote is there before the caller looks
    // for it.
    waitpid (child, &status, 0);
    return { WIFEXITED (status) && WEXITSTATUS (status) == 0, WIFSIGNALED (status) };
}

// With no report the result is a void value, so the checks that follow fail one by one instead of
// reading a file that is not there.
juce::var readOnlyReport (const juce::File& folder)
{
    const auto reports = folder.findChildFiles (juce::File::findFiles, false, "*.json");
    EXPECT_EQ (reports.size(), 1);
    return reports.isEmpty() ? juce::var() : juce::JSON::parse (reports.getFirst());
}

// The properties come back in the order in which they stand in the JSON, so comparing this list
// checks the order as well as the names. A value that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& report)
{
    juce::StringArray keys;
    if (auto* object = report.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());
    return keys;
}
} // namespace

TEST (CrashReport, AFaultingChildLeavesOneReportWithItsKeysInOrder)
{
    struct Case
    {
        Fault fault;
        bool consent;
        const char* reason;
        const char* faultingFunction;
    };
    const Case cases[] { { Fault::segmentationFault, false, "crash", "writeToAnInvalidAddress" },
                         { Fault::faultOnAFunctionsFirstByte, false, "crash", "faultOnTheFirstInstruction" },
                         { Fault::uncaughtException, true, "terminate", "throwPastANoexceptBarrier" } };
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.faultingFunction);
        // A new folder for each case, so that exactly one report can be expected every time.
        ScratchFolder scratch;
        const auto folder = scratch / "crashes";

        const auto end = crashInChild (c.fault, folder, scratch / "second", c.consent);
        EXPECT_FALSE (end.exitedWithSuccess);
        EXPECT_FALSE ((scratch / "second").exists()) << "a second install must change nothing";

        const auto report = readOnlyReport (folder);
        juce::StringArray expected { "schemaVersion", "product", "pluginVersion", "osName", "timestampMs", "reason", "stackTrace" };
        if (c.consent)
            expected.add ("machineFingerprint");
        EXPECT_EQ (keysOf (report), expected);

        EXPECT_EQ ((int) report["schemaVersion"], 1);
        EXPECT_EQ (report["product"].toString(), "Gantrook");
        EXPECT_EQ (report["pluginVersion"].toString(), "0.98.5");
        EXPECT_EQ (report["reason"].toString(), c.reason);
        // Without consent the key is absent, and a missing property reads as an empty string.
        EXPECT_EQ (report["machineFingerprint"].toString(), c.consent ? "sha256:0123" : "");
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.json").getFirst().getFileNameWithoutExtension(),
                   report["timestampMs"].toString());

        // Frames name their modules by file name alone: no folder of this machine leaves it.
        const auto stack = juce::StringArray::fromLines (report["stackTrace"].toString());
        // Without this check an empty stack would pass the loop below unexamined.
        EXPECT_GT (stack.size(), 0);
        for (const auto& line : stack)
        {
            EXPECT_FALSE (line.contains ("/")) << line;
            // A line has the form "3: mymodule: name + 0x1f", which yields "3" here and "1f" in
            // the next check. If a separator is missing, JUCE returns the whole line, which then
            // fails the digit test.
            EXPECT_TRUE (line.upToFirstOccurrenceOf (": ", false, false).containsOnly ("0123456789")) << line;
            EXPECT_TRUE (line.fromLastOccurrenceOf (" + 0x", false, false).containsOnly ("0123456789abcdef")) << line;
        }
        // The program's own functions are named in any build that keeps its symbol table, even
        // those it does not export (an optimised build exports next to nothing).
        EXPECT_TRUE (stack.joinIntoString ("\n").contains (executable)) << "the test executable's frames are there";
        EXPECT_TRUE (stack.joinIntoString ("\n").contains (c.faultingFunction)) << stack.joinIntoString ("\n");
    }
}

TEST (CrashReport, PathsAreReducedToTheirLastPart)
{
    // A path may start after "=", "(", "[" or a quote, and it ends at a space or closing bracket.
    // "C:\dir\" stays whole, as nothing follows its last separator. In the last entry /q/r, the
    // quote, the comma and /s/t count as one path, so only "t" is left of it.
    const juce::StringArray in { "3: mymodule: C:\\Users\\someone\\src\\notes.txt + 0x1f",
                                 "x=/home/a/b",
                                 "(\\\\server\\share\\f.txt)",
                                 "C:\\dir\\",
                                 "a/b stays: it does not start a path",
                                 "[/usr/lib/libc.so.6] 'd:/x/y' \"/q/r\",/s/t" }; // quotes and commas do not end a path
    const juce::StringArray out { "3: mymodule: notes.txt + 0x1f",
                                  "x=b",
                                  "(f.txt)",
                                  "C:\\dir\\",
                                  "a/b stays: it does not start a path",
                                  "[libc.so.6] 'y' \"t" };
    EXPECT_EQ (CrashReporter::redactPaths (in).joinIntoString ("\n"), out.joinIntoString ("\n"));
}

TEST (CrashReport, PruneKeepsTheYoungestTwentyAndNothingYoungerThanThirtyDays)
{
    constexpr int64_t day = 86'400'000LL;
    constexpr int64_t now = 1'800'000'000'000LL;

    struct Case
    {
        const char* what;
        int count;
        int oldOnes;  // the oldest reports, older than 30 days
        int deleted;
    };
    // A report goes only if it is both outside the youngest 20 and older than 30 days. In the
    // first case indices 20 to 24 are outside, but 20 and 21 are young, so 3 are deleted. In the
    // last case all 15 are old, yet all are among the youngest 20.
    const Case cases[] { { "25 reports, 3 old among the 5 oldest", 25, 3, 3 },
                         { "25 reports, all young", 25, 0, 0 },
                         { "15 reports, all old", 15, 15, 0 } };

    for (const auto& c : cases)
    {
        ScratchFolder scratch;
        for (int i = 0; i < c.count; ++i)
        {
            const bool old = i >= c.count - c.oldOnes;
            // A higher index is always older: young reports lie one second apart, old ones 40 days
            // back and one millisecond apart. No two names collide, so the number of files equals
            // the count of the case.
            const auto time = now - (old ? 40 * day + i : (int64_t) i * 1000);
            scratch.path().getChildFile (juce::String (time) + ".json").create();
        }
        EXPECT_EQ (pruneCrashReports (scratch.path(), now), c.deleted) << c.what;
        EXPECT_EQ (scratch.path().getNumberOfChildFiles (juce::File::findFiles), c.count - c.deleted) << c.what;
    }
}

TEST (CrashReport, AReportNamedOtherwiseIsAgedByItsWriteTime)
{
    constexpr int64_t day = 86'400'000LL;
    const auto now = juce::Time::currentTimeMillis();
    ScratchFolder scratch;
    // These twenty take up all the places that are kept regardless of age, so the report added
    // next is judged by its age alone.
    for (int i = 0; i < 20; ++i)
        scratch.path().getChildFile (juce::String (now - i) + ".json").create();

    const auto named = scratch / "abc.json";
    named.create();
    timeval times[2] {};
    // utimes takes seconds, hence the division by 1000. It has to follow create(), which would
    // otherwise leave the present as the write time and make the report too young to delete.
    times[0].tv_sec = times[1].tv_sec = (time_t) ((now - 40 * day) / 1000);
    ASSERT_EQ (::utimes (named.getFullPathName().toRawUTF8(), times), 0);

    EXPECT_EQ (pruneCrashReports (scratch.path(), now), 1);
    EXPECT_FALSE (named.exists());
}

TEST (CrashReport, FingerprintIsStableAndHashed)
{
    const auto fingerprint = machineFingerprint();
    EXPECT_EQ (fingerprint, machineFingerprint());
    EXPECT_TRUE (fingerprint.startsWith ("sha256:"));
    // "sha256:" has 7 characters and the digest 64 hex digits. The length matters because the
    // check below would also accept an empty remainder.
    EXPECT_EQ (fingerprint.length(), 7 + 64);
    EXPECT_TRUE (fingerprint.substring (7).containsOnly ("0123456789abcdef"));
}
