// The tempo texts: BPM figures, the authority selector's choices, the Display tab's tempo section
// and the two mismatch warnings.
#include "Utf8Text.h"

#include <ui/settings_tabs/TempoTexts.h>
#include <ui/widgets/GKToast.h>

#include <gtest/gtest.h>

#include <limits>

using namespace gantrook::rewrite::shell;
using gantrook::rewrite::engine::TempoAuthority;
using gantrook::rewrite::engine::TempoMap;

namespace
{
// Goes through TempoMap::set once per entry, in the order given, so a test states its steps as {
// tick, bpm } pairs.
TempoMap mapOf (std::initializer_list<TempoMap::Entry> entries)
{
    TempoMap map;
    for (const auto& entry : entries)
        map.set (entry.tick, entry.bpm);
    return map;
}

/** juce::String reads a plain literal as ASCII: the expected texts with "·" are read as UTF-8. */
using test_text::utf8;

// Converts line by line through utf8, because "·" takes two bytes in UTF-8 and a plain
// juce::String literal would not read them as one character.
juce::StringArray utf8Lines (std::initializer_list<const char*> lines)
{
    juce::StringArray result;
    for (const auto* line : lines)
        result.add (utf8 (line));
    return result;
}

// The kind is narrowed to uint8_t, so it has to stay within 0 to 255. Fields not set here, such as
// autoApply, keep their defaults.
TempoAuthority authorityOf (int kind, int peer, const juce::String& holder)
{
    TempoAuthority authority;
    authority.kind = (uint8_t) kind;
    authority.peer = peer;
    authority.holderName = holder;
    return authority;
}
} // namespace

