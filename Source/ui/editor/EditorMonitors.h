#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace gantrook::rewrite::editor
{
/** What the monitors read of the engine on one run. */
struct MonitorReadings
{
    struct PeerBuild
    {
        bool live = false;          // this instance's transport sees the peer
        bool liveAtOwner = false;   // the instance that carries the network sees it too
        bool recordUnderstood = false;
        uint64_t unreadableRecords = 0;
        juce::String version;       // as the peer reported it
    };

    uint64_t offlineCaptures = 0; // offline renders that stored new takes
    bool codecReady = true;
    uint64_t notPersisted = 0;    // takes that failed to reach the disk or were shed
    uint64_t persisted = 0;       // takes written to the disk
    juce::String ownVersion;
    std::array<PeerBuild, 5> peers {}; // slots 1..5
    bool settingsSaved = true;
    juce::String settingsSaveDetail;
    std::array<bool, 5> peersLive {}; // for the digest, slots 1..5
    juce::String digestSignature;     // of what is unseen now
};

/** What the monitors have already told the user, kept as long as the editor. A new editor starts
    with nothing told, so a lasting outage is told again when a window opens. */
struct MonitorState
{
    bool captureAlertShown = false;
    bool diskAlertShown = false;
    uint64_t notPersistedSeen = 0;
    uint64_t persistedAtAlert = 0;
    uint64_t offlineCapturesSeen = 0;
    bool buildMismatch = false;
    bool buildIncompatible = false;
    bool lastSaveOk = true;
    bool digestDirty = true;
    std::array<bool, 5> digestPeerLive {};
    juce::String digestShownSignature; // empty while the card is hidden
    bool digestDismissed = false;
};

/** A toast the monitors ask for. */
struct MonitorToast
{
    int kind = 0; // as the toast stack counts kinds: 1 success, 3 warning
    juce::String title, body, actionLabel;
    bool sticky = false;
    bool opensSettings = false; // the action opens the settings dialog
};

/** What the card does after a run. */
enum class DigestMove
{
    none,
    hide,          // nothing is unseen any more
    refresh,       // the card stays and takes the new entries
    show,          // the card comes in with the entries
    offerInFooter, // the user closed the card: the footer offers it instead
};

struct MonitorNotices
{
    std::vector<MonitorToast> toasts;            // in the order they are pushed
    std::optional<juce::String> buildNoticeText; // set when the footer's build notice changes
    DigestMove digest = DigestMove::none;
};

struct MonitorStep
{
    MonitorState state;
    MonitorNotices notices;
};

/** The periodic monitors of the editor on one run: what they read and what they told before in,
    what they tell now and remember out. Each speaks only when its condition changes. */
MonitorStep runMonitors (MonitorState state, const MonitorReadings& readings);

/** The user closed the card: everything on it counts as seen (the processor marks it) and the
    card never comes in by itself again in this editor; the footer offers new material instead. */
MonitorState digestClosed (MonitorState state);

/** The footer's what's-new button: the card comes in with what is unseen now, when anything is;
    true when it should show. */
bool digestOpenedFromFooter (MonitorState& state, const juce::String& signatureNow);

/** The takes that must reach the disk after a failure before a new failure is told again. */
inline constexpr uint64_t diskRecoveryWrites = 4;
/** Refused records of a peer that was never understood before its build counts as incompatible. */
inline constexpr uint64_t incompatibleAfterRefusals = 20;

} // namespace gantrook::rewrite::editor
