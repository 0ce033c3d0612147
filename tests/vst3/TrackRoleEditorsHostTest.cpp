// Three tracks of one project in one host, each with its editor open on a virtual display of the
// test's own: a Hub and a Contribute instance of the audio plug-in, the contributor fed a tone, and
// a Playback instance of the MIDI plug-in that has not chosen what to play. Its track-role screen lists the Hub's streams, chooses the
// one that holds the contributor's tone, and the track plays it.
#include "HostWindow.h"
#include "HubTracks.h"
#include "VirtualDisplay.h"

#include <ScratchFolder.h>
#include <WindowManagerAtoms.h>
#include <XScreenshot.h>

#include <processor/ProcessorSettings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace
{
using namespace hub_tracks;

// A host survives X errors: the framework asks a bare server for window-manager properties it
// does not have, and Xlib's default handler would end the process.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

/** A display for the rest of the process: the framework closes its connections when it shuts
    down after the test, and the server must still be there then. */
const VirtualDisplay& processDisplay()
{
    static const ScratchFolder scratch;
    static const VirtualDisplay display (scratch / "xvfb.log");
    return display;
}

/** What the display shows of the window at the root's top left, once it shows the interface. */
juce::Image shownInterface (Display* x, int width, int height)
{
    juce::Image shot;
    pumpMessagesUntil ([&] {
        shot = x_shot::grab (x, DefaultRootWindow (x), { 0, 0, width, height });
        return x_shot::showsEditorInterface (shot);
    }, std::chrono::seconds (60));
    return shot;
}

/** Writes a command for the editors of the process to read from their UI script folder; the
    file appears complete, as a driver must write it. */
void writeScriptCommand (const juce::File& folder, int number, const juce::String& command)
{
    const auto name = "cmd-" + juce::String (number) + ".txt";
    const auto partial = folder.getChildFile ("." + name);
    ASSERT_TRUE (partial.replaceWithData (command.toRawUTF8(), command.getNumBytesAsUTF8()));
    ASSERT_TRUE (partial.moveFileTo (folder.getChildFile (name)));
}

/** A track with its editor open in a window of its own, closed as a host closes it. */
struct TrackWithEditor
{
    Track track;
    HostWindow window;
    juce::AudioProcessorEditor* editor = nullptr;

    void openEditor()
    {
        editor = track.instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window.show (*editor);
    }

    ~TrackWithEditor()
    {
        if (editor != nullptr)
        {
            window.close (*editor);
            track.instance->editorBeingDeleted (editor);
            delete editor;
        }
        track.remove();
    }
};
} // namespace

TEST (TrackRoleEditorsHost, APlaybackEditorChoosesTheStreamHoldingTheContributorsToneAndItsTrackPlaysIt)
{
    const auto& display = processDisplay();
    ASSERT_FALSE (display.name().empty()) << "Xvfb did not start (scripts/setup.sh installs it)";
    setenv ("DISPLAY", display.name().c_str(), 1);
    announceWindowManagerAtoms();
    XSetErrorHandler (ignoreXError);
    gantrook::rewrite::setFirstRunTourSeen();

    juce::VST3PluginFormat format;
    TrackWithEditor hub, contributor, player;

    hub.track.instance = instanceOf (format, VANTROPE_AUDIO_BUNDLE);
    ASSERT_NE (hub.track.instance, nullptr);
    ASSERT_EQ (savedAttribute (*hub.track.instance, "instanceRole"), "0");

    contributor.track.instance = instanceOf (format, VANTROPE_AUDIO_BUNDLE);
    ASSERT_NE (contributor.track.instance, nullptr);
    SavedInstanceState contributing;
    contributing.instanceRole = role::contribute;
    contributing.sendContributeEnabled = true;
    contributing.sendStreamName = "Guitar";
    ASSERT_TRUE (restoreComponentState (*contributor.track.instance, contributing, gantrook::rewrite::DeliverableVariant::audio));

    player.track.instance = instanceOf (format, VANTROPE_MIDI_BUNDLE);
    ASSERT_NE (player.track.instance, nullptr);
    SavedInstanceState playing;
    playing.instanceRole = role::playback;
    ASSERT_TRUE (restoreComponentState (*player.track.instance, playing, gantrook::rewrite::DeliverableVariant::midi));
    ASSERT_EQ (savedAttribute (*player.track.instance, "recvPeerSlot"), "") << "nothing chosen to play yet";

    const std::unique_ptr<Display, decltype (&XCloseDisplay)> shown (XOpenDisplay (display.name().c_str()), XCloseDisplay);
    ASSERT_NE (shown, nullptr);

    // "Work solo" on the Hub's start screen, through the editor's UI script channel: the Hub
    // captures, and so do the tracks that follow it. The command is gone before the other editors
    // open, so only the Hub's runs it.
    const ScratchFolder scripts;
    const auto scriptFolder = scripts / "ui-script";
    ASSERT_TRUE (scriptFolder.createDirectory());
    ::chmod (scriptFolder.getFullPathName().toRawUTF8(), 0700);
    setenv ("VANTROPE_UI_SCRIPT_DIR", scriptFolder.getFullPathName().toRawUTF8(), 1);
    writeScriptCommand (scriptFolder, 1, "work-solo");
    hub.openEditor();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return scriptFolder.getChildFile ("ui-script.log").loadFileAsString().contains ("work-solo"); }));
    ASSERT_TRUE (scriptFolder.getChildFile ("cmd-1.txt").deleteFile());
    for (auto* track : { &contributor, &player })
    {
        track->openEditor();
        if (testing::Test::HasFatalFailure())
            return;
    }

    contributor.track.prepare();
    int stream = 0;
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        stream = savedAttribute (*contributor.track.instance, "sendStreamId").getIntValue();
        return stream > 0;
    })) << "the Hub grants the contributor a stream";
    contributor.track.play (0, 3 * chunkSamples + chunkSamples / 2, true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return hubChunksOfStream (stream) >= 3; }));

    // The Playback editor's refresh chooses the first of the Hub's streams with content: the
    // contributor's, as the Hub keeps it.
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        return savedAttribute (*player.track.instance, "recvPeerSlot") == "0"
               && savedAttribute (*player.track.instance, "recvStreamId").getIntValue() == stream;
    })) << "chosen: slot " << savedAttribute (*player.track.instance, "recvPeerSlot") << " stream "
        << savedAttribute (*player.track.instance, "recvStreamId");

    player.track.prepare();
    double amplitude = 0.0;
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        const auto output = player.track.play (0, 2 * chunkSamples, false);
        amplitude = toneAmplitude (output, chunkSamples / 4, chunkSamples);
        return amplitude > 0.35;
    })) << "amplitude " << amplitude;

    // The Playback editor lies in front: what the display shows of its track-role screen.
    pumpMessagesFor (std::chrono::milliseconds (600));
    x_shot::keep (shownInterface (shown.get(), player.editor->getWidth(), player.editor->getHeight()), "vst3-track-role-playback");
}