TEST (TempoTexts, BpmFiguresAsTheyAreShown)
{
    // Values are hundredths of a BPM, and trailing zeros go: 12050 gives "120.5", but 12005 keeps
    // both decimals. The smallest int64 is here because its magnitude does not fit in an int64, so
    // a formatter cannot simply negate it.
    const std::vector<std::pair<std::int64_t, const char*>> centi {
        { 12000, "120" }, { 12050, "120.5" }, { 9725, "97.25" }, { 12005, "120.05" }, { 12010, "120.1" },
        { 0, "0" }, { 5, "0.05" }, { -12050, "-120.5" }, { 100000, "1000" },
        { std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08" },
    };
    for (const auto& [value, text] : centi)
        EXPECT_EQ (formatCentiBpm (value), text) << value;

    // One decimal at most, and none when it would be zero: 119.96 rounds up to "120". The pair
    // 120.05 and 120.06 pins where the text changes to "120.1". A value that is not finite shows a
    // dash.
    const std::vector<std::pair<double, const char*>> shortBpm {
        { 120.0, "120" }, { 120.04, "120" }, { 120.05, "120" }, { 119.96, "120" }, { 120.06, "120.1" },
        { 120.5, "120.5" }, { 97.26, "97.3" }, { 120.94, "120.9" }, { 0.0, "0" },
        { std::numeric_limits<double>::quiet_NaN(), "-" }, { std::numeric_limits<double>::infinity(), "-" },
    };
    for (const auto& [value, text] : shortBpm)
        EXPECT_EQ (formatBpmShort (value), text) << value;

    // What a peer or the host reports: unreported, absurd or not a number is no tempo at all.
    const std::vector<std::pair<double, std::int64_t>> reported {
        { 120.0, 12000 }, { 120.004, 12000 }, { 120.006, 12001 }, { 1.0, 100 }, { 1000.0, 100000 },
        { 0.0, 0 }, { 0.99, 0 }, { 1000.01, 0 }, { -120.0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 }, { std::numeric_limits<double>::infinity(), 0 },
    };
    // The accepted range is 1 to 1000 BPM with both ends included, and 0 stands for no tempo.
    // Inside it the value is rounded, not cut: 120.006 is 12000.6 hundredths and becomes 12001.
    for (const auto& [value, centiBpm] : reported)
        EXPECT_EQ (centiBpmOf (value), centiBpm) << value;
}

TEST (TempoTexts, TheAuthorityChoicesSelectWhatTheRecordHolds)
{
    // Peer 4 has an empty name, so its entry falls back to the number: "Peer · Peer 4".
    const std::vector<TempoAuthority::NamedPeer> twoPeers { { 2, "Bo" }, { 4, "" } };
    const auto listed = utf8Lines ({ "Host-default · per-section merge", "This instance", "Peer · Bo", "Peer · Peer 4" });

    struct Case
    {
        const char* what;
        TempoAuthority authority;
        std::vector<TempoAuthority::NamedPeer> peers;
        juce::StringArray texts;
        // An index into texts: 0 is the default, 1 this instance, then the peers in list order,
        // and last an extra entry if the record needs one.
        int selected;
    };
    // Copies the four regular entries and appends one more at index 4. The extra text is read as
    // ASCII, so it must not contain "·".
    const auto with = [&listed] (const char* extra) {
        auto texts = listed;
        texts.add (extra);
        return texts;
    };
    // The selection follows the position in the list, not the peer number: peer 4 is the second
    // peer, hence index 3. Its text also stays "Peer 4" although the record names the holder "Cy".
    // With kind 1, peer 0 means this instance, and a holder outside the list gets an extra entry
    // so that the selector can still show it.
    const std::vector<Case> cases {
        { "host default", {}, twoPeers, listed, 0 },
        { "no peers: the default and this host only", {}, {}, utf8Lines ({ "Host-default · per-section merge", "This instance" }), 0 },
        { "this instance holds it", authorityOf (1, 0, "Me"), twoPeers, listed, 1 },
        { "a listed peer holds it", authorityOf (1, 4, "Cy"), twoPeers, listed, 3 },
        { "a holder that left", authorityOf (1, 3, "Dee"), twoPeers, with ("Dee (not connected)"), 4 },
        { "a holder not found by name", authorityOf (1, -1, ""), twoPeers, with ("An instance not connected here"), 4 },
        { "a negotiated transfer", authorityOf (2, 0, ""), twoPeers, with ("Shared transfer (negotiated)"), 4 },
        { "an unknown kind counts as the default", authorityOf (7, 2, "Bo"), twoPeers, listed, 0 },
    };

    for (const auto& c : cases)
    {
        const auto choices = tempoAuthorityChoices (c.authority, c.peers);
        EXPECT_EQ (choices.texts, c.texts) << c.what;
        EXPECT_EQ (choices.selected, c.selected) << c.what;
    }
}

TEST (TempoTexts, TheTempoSectionSaysWhatTheSessionMapHolds)
{
    TempoPanelFacts facts;
    auto empty = tempoPanelState (facts);
    EXPECT_EQ (empty.statusText, "No session tempo captured yet.");
    EXPECT_TRUE (empty.mapLines.isEmpty());
    EXPECT_FALSE (empty.authorityEditable) << "only the Hub chooses";
    EXPECT_FALSE (empty.clearEnabled);
    EXPECT_EQ (empty.applyHint, "Not supported by this host: no plugin API exposes a tempo write here. Vantrope warns on mismatch instead.");

    // With a single step the status leaves out the step count, and the applyHint names the host
    // once a description is known.
    facts.effective = mapOf ({ { 0, 120.0 } });
    facts.isHub = true;
    facts.ownMapHasPoints = true;
    facts.authority.autoApply = true;
    facts.hostDescription = "Bitwig Studio";
    auto one = tempoPanelState (facts);
    EXPECT_EQ (one.statusText, "120 BPM at the playhead");
    EXPECT_EQ (one.mapLines, utf8Lines ({ "Beat 1 · 120 BPM" }));
    EXPECT_TRUE (one.authorityEditable);
    EXPECT_TRUE (one.clearEnabled);
    EXPECT_TRUE (one.applyToDaw);
    EXPECT_EQ (one.applyHint, "Not supported by Bitwig Studio: no plugin API exposes a tempo write here. Vantrope warns on mismatch instead.");

    // Nine steps: six lines and what is left; the playhead's tempo, far past the last step and before the first.
    for (int i = 1; i < 9; ++i)
        facts.effective.set (i * 3840, 100.0 + i * 2.5);
    // The playhead counts beats from 0 while the lines count from 1. At 960 ticks per beat, 5.0
    // beats is tick 4800, between the steps at 3840 and 7680, so the step shown as "Beat 5"
    // applies: 100 + 1 * 2.5 = 102.5 BPM.
    facts.playheadBeats = 5.0;
    facts.hostIsReaper = true;
    auto nine = tempoPanelState (facts);
    EXPECT_EQ (nine.statusText, utf8 ("102.5 BPM at the playhead · 9 tempo steps in the session map"));
    EXPECT_EQ (nine.mapLines, utf8Lines ({ "Beat 1 · 120 BPM", "Beat 5 · 102.5 BPM", "Beat 9 · 105 BPM", "Beat 13 · 107.5 BPM",
                                                    "Beat 17 · 110 BPM", "Beat 21 · 112.5 BPM", "+3 more" }));
    EXPECT_TRUE (nine.applyHint.startsWith ("Not supported yet: REAPER's native API"));

    // Neither value converts to a 32-bit tick, so the conversion must clamp first. The last step
    // then applies: 100 + 8 * 2.5 = 120 BPM.
    for (const auto beats : { 1.0e12, std::numeric_limits<double>::infinity() })
    {
        facts.playheadBeats = beats;
        EXPECT_EQ (tempoPanelState (facts).statusText, utf8 ("120 BPM at the playhead · 9 tempo steps in the session map")) << beats;
    }
    // A step on the largest 32-bit tick is reached only if the clamp stops exactly there. Its 96
    // BPM differs from the first and ninth steps, which are both 120. The map now has ten steps,
    // so only the start of the text is compared.
    facts.effective.set (2147483647, 96.0);
    facts.playheadBeats = 1.0e12;
    EXPECT_TRUE (tempoPanelState (facts).statusText.startsWith ("96 BPM at the playhead")) << "clamped to the last tick";
    facts.playheadBeats = -4.0;
    EXPECT_TRUE (tempoPanelState (facts).statusText.startsWith ("120 BPM")) << "before the start: the first step";
}

TEST (TempoTexts, TheWarningsNameTheBarAndBothTempi)
{
    // A bar is 3840 ticks and bars count from 1, so bar = tick / 3840 + 1 in whole numbers: tick
    // 3839 is still bar 1, 3840 opens bar 2, and 8 * 3840 + 5 lies in bar 9.
    const std::vector<std::tuple<std::int64_t, int, const char*>> captured {
        { 0, 124, "Session tempo near bar 1 is 124 BPM. Set your project to match. Captured audio is never time-stretched." },
        { 3839, 96, "Session tempo near bar 1 is 96 BPM. Set your project to match. Captured audio is never time-stretched." },
        { 3840, 96, "Session tempo near bar 2 is 96 BPM. Set your project to match. Captured audio is never time-stretched." },
        { 8 * 3840 + 5, 120, "Session tempo near bar 9 is 120 BPM. Set your project to match. Captured audio is never time-stretched." },
    };
    for (const auto& [tick, bpm, body] : captured)
    {
        const auto toast = capturedTempoToast (tick, bpm);
        EXPECT_EQ (toast.kind, gantrook::rewrite::widgets::GKToast::warning);
        EXPECT_EQ (toast.title, "Tempo mismatch");
        EXPECT_EQ (toast.body, body);
        EXPECT_FALSE (toast.sticky);
        EXPECT_TRUE (toast.actionLabel.isEmpty());
    }

    // Both tempi are in hundredths of a BPM, this instance's first and the named peer's last:
    // 12450 reads "124.5". Swapping them would tell the user the wrong side's tempo.
    const auto live = liveTempoToast (12000, "Bo", 12450);
    EXPECT_EQ (live.kind, gantrook::rewrite::widgets::GKToast::warning);
    EXPECT_EQ (live.title, "Tempo mismatch");
    EXPECT_EQ (live.body, "You are at 120 BPM, Bo is at 124.5. Lanes will not line up until you match tempos.");
}
