/*
 * Turns tempo values and the record of who holds tempo authority into the text, selector rows and
 * warning toasts the user reads. tempoPanelState gathers the panel's content from one set of facts
 * by calling the choice, step and support-note functions, which can also be called alone. Nothing
 * is remembered between calls, so a result is only as current as the facts passed in. Positions
 * are ticks, 960 to a beat.
 */
#include "TempoTexts.h"

#include <ui/widgets/GKToast.h>

#include <algorithm>
#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int ticksPerBeat = 960;
constexpr int ticksPerBar = 4 * ticksPerBeat;
constexpr int shownSteps = 6;

/** " · " between the parts of a line. */
juce::String dot() { return juce::String::fromUTF8 (" \xc2\xb7 "); }

juce::String peerChoiceText (const engine::TempoAuthority::NamedPeer& peer)
{
    return "Peer" + dot() + (peer.second.isNotEmpty() ? peer.second : "Peer " + juce::String (peer.first));
}

std::int64_t playheadTick (double beats)
{
    const auto ticks = beats * ticksPerBeat;
    // 2.5 beats become tick 2400. A position that is not finite or lies before the start counts as
    // tick 0.
    if (! std::isfinite (ticks) || ticks <= 0.0)
        return 0;
    // The limit is applied while the value is still a double, because converting one too large for
    // the integer type is undefined.
    return (std::int64_t) std::min (std::round (ticks), (double) engine::TempoMap::maxTick);
}
} // namespace

juce::String formatCentiBpm (std::int64_t centiBpm)
{
    // The magnitude in unsigned arithmetic, so that the most negative value has one too.
    const auto magnitude = centiBpm < 0 ? 0 - (std::uint64_t) centiBpm : (std::uint64_t) centiBpm;
    auto text = juce::String (centiBpm < 0 ? "-" : "") + juce::String (magnitude / 100);
    const auto hundredths = (int) (magnitude % 100);

    if (hundredths == 0)
        return text;
    // 12050 leaves 50 and gives "120.5"; 12005 leaves 5, which needs the padding zero to read
    // "120.05".
    if (hundredths % 10 == 0)
        return text + "." + juce::String (hundredths / 10);
    return text + "." + juce::String (hundredths).paddedLeft ('0', 2);
}

juce::String formatBpmShort (double bpm)
{
    if (! std::isfinite (bpm))
        return "-";

    const auto whole = std::round (bpm);
    // The tiny extra term lets a difference of 0.05 pass despite binary rounding, so 120.05 reads
    // "120", while 120.06 goes on to "120.1".
    if (std::abs (bpm - whole) < 0.05 + 1.0e-9)
        return juce::String ((juce::int64) whole);
    return juce::String (bpm, 1);
}

std::int64_t centiBpmOf (double bpm)
{
    // NaN would slip through both range comparisons, hence the separate test. An accepted tempo
    // gives at least 100 (97.254 gives 9725), so it cannot be mistaken for the 0 that means none.
    if (! std::isfinite (bpm) || bpm < 1.0 || bpm > 1000.0)
        return 0;
    return std::llround (bpm * 100.0);
}

TempoAuthorityChoices tempoAuthorityChoices (const engine::TempoAuthority& authority,
                                             const std::vector<engine::TempoAuthority::NamedPeer>& peers)
{
    TempoAuthorityChoices choices;
    choices.texts.add ("Host-default" + dot() + "per-section merge");
    choices.texts.add ("This instance");
    for (const auto& peer : peers)
        choices.texts.add (peerChoiceText (peer));

    if (authority.kind == engine::TempoAuthority::namedHolder)
    {
        // Peer 0 in the record stands for this instance, whose row is the second.
        if (authority.peer == 0)
        {
            choices.selected = 1;
            return choices;
        }

        const auto listed = std::find_if (peers.begin(), peers.end(), [&authority] (const auto& peer) { return peer.first == authority.peer; });
        if (listed != peers.end() && authority.peer > 0)
        {
            // Two fixed rows come before the peers, so the second listed peer is row 3.
            choices.selected = (int) (listed - peers.begin()) + 2;
            return choices;
        }

        choices.texts.add (authority.holderName.isNotEmpty() ? authority.holderName + " (not connected)"
                                                             : juce::String ("An instance not connected here"));
        choices.selected = choices.texts.size() - 1;
    }
    else if (authority.kind == engine::TempoAuthority::maxKind)
    {
        choices.texts.add ("Shared transfer (negotiated)");
        choices.selected = choices.texts.size() - 1;
    }

    return choices;
}

