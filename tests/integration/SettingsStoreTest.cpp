/*
 * Exercises the settings store against real files, locks and processes. The file tests start from
 * a known state on disk, edit through a store, save or reload, then parse the file again with
 * valuesOnDisk, so a store's own memory cannot hide what was written. Edits are pending until a
 * save, which takes a lock file beside the settings file, merges the edits into what the file
 * holds at that moment and writes the result. The process tests run their own body a second time
 * in a new process: the child branch does the saving while the parent sets up the environment and
 * checks the file afterwards.
 */
#include <base/EnvSettings.h>
#include <base/SettingsKeys.h>
#include <base/SettingsStore.h>
#include <platform/FileLock.h>

#include <FreshProcess.h>
#include <ScratchFolder.h>

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace gantrook::rewrite;

namespace
{
// Comes with a successful save, so it is a notice and not an error: lastSaveSucceeded() is true
// while lastSaveMessage() holds this text.
const juce::String rewrittenMessage ("The settings file was unreadable and has been rewritten.");

// The length is passed along, so text with zero bytes in it reaches the file whole. A failed
// ASSERT leaves this helper but not the test that called it.
void writeText (const juce::File& file, const std::string& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
}

// Parses the file afresh without going through a store. A file that cannot be loaded gives empty
// values and no failure, while one that loads but does not parse fails the test and shows its
// text. EXPECT is used because ASSERT cannot return from a function that has a result.
SettingsValues valuesOnDisk (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};
    auto values = parseSettingsDocument (bytes.getData(), bytes.getSize());
    EXPECT_TRUE (values.has_value()) << file.loadFileAsString();
    return values.value_or (SettingsValues {});
}

std::string propertiesXml (const SettingsValues& values) { return settingsDocument (values); }
} // namespace

TEST (SettingsStoreFile, SaveMergesThisStoresEditsIntoTheFileAsItIsNow)
{
    ScratchFolder scratch;
    const auto file = scratch / "Vantrope.settings";
    SettingsStore mine (file);
    // Two stores on one file stand in for two running programs. Both are made before the file
    // exists, so neither starts out knowing the other's key.
    SettingsStore theirs (file);

    mine.setValue ("b", "mine");
    theirs.setValue ("a", "theirs");
    ASSERT_TRUE (theirs.save());

    EXPECT_EQ (mine.getValue ("a"), ""); // reads never touch the disk
    // The save reads { a: theirs } from the file, lays the pending b over it and writes both. The
    // store then adopts the merged result, which is why getValue ("a") changes from empty to
    // "theirs" without a reload.
    ASSERT_TRUE (mine.save());
    EXPECT_EQ (valuesOnDisk (file), (SettingsValues { { "a", "theirs" }, { "b", "mine" } }));
    EXPECT_EQ (mine.getValue ("a"), "theirs");
    EXPECT_TRUE (mine.lastSaveSucceeded());
    EXPECT_EQ (mine.lastSaveMessage(), "");
    // With nothing to write the answer is still true: the result says that no edit is left
    // unsaved, not that a write took place.
    EXPECT_TRUE (mine.saveIfNeeded()); // nothing pending any more
}

TEST (SettingsStoreFile, PendingRemovalHidesTheKeyAndTheSaveDeletesIt)
{
    ScratchFolder scratch;
    const auto file = scratch / "Vantrope.settings";
    writeText (file, propertiesXml ({ { "gone", "1" }, { "kept", "2" } }));

    SettingsStore store (file);
    EXPECT_TRUE (store.containsKey ("gone"));
    // A removal is a pending edit like any other. Reads honour it at once, so the default 9 comes
    // back instead of the stored 1, while the file keeps the key until the save.
    store.removeValue ("gone");
    EXPECT_FALSE (store.containsKey ("gone"));
    EXPECT_EQ (store.getIntValue ("gone", 9), 9);
    EXPECT_EQ (valuesOnDisk (file).count ("gone"), 1u);

    ASSERT_TRUE (store.saveIfNeeded());
    EXPECT_EQ (valuesOnDisk (file), (SettingsValues { { "kept", "2" } }));
    EXPECT_FALSE (store.containsKey ("gone"));
}

