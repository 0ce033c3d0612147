// The shipped standalone program as a musician meets it, driven only through its UI script
// channel: on a display and a JACK server of its own, it opens on the start screen, works solo
// and captures what plays into chunk files, ends the session and resumes a remembered session of
// another project, whose cached audio it brings along. One run walks the whole script.
#include "StandaloneRig.h"
#include "RestingScreenshot.h"

#include <OpusToneChunks.h>
#include <ToneChunkFiles.h>

#include <engine/cache/ChunkCacheFile.h>
#include <engine/cache/ChunkDiskStore.h>
#include <engine/cache/ProjectCacheFolders.h>
#include <engine/chunks/WireProtocol.h>

namespace
{
using namespace standalone_rig;
using namespace gantrook::rewrite;

juce::MemoryBlock cacheFileImage (const engine::Chunk& chunk)
{
    const auto record = engine::WireProtocol::encodeChunk (chunk);
    const auto header = engine::ChunkCacheFile::headerFor (record.getData(), record.getSize());
    juce::MemoryBlock image (header.data(), header.size());
    image.append (record.getData(), record.getSize());
    return image;
}

class StandaloneScriptTest : public StandaloneProgramTest
{
protected:
    /** Sends one command and waits for its reply. */
    juce::String send (const juce::String& command)
    {
        driver.write (command);
        if (! waitFor ([&] { return driver.answered(); }))
            ADD_FAILURE() << "no reply to " << command << logOf (diagnostics) << logOf (programLog);
        return driver.lastReply (command);
    }

    /** Keeps polling a query until its reply holds the text. */
    bool replyContains (const juce::String& command, const juce::String& text)
    {
        return waitFor ([&] { return send (command).contains (text); });
    }

    /** The X screen as the user sees it once it has come to rest (the splash faded, toasts slid
        in), kept in the folder VANTROPE_SHOTS_DIR names, else in scratch. */
    void screenshot (const juce::String& name)
    {
        const auto shots = juce::SystemStats::getEnvironmentVariable ("VANTROPE_SHOTS_DIR", {});
        const auto folder = shots.isNotEmpty() && juce::File::isAbsolutePath (shots) ? juce::File (shots) : scratch.path();
        folder.createDirectory();
        // A shot is for the eye, the replies carry the assertions: one taken while something still
        // moves is kept, and noted, rather than failing the run.
        const auto shot = folder.getChildFile (name);
        shot.deleteFile();
        if (! writeRestingXScreenshot (display->name(), shot, 400ms, 5s))
            RecordProperty (name.toStdString(), "taken before the screen came to rest");
        EXPECT_TRUE (shot.existsAsFile()) << "the display could not be read for " << name;
    }

    /** A remembered session of another project, with a few chunks of a 660 Hz tone in its cache. */
    void rememberAnotherProject()
    {
        const auto own = engine::ownCacheFolder (settingsFolder.getChildFile ("cache").getChildFile (otherProject));
        ASSERT_TRUE (own.createDirectory());
        for (const auto& chunk : testing_support::opusToneChunks (0, 4000, 4, 660.0, 0.25))
        {
            const auto image = cacheFileImage (chunk);
            const auto file = engine::ChunkDiskStore::takePath (own, chunk.key, 0);
            ASSERT_TRUE (file.replaceWithData (image.getData(), image.getSize()));
            seededFiles.add (file.getFileName());
        }

        auto* sessions = new juce::DynamicObject();
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("sessionId", "copper-valley-owl");
        entry->setProperty ("label", "Demo night");
        entry->setProperty ("lastOpenedMs", juce::Time::currentTimeMillis() - 86400000);
        entry->setProperty ("projectId", otherProject);
        entry->setProperty ("cachedBytes", 4 * 40000);
        entry->setProperty ("inCloud", false);
        entry->setProperty ("peers", juce::Array<juce::var> { "Ann Lee" });
        sessions->setProperty ("version", 1);
        sessions->setProperty ("sessions", juce::Array<juce::var> { juce::var (entry) });
        ASSERT_TRUE (settingsFolder.getChildFile ("Vantrope.recentsessions.json").replaceWithText (juce::JSON::toString (juce::var (sessions))));
    }