juce::StringArray tempoStepLines (const engine::TempoMap& map)
{
    juce::StringArray lines;
    const auto& points = map.entries();
    // The division drops the remainder: tick 3840 is beat 5, and a point inside a beat takes that
    // beat's number.
    for (size_t i = 0; i < std::min (points.size(), (size_t) shownSteps); ++i)
        lines.add ("Beat " + juce::String (points[i].tick / ticksPerBeat + 1) + dot() + formatBpmShort (points[i].bpm) + " BPM");

    if (points.size() > (size_t) shownSteps)
        lines.add ("+" + juce::String ((int) points.size() - shownSteps) + " more");
    return lines;
}

juce::String tempoSupportNote (const juce::String& hostDescription, bool hostIsReaper)
{
    if (hostIsReaper)
        return "Not supported yet: REAPER's native API could take tempo changes, but no plugin API this build uses exposes "
               "a tempo write. Vantrope warns on mismatch instead.";

    const auto host = hostDescription.isEmpty() || hostDescription == "Unknown" ? juce::String ("this host") : hostDescription;
    return "Not supported by " + host + ": no plugin API exposes a tempo write here. Vantrope warns on mismatch instead.";
}

settings_tabs::SyncTab::TempoState tempoPanelState (const TempoPanelFacts& facts)
{
    settings_tabs::SyncTab::TempoState state;
    const auto choices = tempoAuthorityChoices (facts.authority, facts.peers);
    state.authorityChoices = choices.texts;
    state.authorityIndex = choices.selected;
    state.authorityEditable = facts.isHub;

    const auto& points = facts.effective.entries();
    // The tempo at the playhead is looked up only when the map has a point to answer from.
    if (points.empty())
        state.statusText = "No session tempo captured yet.";
    else
    {
        state.statusText = formatBpmShort (facts.effective.bpmAt (playheadTick (facts.playheadBeats))) + " BPM at the playhead";
        if (points.size() >= 2)
            state.statusText << dot() << (int) points.size() << " tempo steps in the session map";
    }

    state.mapLines = tempoStepLines (facts.effective);
    state.applyHint = tempoSupportNote (facts.hostDescription, facts.hostIsReaper);
    state.applyToDaw = facts.authority.autoApply;
    // The lines above come from the session's map, but clearing concerns this instance's own, so
    // steps can be listed while there is nothing to clear.
    state.clearEnabled = facts.ownMapHasPoints;
    return state;
}

ToastStack::Request capturedTempoToast (std::int64_t tick, int sessionBpm)
{
    ToastStack::Request request;
    request.kind = widgets::GKToast::warning;
    request.title = "Tempo mismatch";
    // Bars are counted as four beats, 3840 ticks: tick 7680 is bar 3, and a negative tick names
    // bar 1.
    request.body = "Session tempo near bar " + juce::String (1 + std::max<std::int64_t> (tick, 0) / ticksPerBar) + " is "
                 + juce::String (sessionBpm) + " BPM. Set your project to match. Captured audio is never time-stretched.";
    return request;
}

ToastStack::Request liveTempoToast (std::int64_t ownCentiBpm, const juce::String& peerName, std::int64_t peerCentiBpm)
{
    ToastStack::Request request;
    request.kind = widgets::GKToast::warning;
    request.title = "Tempo mismatch";
    // Hundredths keep close tempi apart: 12000 and 12004 read 120 and 120.04, where the short
    // format would print 120 for both.
    request.body = "You are at " + formatCentiBpm (ownCentiBpm) + " BPM, " + peerName + " is at " + formatCentiBpm (peerCentiBpm)
                 + ". Lanes will not line up until you match tempos.";
    return request;
}

} // namespace gantrook::rewrite::shell