TEST (SettingsStoreFile, ReloadAdoptsTheFileWhilePendingEditsGoOnOverriding)
{
    ScratchFolder scratch;
    const auto file = scratch / "Vantrope.settings";
    SettingsStore store (file);
    // A missing file counts as a good, empty one. That sets it apart from a file that exists but
    // cannot be parsed, for which reload() returns false.
    EXPECT_TRUE (store.reload()); // missing file
    store.setValue ("mine", "pending");

    // The file now disagrees with the pending edit on "mine" and brings a new key. After the
    // reload "other" comes from the file, but "mine" still reads "pending", because edits are laid
    // over whatever was loaded.
    writeText (file, propertiesXml ({ { "mine", "on disk" }, { "other", "x" } }));
    EXPECT_TRUE (store.reload());
    EXPECT_EQ (store.getValue ("mine"), "pending");
    EXPECT_EQ (store.getValue ("other"), "x");

    // A failed parse must not empty the store: "other" still reads "x" from the reload before it.
    writeText (file, "<PROPERTIES><broken");
    EXPECT_FALSE (store.reload());
    EXPECT_EQ (store.getValue ("other"), "x"); // the last good values stay
}

TEST (SettingsStoreFile, UnreadableFileGivesDefaultsAndIsRewrittenBySave)
{
    // Each content has to be refused as a whole. The damaged XML carries a legible themeId of 3,
    // yet the test expects the default 8, so nothing is salvaged from a broken file. The document
    // type case has the right root element, so checking the root's name would not be enough to
    // refuse it. The binary case gives its length of 8, since a string built from the literal
    // alone would end at the first zero byte, after five characters.
    const std::pair<const char*, std::string> cases[] = {
        { "damaged XML", "<PROPERTIES><VALUE name=\"themeId\" val=\"3\"" },
        { "another document", "<html><body/></html>" },
        { "a document type", "<!DOCTYPE PROPERTIES [<!ENTITY a \"&&a;\">]><PROPERTIES><VALUE name=\"x\" val=\"&a;\"/></PROPERTIES>" },
        { "binary", std::string ("PROP\x01\x00\x00\x00", 8) },
    };
    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE (name);
        ScratchFolder scratch;
        const auto file = scratch / "Vantrope.settings";
        writeText (file, content);

        SettingsStore store (file);
        EXPECT_FALSE (store.containsKey ("themeId"));
        EXPECT_EQ (readSetting (store, settings::themeId), 8);

        writeSetting (store, settings::streamerMode, true);
        // Nothing of the unreadable content is merged, so the file ends up with just the one edit.
        // The save counts as a success and the message tells that the old content was replaced.
        ASSERT_TRUE (store.saveIfNeeded());
        EXPECT_TRUE (store.lastSaveSucceeded());
        EXPECT_EQ (store.lastSaveMessage(), rewrittenMessage);
        EXPECT_EQ (valuesOnDisk (file), (SettingsValues { { "streamerMode", "1" } }));

        // This save finds the readable file left by the one before, so the notice is cleared and
        // does not stick to later saves.
        store.setValue ("next", "1");
        ASSERT_TRUE (store.save());
        EXPECT_EQ (store.lastSaveMessage(), "");
    }
}

TEST (SettingsStoreFile, APipeInPlaceOfTheFileIsUnreadableAndNeverWaitedOn)
{
    ScratchFolder scratch;
    const auto file = scratch / "Vantrope.settings";
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. A store that opened it that way would hang the test instead of failing it.
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);

    SettingsStore store (file);
    EXPECT_FALSE (store.reload());
    store.setValue ("k", "v");
    // The save puts a regular file where the pipe was, which lets valuesOnDisk read the values
    // back.
    ASSERT_TRUE (store.save());
    EXPECT_EQ (store.lastSaveMessage(), rewrittenMessage);
    EXPECT_EQ (valuesOnDisk (file), (SettingsValues { { "k", "v" } }));
}

