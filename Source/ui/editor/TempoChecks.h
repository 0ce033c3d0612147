#pragma once

#include "FlowPorts.h"

#include <processor/plugin/PluginProcessor.h>
#include <ui/settings_tabs/SettingsDialog.h>

#include <array>
#include <cstdint>
#include <functional>

namespace gantrook::rewrite::editor
{
/** Captured audio is never time-stretched, so lanes line up only when everyone captured at the
    session's tempo. The status timer runs both checks every 2000 ms, the captured one first: it
    marks each lane whose captured tempo parts from the session's effective tempo and warns once
    per session tempo; the live one compares the host's tempo with each live peer's and warns once
    per pair of tempi. The Display tab's tempo section is filled here too. Message thread only. */
class TempoChecks
{
public:
    TempoChecks (PluginProcessor& processor, shell::SettingsDialog& dialog, FlowPorts& ports);

    void checkCapturedTempoMismatch (bool settingsOpen);
    void checkLiveTempoMismatch();
    void refreshTempoPanel();

    /** Marks or clears the main lane of slot 0..5 (the lane id is the slot). */
    std::function<void (int lane, bool mismatch)> setLaneTempoMismatch;

private:
    struct LiveAlert
    {
        bool shown = false;
        std::int64_t own = 0, peer = 0;
    };

    void markLane (int lane, bool mismatch);

    PluginProcessor& processor;
    shell::SettingsDialog& dialog;
    FlowPorts& ports;
    bool tempoToastShown = false;
    int tempoToastBpm = 0;
    std::array<LiveAlert, 5> liveTempoAlerts;

    JUCE_DECLARE_NON_COPYABLE (TempoChecks)
};

} // namespace gantrook::rewrite::editor
