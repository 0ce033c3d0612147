#pragma once

#include "ExportFlow.h"
#include "FlowPorts.h"

#include <processor/plugin/PluginProcessor.h>
#include <ui/settings_tabs/SettingsDialog.h>

#include <optional>

namespace gantrook::rewrite::editor
{
/** The Cache tab's flows on the project's cache: reset into the trash folder, undo and emptying
    the trash (CacheReset.cpp); where the cache lives, whether that folder works, and choosing
    another (CacheFolder.cpp); and the tab's figures (CacheUsage.cpp).

    The long file work (moving the cache root, a reset, an undo) runs as the processor's cache
    jobs on its worker: the message thread never waits for it, the tab shows how far it has come
    on every status tick, and the outcome arrives through cacheJobFinished. A job the processor
    refuses because another one holds the cache starts nothing and says so. Message thread only. */
class CacheFlows
{
public:
    CacheFlows (PluginProcessor& processor, shell::SettingsDialog& dialog, FlowPorts& ports, const ExportFlow& exports);
    ~CacheFlows();

    // Reset, undo and the trash.
    void confirmCacheReset();
    void undoCacheReset();
    void confirmEmptyTrash();

    // The cache folder.
    void refreshCacheFolderHealth();
    /** Once per time the folder stopped working: a sticky warning that opens the settings. */
    void reportCacheFolderUnavailable();
    void changeCacheFolder();
    void useDefaultCacheFolder();
    void openCacheFolder();

    /** The lane table, usage bar, budget, export coverage and recovery row. */
    void refreshCacheUsage();

    /** The processor's hooks: a cache job ended; the folder's health changed. */
    void cacheJobFinished (const PluginProcessor::CacheJobOutcome& outcome);
    void cacheHealthChanged();
    /** A status tick: the running job's progress on the tab. */
    void refreshJobProgress();

    /** The colour a peer slot's lane is drawn in (0..11); slot - 1 until the editor sets it. */
    std::function<int (int slot)> laneColourOf;

    bool isCacheResetConfirmOpen() const noexcept { return cacheResetConfirmOpen; }
    /** The job this editor started and waits for, if any. */
    std::optional<PluginProcessor::CacheJob> pendingJob() const;
    const juce::String& getCacheFolderError() const noexcept { return cacheFolderError; }

private:
    struct Pending
    {
        PluginProcessor::CacheJob job;
        juce::File target;       // a root move's folder
        bool toDefault = false;  // a root move to the default folder
    };

    void runReset();
    void applyCacheFolder (const juce::File& folder, bool toDefault);
    void resetFinished (const PluginProcessor::CacheJobOutcome& outcome);
    void undoFinished (const PluginProcessor::CacheJobOutcome& outcome);
    void moveFinished (const PluginProcessor::CacheJobOutcome& outcome, bool toDefault);
    void showRecovery();
    bool pending (PluginProcessor::CacheJob job) const noexcept { return running.has_value() && running->job == job; }

    PluginProcessor& processor;
    shell::SettingsDialog& dialog;
    FlowPorts& ports;
    const ExportFlow& exports;
    bool cacheResetConfirmOpen = false;
    juce::String cacheFolderError;
    std::optional<Pending> running;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CacheFlows)
    JUCE_DECLARE_NON_COPYABLE (CacheFlows)
};

} // namespace gantrook::rewrite::editor