TEST (SettingsStoreFile, SaveThatCannotWriteReportsThePathAndKeepsTheEdits)
{
    ScratchFolder scratch;
    struct Case
    {
        const char* name;
        juce::File file;
        juce::File blocker; // a file or folder that makes the write impossible
        bool blockerIsFolder;
    };
    // The two cases fail at different stages. In the first the folder exists, so a temporary file
    // can be written beside the target but cannot take the place of a folder. In the second the
    // parent folder cannot be made, as a file has its name, so there is no place for a temporary
    // file and the search for leftovers is skipped.
    const Case cases[] = {
        { "a folder at the settings path", scratch / "a/Vantrope.settings", scratch / "a/Vantrope.settings", true },
        { "a file where the folder should be", scratch / "b/Vantrope.settings", scratch / "b", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.blockerIsFolder ? c.blocker.createDirectory().wasOk() : c.blocker.create().wasOk());

        SettingsStore store (c.file);
        store.setValue ("k", "v");
        // A failed save keeps the edit pending and readable, so nothing the user changed is lost
        // while the path is blocked.
        EXPECT_FALSE (store.save());
        EXPECT_FALSE (store.lastSaveSucceeded());
        EXPECT_EQ (store.lastSaveMessage(), "Could not write " + c.file.getFullPathName());
        EXPECT_EQ (store.getValue ("k"), "v");
        if (c.blockerIsFolder) // the temporary file written beside it is gone again
            for (const auto& entry : c.file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false))
                EXPECT_FALSE (entry.getFileName().contains (".tmp-")) << entry.getFileName();

        // Every later save retries the edits; once the path is free one succeeds.
        EXPECT_FALSE (store.saveIfNeeded());
        // Works for the folder and the file alike. The next saveIfNeeded() succeeds without a new
        // setValue(), which shows that the edit was still pending.
        ASSERT_TRUE (c.blocker.deleteRecursively());
        EXPECT_TRUE (store.saveIfNeeded());
        EXPECT_TRUE (store.lastSaveSucceeded());
        EXPECT_EQ (store.lastSaveMessage(), "");
        EXPECT_EQ (valuesOnDisk (c.file), (SettingsValues { { "k", "v" } }));
    }
    // An empty File has no path, so the save fails and the message ends right after its fixed
    // words.
    SettingsStore nowhere { juce::File() };
    nowhere.setValue ("k", "v");
    EXPECT_FALSE (nowhere.save());
    EXPECT_EQ (nowhere.lastSaveMessage(), "Could not write ");
}

