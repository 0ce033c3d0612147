// Where the cache lives: its health on the Cache tab, the warning when it stops working, and the
// folder buttons. A move of the root runs as the processor's cache job.
#include "CacheFlows.h"

#include <base/DiagnosticsLog.h>
#include <engine/chunks/CacheRoot.h>
#include <platform/Folders.h>
#include <platform/MountTable.h>
#include <ui/widgets/GKToast.h>

namespace gantrook::rewrite::editor
{
namespace
{
juce::StringArray oneDriveFolders()
{
    juce::StringArray folders;
    for (const char* name : { "OneDrive", "OneDriveConsumer", "OneDriveCommercial" })
        folders.add (platform::environmentValue (name));
    return folders;
}
} // namespace

void CacheFlows::refreshCacheFolderHealth()
{
    // While a move runs, the folder line belongs to its progress text, which a health line would
    // overwrite. cacheJobFinished clears the pending job before moveFinished calls this, so the
    // closing refresh gets through.
    if (pending (PluginProcessor::CacheJob::moveRoot))
        return refreshJobProgress();

    const auto health = (int) processor.cacheHealth();
    const auto root = cacheRootFolder().getFullPathName();
    // Any health other than 0 skips the cloud check, and with it the reads of the environment and
    // the mount table.
    const bool cloudSynced = health == 0 && shell::isCloudSyncedFolder (root, oneDriveFolders(), platform::mountedFileSystems());
    const auto line = shell::cacheFolderLine (health, root, cloudSynced, cacheFolderError);
    dialog.setCacheFolder (root, line.note, line.warning ? 1 : 0);
    dialog.setDefaultFolderButtonVisible (shell::offersDefaultFolder (health, root, defaultCacheRoot().getFullPathName()));
}

void CacheFlows::reportCacheFolderUnavailable()
{
    // Taking the notice is what limits the toast: this can be called after every health change and
    // pushes nothing unless the processor has a notice to hand over.
    if (! processor.takeCacheWentBadNotice())
        return;
    auto toast = shell::cacheFolderUnavailableToast();
    // The button may be pressed after this object is gone, hence the weak reference that is
    // checked at that moment.
    toast.onAction = [self = juce::WeakReference<CacheFlows> (this)] {
        if (self != nullptr && self->ports.setSettingsOpen)
            self->ports.setSettingsOpen (true);
    };
    ports.pushToast (toast);
}

void CacheFlows::cacheHealthChanged()
{
    refreshCacheFolderHealth();
    reportCacheFolderUnavailable();
}

void CacheFlows::changeCacheFolder()
{
    const auto root = cacheRootFolder();
    ChooserRequest request;
    request.purpose = "cache folder";
    request.title = "Choose a folder for the Vantrope cache";
    request.start = root.isDirectory() ? root : juce::File();
    request.folders = true;
    // An empty File counts as no choice and leaves the cache where it is.
    ports.chooseFile (request, [self = juce::WeakReference<CacheFlows> (this)] (juce::File chosen) {
        if (self != nullptr && chosen != juce::File())
            self->applyCacheFolder (chosen, false);
    });
}

// The empty File stands for the default folder. The flag makes the pending record hold the real
// default path, and later picks the matching failure sentence.
void CacheFlows::useDefaultCacheFolder()
{
    applyCacheFolder ({}, true);
}

// The pending record is written only once the processor has accepted the move. Written earlier, a
// refused request would replace the record of a job still running, and that job's outcome would no
// longer be matched in cacheJobFinished.
void CacheFlows::applyCacheFolder (const juce::File& folder, bool toDefault)
{
    if (! processor.applyCacheFolder (folder))
    {
        ports.pushToast (shell::cacheBusyToast ("Cache folder not changed"));
        return;
    }
    running = Pending { PluginProcessor::CacheJob::moveRoot, toDefault ? defaultCacheRoot() : folder, toDefault };
    refreshJobProgress();
}

void CacheFlows::moveFinished (const PluginProcessor::CacheJobOutcome& outcome, bool toDefault)
{
    // Set or cleared before the refresh below, which reads it to word the folder line.
    cacheFolderError = outcome.ok ? juce::String()
                                  : juce::String (toDefault ? "Can't write to the default folder either."
                                                            : "Can't write to that folder. Cache unchanged.");
    // After a move to the default folder the health is checked again whether or not the move
    // worked, and before the refresh reads it.
    if (toDefault)
        processor.checkCacheRootHealth (true, true);
    refreshCacheFolderHealth();
    refreshCacheUsage();
    // The move may have outlasted the dialog: a failure is told where it is seen.
    if (! outcome.ok)
    {
        shell::ToastStack::Request toast;
        toast.kind = widgets::GKToast::warning;
        toast.title = "Cache folder not changed";
        toast.body = cacheFolderError;
        ports.pushToast (toast);
    }
}

void CacheFlows::openCacheFolder()
{
    const auto root = cacheRootFolder();
    // A failure here is only logged, and revealing the folder is still attempted. A folder that
    // already exists counts as success.
    if (! root.createDirectory())
        logDiagnostic ("EDITOR: the cache folder " + root.getFullPathName() + " could not be created");
    root.revealToUser();
}

} // namespace gantrook::rewrite::editor
