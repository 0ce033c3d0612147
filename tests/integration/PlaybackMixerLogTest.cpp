// The mixer's warnings reach the diagnostics log, each kind as often as its rule says. The
// log is per process, so the test runs its body again in a fresh process whose settings
// folder is a scratch folder.
#include <MixerFixture.h>
#include <FreshProcess.h>
#include <ScratchFolder.h>

#include <regex>

using namespace gantrook::rewrite::engine;
using namespace testing_support;

namespace
{
// Returns the text after the time and its two spaces, so "... 9:05:07  MIXER: x" gives "MIXER: x".
// Lines without such a time are skipped, and file order is kept.
std::vector<std::string> logMessages (const juce::File& log)
{
    juce::StringArray lines;
    log.readLines (lines);
    std::vector<std::string> messages;
    static const std::regex line (R"(.* \d{1,2}:\d{2}:\d{2}  (.*))");
    for (const auto& text : lines)
    {
        std::smatch match;
        const auto s = text.toStdString();
        if (std::regex_match (s, match, line))
            messages.push_back (match[1]);
    }
    return messages;
}

// One frame with the transport stopped: the audio is of no interest, only that the reader has
// passed through the mixer once.
void renderOnce (PlaybackMixer& mixer)
{
    juce::AudioBuffer<float> block (2, 1);
    mixer.renderBlock (block, 0.0, false);
}

// Each scope builds its own lane, so a once-per-mixer rule starts afresh, and brings its condition
// about more than once to show whether the warning repeats. The order of the scopes is the order
// of the messages the test expects.
void logEveryKindOfWarningTwice()
{
    {
        SCOPED_TRACE ("out-of-range spans: once per mixer");
        ScriptedMixer lane (2, DecodeBudget::processWideCap, 3);
        // 61441 ticks is one more than 64 beats of 960. The second bake finds two such chunks, yet
        // only the first bake's "rejected 1" may be logged.
        lane.put (ScriptedPayload::chunk (laneKey (0, 61441, 3), 0.5f, 1));
        lane.put (ScriptedPayload::chunk (laneKey (0, 384, 3), 0.5f, 1));
        lane.bakeAndGet();
        lane.put (ScriptedPayload::chunk (laneKey (100000, 161441, 3), 0.5f, 1));
        lane.bakeAndGet();
    }
    {
        SCOPED_TRACE ("islands: once per chunk");
        ScriptedMixer lane;
        // Neighbours lie 7691 - 10 = 7681 ticks apart, one more than 8 beats (7680), so all three
        // chunks are islands. Baking at another tempo must not report them again.
        for (int i = 0; i < 3; ++i)
            lane.put (ScriptedPayload::chunk (laneKey (i * 7691, i * 7691 + 10), 0.5f, 1));
        lane.bakeAndGet();
        lane.bakeAndGet (110.0);
    }
    {
        SCOPED_TRACE ("span clamp: once per mixer");
        ScriptedMixer lane;
        ASSERT_TRUE (lane.mixer->setLane (8000.0, 1, 0, 0));
        lane.put (ScriptedPayload::chunk (laneKey (0, 384), 0.5f, 1));
        // 86400 beats * 960 = 82944000 ticks, which at 120 BPM and 8 kHz is 345600000 samples,
        // exactly the cap; the expected message counts one more.
        lane.put (ScriptedPayload::chunk (laneKey (82943616, 82944000), 0.5f, 1)); // ends on the 12-hour mark
        lane.bakeAndGet();
        lane.bakeAndGet();
    }
    {
        SCOPED_TRACE ("decode deferral: once per mixer");
        ScriptedMixer lane;
        // Room for 9600 stereo float frames, 76800 bytes, which is one decoded chunk of 10
        // packets; the other two are deferred.
        lane.mixer->decodeCacheCap = 9600 * 2 * 4;
        for (int i = 0; i < 3; ++i)
            lane.put (ScriptedPayload::chunk (laneKey (i * 1000, i * 1000 + 384), 0.5f + 0.1f * (float) i, 10));
        lane.bakeAndGet();
        lane.bakeAndGet (121.0);
    }
    {
        SCOPED_TRACE ("stalled reader: once per stall");
        ScriptedMixer lane;
        lane.put (ScriptedPayload::chunk (laneKey (0, 384), 0.5f, 1));
        for (int stall = 0; stall < 2; ++stall)
        {
            // On the new mixer the first bake has nothing to retire and the next four retire one
            // buffer each, which fills the cap of 4. Each bake changes the tempo, so there is
            // something new to publish.
            for (int i = 0; i < 5; ++i)
                lane.mixer->bake (120.0 + i);
            EXPECT_FALSE (lane.mixer->bake (120.0));
            EXPECT_FALSE (lane.mixer->bake (120.0));
            // The reader moves on, which ends the stall and lets the next round log its own
            // warning.
            renderOnce (*lane.mixer);
        }
    }
}
} // namespace

TEST (PlaybackMixerLog, EachWarningIsLoggedAsOftenAsItsRuleSays)
{
    // The child process takes this branch and returns, so it doesn't launch another; the parent
    // goes on to read the log the child wrote.
    if (isFreshProcess())
    {
        logEveryKindOfWarningTwice();
        return;
    }

    ScratchFolder scratch;
    const auto settings = scratch / "settings";
    const auto outcome = runCurrentTestInFreshProcess ({ { "VANTROPE_SETTINGS_DIR", settings.getFullPathName().toStdString() },
                                                         { "GANTROOK_SETTINGS_DIR", std::nullopt } },
                                                       scratch / "fresh-process.txt");
    ASSERT_TRUE (outcome.passed) << outcome.report;

    const auto stalled = "MIXER: retired-buffer cap (4) full - publish dropped; reader stalled, bake will retry";
    // Compares the whole list, so a repeated, missing, reordered or additional message fails. The
    // stall text stands twice, once for each stall, although each stall refuses several bakes.
    EXPECT_EQ (logMessages (settings.getChildFile ("diagnostics.log")),
               (std::vector<std::string> {
                   "MIXER: rejected 1 chunk(s) with an out-of-range tick span peer=1 stream=3 (forged or oversized chunk ticks?)",
                   "MIXER: ISLAND chunk (candidate misanchor) peer=1 stream=0 ticks=0..10 (nearest neighbour > 8 beats away)",
                   "MIXER: ISLAND chunk (candidate misanchor) peer=1 stream=0 ticks=7691..7701 (nearest neighbour > 8 beats away)",
                   "MIXER: ISLAND chunk (candidate misanchor) peer=1 stream=0 ticks=15382..15392 (nearest neighbour > 8 beats away)",
                   "MIXER: session span 345600001 samples exceeds cap 345600000 - clamping (forged or oversized chunk ticks?)",
                   "MIXER: on-demand decode budget (76800 bytes) reached - 2 chunk(s) deferred to a second decode this bake peer=1",
                   stalled,
                   stalled,
               }));
}