TEST (SettingsStoreFile, WrittenForTheOwnerOnlyWithNothingLeftBeside)
{
    ScratchFolder scratch;
    // Neither folder exists yet, so the save has to create both levels.
    const auto file = scratch / "deep/er/Vantrope.settings";
    SettingsStore store (file);
    store.setValue ("usageMetricsSalt", "not for other users");
    ASSERT_TRUE (store.save());

    struct stat status {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &status), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ (status.st_mode & 0777, 0600u);

    juce::StringArray names;
    for (const auto& entry : file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add (entry.getFileName());
    // Folder listings come in no fixed order. The case-sensitive sort puts "." before "V",
    // matching the order in which the expected names are added. The lock file is the one companion
    // allowed to stay; a leftover temporary file would make the lists differ.
    names.sort (false);
    juce::StringArray expected;
    expected.add ("." + store.lockName() + ".lock");
    expected.add ("Vantrope.settings");
    EXPECT_EQ (names, expected);
}

TEST (SettingsStoreFile, TheFrameworksPropertiesFileAndTheStoreReadEachOthersFiles)
{
    ScratchFolder scratch;
    juce::PropertiesFile::Options options;
    // A negative delay turns off JUCE's timed autosave, so the explicit save() below decides when
    // the file is written.
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;

    // The store is gone before JUCE opens the file. The name contains markup characters, so it
    // survives only if both sides agree on the escaping.
    const auto ours = scratch / "ours.settings";
    {
        SettingsStore store (ours);
        store.setValue ("displayName", "Ann <b>&</b>");
        store.setValue ("uiScale", 1.25);
        ASSERT_TRUE (store.save());
    }
    juce::PropertiesFile framework (ours, options);
    EXPECT_TRUE (framework.isValidFile());
    EXPECT_EQ (framework.getValue ("displayName"), "Ann <b>&</b>");
    EXPECT_DOUBLE_EQ (framework.getDoubleValue ("uiScale"), 1.25);

    const auto theirs = scratch / "theirs.settings";
    {
        juce::PropertiesFile written (theirs, options);
        written.setValue ("themeId", 3);
        written.setValue ("snippet", "<x a=\"1\"/>"); // kept by the framework as a child element
        ASSERT_TRUE (written.save());
    }
    // The store must accept both shapes JUCE writes, a value in an attribute and a value as a
    // child element, and turn the latter back into the same text.
    SettingsStore store (theirs);
    EXPECT_EQ (readSetting (store, settings::themeId), 3);
    EXPECT_EQ (store.getValue ("snippet"), "<x a=\"1\"/>");
}

TEST (SettingsStoreFile, LegacyFileIsCopiedOnceWithTheThemeReset)
{
    ScratchFolder scratch;
    const auto file = scratch / "Vantrope.settings";
    const auto legacy = scratch / "GantrookRewrite.settings";
    writeText (legacy, propertiesXml ({ { "themeId", "2" }, { "displayName", "Ann" }, { "cacheMaxMB", "900" } }));

    {
        // Only the new path is passed in; the legacy file is found by its own name in the same
        // folder. Its themeId of 2 is replaced by 8, while the other values are taken over
        // unchanged.
        const auto store = openSettingsStore (file);
        EXPECT_EQ (readSetting (*store, settings::themeId), 8);
        EXPECT_EQ (store->getValue ("displayName"), "Ann");
        EXPECT_EQ (readSetting (*store, settings::cacheMaxMB), 900);
    }
    // No save was called, so the copy must be on disk by the time the store is closed. The reset
    // theme is written out as a value too, not left to the default.
    EXPECT_EQ (valuesOnDisk (file), (SettingsValues { { "themeId", "8" }, { "displayName", "Ann" }, { "cacheMaxMB", "900" } }));
    EXPECT_TRUE (legacy.existsAsFile());

    // Once the new file exists the legacy one is never looked at again.
    {
        const auto store = openSettingsStore (file);
        // A value of 4 tells the outcomes apart: copying the legacy file again would bring back 8.
        writeSetting (*store, settings::themeId, 4);
        ASSERT_TRUE (store->saveIfNeeded());
    }
    EXPECT_EQ (readSetting (*openSettingsStore (file), settings::themeId), 4);
}

TEST (SettingsStoreFile, DestructorSavesWhatIsPending)
{
    ScratchFolder scratch;
    const auto file = scratch / "Vantrope.settings";
    {
        // No save is called here; leaving the scope is the only thing that can write the edit.
        SettingsStore store (file);
        store.setValue ("k", "v");
    }
    EXPECT_EQ (valuesOnDisk (file), (SettingsValues { { "k", "v" } }));
}

TEST (SettingsStoreFile, LockNameHashesTheFullPath)
{
    SettingsStore store (juce::File ("/a/Vantrope.settings"));
    // The hash is spelled out so that a change of the scheme fails here: programs that derive
    // different names for one file would not exclude each other. Each byte is added to 101 times
    // the sum so far, wrapping at 64 bits. The first two characters, "/a", give 47 * 101 + 97 =
    // 4844. An empty path runs no rounds, hence the name ending in 0.
    juce::uint64 hash = 0;
    for (const char c : std::string ("/a/Vantrope.settings"))
        hash = hash * 101 + static_cast<unsigned char> (c);
    EXPECT_EQ (store.lockName(), "vantrope-settings-" + juce::String::toHexString (static_cast<juce::int64> (hash)));
    // The case of the path counts, so these two files get separate locks.
    EXPECT_NE (store.lockName(), SettingsStore (juce::File ("/a/vantrope.settings")).lockName());
    EXPECT_EQ (SettingsStore (juce::File()).lockName(), "vantrope-settings-0");
}

// The holder may be another process in the middle of writing its own keys: a save without the
// lock would write over them.
TEST (SettingsStoreFile, AHolderThatKeepsTheLockPostponesTheSaveWithTheEditsKept)
{
    ScratchFolder scratch;
    const auto file = scratch / "Vantrope.settings";
    SettingsStore store (file);
    store.setValue ("k", "v");
    {
        // The test takes the very lock file the store uses, and holds it until the end of this
        // block.
        const platform::ExclusiveFileLock stuck (file.getSiblingFile ("." + store.lockName() + ".lock"), 0);
        ASSERT_TRUE (stuck.isLocked());
        // Written after the store was opened, so the store does not know this key. Had the save
        // below gone ahead, the file would also hold "k".
        writeText (file, propertiesXml ({ { "other", "written-by-the-holder" } }));

        EXPECT_FALSE (store.save());
        EXPECT_FALSE (store.lastSaveSucceeded());
        EXPECT_EQ (store.lastSaveMessage(), SettingsStore::settingsFileBusyMessage);
        EXPECT_EQ (valuesOnDisk (file), (SettingsValues { { "other", "written-by-the-holder" } }));
        EXPECT_EQ (store.getValue ("k"), "v") << "the edit stays in effect while it waits";
    }

    // The retry merges into the holder's content, so both keys end up in the file.
    EXPECT_TRUE (store.saveIfNeeded()) << "the kept edit is saved once the lock is free";
    EXPECT_TRUE (store.lastSaveSucceeded());
    EXPECT_EQ (store.lastSaveMessage(), "");
    EXPECT_EQ (valuesOnDisk (file), (SettingsValues { { "k", "v" }, { "other", "written-by-the-holder" } }));
}

TEST (SettingsFileLock, HoldersExcludeEachOtherEvenInOneProcess)
{
    ScratchFolder scratch;
    const auto lockFile = scratch / ".lock";
    {
        const platform::ExclusiveFileLock first (lockFile, 0);
        ASSERT_TRUE (first.isLocked());
        // Both objects live in one process. POSIX record locks belong to the process and would let
        // the second one in, so the lock has to tell its holders apart by other means.
        const platform::ExclusiveFileLock second (lockFile, 20);
        EXPECT_FALSE (second.isLocked());
        EXPECT_TRUE (second.wasHeldElsewhere());
    }
    const platform::ExclusiveFileLock afterRelease (lockFile, 0);
    EXPECT_TRUE (afterRelease.isLocked());
    EXPECT_FALSE (afterRelease.wasHeldElsewhere());

    // wasHeldElsewhere() separates a busy lock, where trying again may help, from a lock file that
    // cannot be created. The missing folder is not made by the lock.
    const platform::ExclusiveFileLock unreachable (scratch / "missing-folder/.lock", 0);
    EXPECT_FALSE (unreachable.isLocked());
    EXPECT_FALSE (unreachable.wasHeldElsewhere()) << "no holder: the lock file cannot be made";
}

TEST (SettingsFileLocation, OverrideFolderElseTheMakersFolder)
{
    EXPECT_EQ (settingsFileIn (juce::File ("/o"), juce::File ("/home/u/.config/Halvecrest")), juce::File ("/o/Vantrope.settings"));
    EXPECT_EQ (settingsFileIn ({}, juce::File ("/home/u/.config/Halvecrest")),
               juce::File ("/home/u/.config/Halvecrest/Vantrope.settings"));
    // With neither folder known the result is an empty File, the kind of path for which the save
    // in the blocked-path test above fails.
    EXPECT_EQ (settingsFileIn ({}, {}), juce::File());
}

namespace
{
// The XDG folders point into the scratch folder too, so a child that ignored the override would
// write there, where the test can notice it, and not into the real configuration of whoever runs
// the tests.
ScopedEnvironment::Assignments settingsEnvironment (const ScratchFolder& scratch, const juce::File& settingsFolder)
{
    return { { "VANTROPE_SETTINGS_DIR", settingsFolder.getFullPathName().toStdString() },
             { "GANTROOK_SETTINGS_DIR", std::nullopt },
             { "XDG_CONFIG_HOME", (scratch / "xdg-config").getFullPathName().toStdString() },
             { "XDG_DATA_HOME", (scratch / "xdg-data").getFullPathName().toStdString() } };
}

juce::File settingsFolderFromEnvironment()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("VANTROPE_SETTINGS_DIR", {}));
}
} // namespace

