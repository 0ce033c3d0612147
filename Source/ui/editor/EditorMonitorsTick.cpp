// The periodic monitors on the status tick: once a second the editor reads what the engine
// counts, lets the monitors decide what is news, and shows it; the what's-new card comes and
// goes with them.
#include "PluginEditor.h"

#include "DigestLines.h"
#include "EditorGeometry.h"

#include <base/DiagnosticsLog.h>
#include <base/SettingsStore.h>
#include <engine/playback/PeerSlots.h>
#include <ui/shell/BuildInfo.h>

namespace gantrook::rewrite
{
namespace
{
constexpr juce::uint32 monitorPeriodMs = 1000;
// The inset exceeds the width by 12, which leaves a gap on the right: with the body's right edge
// at 1000 the card spans 668 to 988.
constexpr int digestCardWidth = 320, digestCardRightInset = 332, digestCardTopInset = 36;
constexpr float beatsPerBar = 4.0f;
constexpr int noLaneKey = 6;

// Slots count from 1 and the table from 0, so slot 1 fills entry 0; a slot without a record keeps
// its default entry.
editor::DigestSlotTable digestSlotsOf (const PluginProcessor& processor, const engine::PeerSlots& slots)
{
    editor::DigestSlotTable table;
    for (int slot = 1; slot <= (int) table.size(); ++slot)
        if (const auto record = slots.get (slot))
            table[(size_t) slot - 1] = { true, processor.peerSlotName (slot), record->store.chunkCount() > 0 };
    return table;
}
} // namespace

void PluginEditor::installDigestCard()
{
    digestPanel.onClose = [this] { closeDigestCard(); };
    digestPanel.onLineClicked = [this] (const shell::digest::DigestLine& line) {
        activeBody.playlist().revealRange (line.peerSlot, line.startBeat, line.endBeat);
    };
    footer.setOnUpdates ([this] { openDigestFromFooter(); });
    // A chat line pinned to a bar shows that bar on the writer's main lane; a line without a
    // writer's lane (no lane has key 6) only scrolls there.
    chatPopup.onRevealBar = [this] (int bar, int peerIndex) {
        // Bars become beats at four to the bar: bar 3 reveals beats 12 to 16.
        activeBody.playlist().revealRange (peerIndex < 0 ? noLaneKey : peerIndex, (float) bar * beatsPerBar, (float) (bar + 1) * beatsPerBar);
    };
}

// Collects the inputs of one run. Slot i + 1 of the transport snapshot matches entry i of the
// owner's links and of both peer arrays. The same live flag goes to the build check and the
// digest, so the two agree on who is there within a run.
editor::MonitorReadings PluginEditor::readMonitors()
{
    editor::MonitorReadings readings;
    const auto& transport = processor.getTransportSnapshot();
    readings.offlineCaptures = processor.offlineRendersThatChangedCaptures();
    readings.codecReady = transport.codecReady.load();
    readings.notPersisted = transport.diskWritesFailed.load() + transport.diskWritesDropped.load();
    readings.persisted = transport.diskWritesDone.load();
    readings.ownVersion = shell::productVersion();

    const auto owner = processor.sessionOwnerPeerLinks();
    for (size_t i = 0; i < readings.peers.size(); ++i)
    {
        const auto live = transport.slotEntry ((int) i + 1)->isLive();
        const auto& link = owner[i];
        readings.peers[i] = { live, link.live, link.recordUnderstood, link.unreadableRecords, link.appVersion };
        readings.peersLive[i] = live;
    }

    readings.settingsSaved = settingsSaveSucceeded();
    readings.settingsSaveDetail = settingsSaveMessage();
    readings.digestSignature = digestSignature (processor.whatsNewDigest());
    return readings;
}

// Reads, decides, stores the new state, then shows. Storing comes before the notices are acted on,
// so whatever they set off already finds this run's memory and not the previous one.
void PluginEditor::runMonitors (juce::uint32 now)
{
    if (! monitorGate.pass (now, monitorPeriodMs))
        return;

    const auto readings = readMonitors();
    refreshSettingsSaveHealth (readings.settingsSaved, readings.settingsSaveDetail);
    auto step = editor::runMonitors (monitors, readings);
    monitors = std::move (step.state);

    for (const auto& toast : step.notices.toasts)
    {
        shell::ToastStack::Request request;
        request.kind = toast.kind;
        request.title = toast.title;
        request.body = toast.body;
        request.sticky = toast.sticky;
        // Label and callback are set together; a label on a toast that does not open the settings
        // is dropped here.
        if (toast.opensSettings)
        {
            request.actionLabel = toast.actionLabel;
            request.onAction = [this] { setSettingsOpen (true); };
        }
        pushToast (request);
    }

    // The footer has no place for the build notice yet; the log keeps it meanwhile.
    if (step.notices.buildNoticeText)
        logDiagnostic ("EDITOR: build notice \"" + *step.notices.buildNoticeText + "\"");

    moveDigestCard (step.notices.digest);
}

// Carries out one move. An offer switches the footer on without touching the card; show and
// refresh share the same lines and bounds and differ in whether the card is brought in or just
// given new bounds.
void PluginEditor::moveDigestCard (editor::DigestMove move)
{
    using editor::DigestMove;
    if (move == DigestMove::none)
        return;

    if (move == DigestMove::offerInFooter)
    {
        footer.setUpdatesAvailable (true);
        return;
    }

    if (move == DigestMove::hide)
    {
        digestPanel.hide();
        return;
    }

    const auto slots = digestSlotsOf (processor, processor.getPeerSlots());
    // The lines go in before the target is computed, so that preferredHeight is asked with the new
    // content in place.
    digestPanel.setLines (editor::buildDigestLines (processor.whatsNewDigest(),
                                                    [&slots] (int slot) { return editor::digestLabelOf (slots, slot); }));

    // Over the top right of the session body, where the playlist lies.
    const auto body = editor::layoutEditor (root.getWidth(), root.getHeight()).body;
    const juce::Rectangle<int> target (body.getRight() - digestCardRightInset, body.getY() + digestCardTopInset, digestCardWidth,
                                       digestPanel.preferredHeight());
    if (move == DigestMove::show)
        digestPanel.showAt (target);
    else
        digestPanel.setBounds (target);
}

void PluginEditor::closeDigestCard()
{
    // With material still unseen, the next monitor run would find a signature and, the card being
    // dismissed, switch the footer's offer on again.
    processor.markAllSeen();
    monitors = editor::digestClosed (monitors);
    digestPanel.hide();
    footer.setUpdatesAvailable (false);
    repaint();
}

void PluginEditor::openDigestFromFooter()
{
    // The offer goes out even when nothing turns out to be unseen. Otherwise the signature is
    // recorded before the card moves, so the next monitor run takes it as already shown.
    footer.setUpdatesAvailable (false);
    if (editor::digestOpenedFromFooter (monitors, digestSignature (processor.whatsNewDigest())))
        moveDigestCard (editor::DigestMove::show);
}

} // namespace gantrook::rewrite