    /** This project's cache folder: the one that is not the remembered project's. */
    juce::File thisProject() const
    {
        for (const auto& folder : settingsFolder.getChildFile ("cache").findChildFiles (juce::File::findDirectories, false))
            if (folder.getFileName() != otherProject)
                return folder;
        return {};
    }

    const juce::File settingsFolder = scratch / "settings";
    const juce::File diagnostics = settingsFolder.getChildFile ("diagnostics.log");
    const juce::File scriptFolder = scratch / "script";
    const juce::String otherProject = juce::Uuid().toDashedString().toLowerCase();
    juce::StringArray seededFiles;
    ScriptDriver driver { scriptFolder };
};

TEST_F (StandaloneScriptTest, WorksSoloEndsTheSessionAndResumesARememberedOneThroughTheScriptChannel)
{
    ASSERT_TRUE (scriptFolder.createDirectory());
    ::chmod (scriptFolder.getFullPathName().toRawUTF8(), 0700);
    markFirstRunTourSeen (settingsFolder);
    rememberAnotherProject();
    if (HasFatalFailure())
        return;

    start (juce::File (VANTROPE_STANDALONE), { { "VANTROPE_SIM_TRANSPORT", "440" },
                                               { "VANTROPE_SETTINGS_DIR", settingsFolder.getFullPathName().toStdString() },
                                               { "VANTROPE_UI_SCRIPT_DIR", scriptFolder.getFullPathName().toStdString() } });
    if (HasFatalFailure())
        return;

    // The start screen, once the splash has given way.
    EXPECT_EQ (send ("shell-state"), "ok state=empty body=start lanes=0 live=0 ended=0 sessions=0");
    ASSERT_TRUE (waitFor ([&] { return diagnostics.loadFileAsString().contains ("EDITOR: splash revealed root"); })) << logOf (diagnostics);
    EXPECT_EQ (send ("toasts"), "ok none");
    screenshot ("editor-start-screen.png");

    // Work solo: the solo playlist shows and the tone is cut into chunk files.
    EXPECT_EQ (send ("work-solo"), "ok");
    EXPECT_EQ (send ("shell-state"), "ok state=empty body=soloplaylist lanes=0 live=0 ended=0 sessions=1");
    EXPECT_EQ (send ("toasts"), "ok Working solo");
    juce::String problems;
    const auto toneChunks = [&] {
        problems.clear();
        return testing_support::toneChunkFiles (engine::ownCacheFolder (thisProject()), problems);
    };
    ASSERT_TRUE (waitFor ([&] { return toneChunks() >= 2; })) << problems << logOf (diagnostics);
    EXPECT_TRUE (send ("peer-audio").startsWith ("ok chunks | encoded="));
    screenshot ("editor-solo-playlist.png");

    // End the session: reported, as a session ran; the capture stops.
    EXPECT_EQ (send ("end-session"), "ok");
    EXPECT_TRUE (send ("toasts").contains ("Session ended"));
    EXPECT_EQ (send ("shell-state"), "ok state=empty body=soloplaylist lanes=0 live=0 ended=1 sessions=1");

    // Back to the sessions, and resume the remembered one of another project: its cached audio
    // is copied into this project.
    EXPECT_EQ (send ("sessions-open"), "ok");
    EXPECT_TRUE (send ("shell-state").contains ("body=start"));
    EXPECT_TRUE (send ("recent-sessions").contains ("copper-valley-owl"));
    EXPECT_EQ (send ("resume-session copper-valley-owl"), "ok");
    ASSERT_TRUE (replyContains ("toasts", "Session cache cloned")) << logOf (diagnostics);
    screenshot ("editor-resumed.png");
    for (const auto& name : seededFiles)
        EXPECT_TRUE (engine::ownCacheFolder (thisProject()).getChildFile (name).existsAsFile()) << name;
    EXPECT_TRUE (send ("recent-sessions").startsWith ("ok copper-valley-owl")) << "the resumed session is the newest";
    EXPECT_EQ (send ("no-such-verb"), "err unknown-verb");

    quitsCleanly();
    const auto log = diagnostics.loadFileAsString();
    EXPECT_TRUE (log.contains ("EDITOR: UI script channel active in " + scriptFolder.getFullPathName())) << logOf (diagnostics);
    EXPECT_FALSE (log.contains ("UI script channel refused"));
}
} // namespace