TEST (AppSettingsProcess, OverrideFolderIsCreatedAndHoldsTheModulesFile)
{
    // The child process enters this branch and returns; the parent skips it and starts the child.
    // appSettings() hands out one object per process, so a new process gives one that no earlier
    // test has used.
    if (isFreshProcess())
    {
        const auto folder = settingsFolderFromEnvironment();
        EXPECT_EQ (settingsFilePath(), folder.getChildFile ("Vantrope.settings"));
        EXPECT_TRUE (folder.isDirectory());
        EXPECT_EQ (&appSettings(), &appSettings());

        // The parent finds 2000 in the file, not 5000: the value is brought into range on its way
        // to the store.
        writeSetting (appSettings(), settings::cacheMaxMB, 5000);
        EXPECT_TRUE (saveSettingsNow());
        EXPECT_TRUE (settingsSaveSucceeded());
        EXPECT_EQ (settingsSaveMessage(), "");
        return;
    }
    ScratchFolder scratch;
    const auto folder = scratch / "not/yet/there";
    const auto outcome = runCurrentTestInFreshProcess (settingsEnvironment (scratch, folder), scratch / "fresh-process.txt");
    ASSERT_TRUE (outcome.passed) << outcome.report;
    EXPECT_EQ (valuesOnDisk (folder.getChildFile ("Vantrope.settings")), (SettingsValues { { "cacheMaxMB", "2000" } }));
    // The override replaces the usual location completely, so not even an empty folder appears
    // there.
    EXPECT_FALSE ((scratch / "xdg-config").exists());
}

