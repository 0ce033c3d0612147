#pragma once

// What only tests may reach in the editor: its regions and schedule, the answers of its dialogs
// and what its detach watchdog does. A shipped build has no setting, file or variable that
// reaches any of these.

#include <ui/editor/EditorDialogs.h>
#include <ui/editor/PluginEditor.h>

namespace gantrook::rewrite
{
struct EditorTestSeams
{
    using ConfirmInTest = std::function<void (const editor::ConfirmRequest&, editor::EditorDialogs::Answer)>;
    using ChooseInTest = std::function<void (const editor::FileRequest&, editor::EditorDialogs::Chosen)>;

    /** Questions go to the function instead of a message box; it answers now or later. */
    static void answerConfirmations (editor::EditorDialogs& dialogs, ConfirmInTest answer) { dialogs.confirmInTest = std::move (answer); }
    /** File choosers go to the function instead of a dialog; it answers now or later. */
    static void answerFileChoosers (editor::EditorDialogs& dialogs, ChooseInTest answer) { dialogs.chooseInTest = std::move (answer); }

    static editor::EditorDialogs& dialogs (PluginEditor& e) { return e.dialogs; }

    /** Replaces what the detach watchdog does when the detach never returns, until destroyed. */
    class StuckDetachAction
    {
    public:
        explicit StuckDetachAction (std::function<void()> action) : saved (PluginEditor::detachStuckAction())
        {
            PluginEditor::detachStuckAction() = std::move (action);
        }
        ~StuckDetachAction() { PluginEditor::detachStuckAction() = std::move (saved); }

    private:
        std::function<void()> saved;
    };

    /** As if the renderer had never been attached: no reveal is scheduled. */
    static void forgetRevealSchedule (PluginEditor& e) { e.splash = {}; }

    static juce::Component& root (PluginEditor& e) { return e.root; }
    static shell::LoadingOverlay& loadingOverlay (PluginEditor& e) { return e.loadingOverlay; }
    static shell::HeaderRegion& header (PluginEditor& e) { return e.header; }
    static shell::FooterRegion& footer (PluginEditor& e) { return e.footer; }
    static shell::SessionStartBody& startScreen (PluginEditor& e) { return e.startScreen; }
    static shell::TrackRoleBody& trackRole (PluginEditor& e) { return e.trackRole; }
    static widgets::GKSegmented& roleSwitch (PluginEditor& e) { return e.roleSwitch; }
    static shell::FirstRunOverlay& firstRun (PluginEditor& e) { return e.firstRun; }
    static shell::PairPopover& pairPopover (PluginEditor& e) { return e.pairPopover; }
    static shell::PeerSyncPopover& peerSync (PluginEditor& e) { return e.peerSync; }
    static shell::CellInspect& inspector (PluginEditor& e) { return e.inspector; }
    static shell::ToastStack& toasts (PluginEditor& e) { return e.toasts; }
    static shell::DigestPanel& digestPanel (PluginEditor& e) { return e.digestPanel; }
    static shell::DiagnosticsDrawer& diagnosticsDrawer (PluginEditor& e) { return e.diagnosticsDrawer; }
    static shell::ChatPopup& chatPopup (PluginEditor& e) { return e.chatPopup; }
    static shell::SettingsDialog& settingsDialog (PluginEditor& e) { return e.settingsDialog; }
    static shell::CloudSyncPopover& cloudPopover (PluginEditor& e) { return e.cloudPopover; }
    static bool isSettingsOpen (const PluginEditor& e) { return e.settingsOpen; }
    static const juce::ComponentBoundsConstrainer& constrainer (PluginEditor& e) { return e.constrainer; }
    static int viewChoice (const PluginEditor& e) { return e.viewChoice; }
    static bool isSettleWaitActive (const PluginEditor& e) { return e.settleWait.isActive(); }
    static int tourStep (const PluginEditor& e) { return e.tourStep; }
    static int installedHookCount (const PluginEditor& e) { return e.hooks.installedCount(); }
    static shell::ActiveBody& activeBody (PluginEditor& e) { return e.activeBody; }
    static int bodyView (const PluginEditor& e) { return e.bodyView; }
    static bool sessionEnded (const PluginEditor& e) { return e.sessionEnded; }
    static const UiScriptChannel& scriptChannel (const PluginEditor& e) { return e.scriptChannel; }
    static void feedPlaylist (PluginEditor& e, juce::uint32 now) { e.feedPlaylist (now); }
    static juce::String runScriptVerb (PluginEditor& e, const juce::String& command) { return e.scriptVerbs.run (parseUiScriptCommand (command)); }
};
} // namespace gantrook::rewrite