// Two processes, each with its own store on the same file, save different keys over and over at
// the same moments. The lock and the merge keep every key of both.
TEST (AppSettingsProcess, TwoProcessesSavingAtOnceKeepEachOthersKeys)
{
    constexpr int rounds = 40;
    if (isFreshProcess())
    {
        const auto folder = settingsFolderFromEnvironment();
        const auto child = juce::SystemStats::getEnvironmentVariable ("VANTROPE_SETTINGS_CHILD", {});
        // The store is opened before the ready file is made, so the time this takes does not pull
        // the two children's starts apart.
        auto& store = appSettings();
        ASSERT_TRUE (folder.getChildFile ("ready-" + child).create().wasOk());
        const auto go = folder.getChildFile ("go");
        for (int waited = 0; ! go.exists(); ++waited)
        {
            ASSERT_LT (waited, 60000) << "never told to go";
            juce::Thread::sleep (1);
        }
        for (int round = 0; round < rounds; ++round)
        {
            store.setValue ("child" + child + "-" + juce::String (round), round);
            ASSERT_TRUE (store.saveIfNeeded());
            // The message must stay empty in each round. A busy lock has to be waited out, and
            // finding the other child's file half written would show up as the rewritten notice.
            EXPECT_EQ (store.lastSaveMessage(), "");
        }
        return;
    }
    ScratchFolder scratch;
    const auto folder = scratch / "settings";
    std::vector<FreshProcess> children;
    for (const char* child : { "A", "B" })
    {
        auto environment = settingsEnvironment (scratch, folder);
        environment.push_back ({ "VANTROPE_SETTINGS_CHILD", child });
        children.push_back (startCurrentTestInFreshProcess (environment, scratch.path().getChildFile (juce::String ("child-") + child + ".txt")));
    }
    for (int waited = 0; ! (folder.getChildFile ("ready-A").exists() && folder.getChildFile ("ready-B").exists()); ++waited)
    {
        // Leaves the loop instead of asserting, so that "go" is still created and both children
        // are still finished below.
        if (waited > 60000)
            break;
        juce::Thread::sleep (1);
    }
    (void) folder.getChildFile ("go").create();
    for (const auto& child : children)
    {
        const auto outcome = finishFreshProcess (child);
        EXPECT_TRUE (outcome.passed) << outcome.report;
    }

    // Two children with 40 rounds each make 80 keys, from "childA-0" to "childB-39". The maps must
    // be equal, so a single key lost to an overlapping save fails the test.
    SettingsValues expected;
    for (const char* child : { "A", "B" })
        for (int round = 0; round < rounds; ++round)
            expected[juce::String ("child") + child + "-" + juce::String (round)] = juce::String (round);
    EXPECT_EQ (valuesOnDisk (folder.getChildFile ("Vantrope.settings")), expected);
}
