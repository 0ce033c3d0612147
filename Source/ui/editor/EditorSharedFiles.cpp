// Sharing a file with the session, the list of shared files the chat shows as chips, and the
// notices about files that left the session for reasons outside the user's own action. Files
// travel only through the Hub; the processor checks, cuts and announces them, the editor picks
// them, shows them and reports what became of them.
#include "PluginEditor.h"

#include <platform/Folders.h>
#include <ui/panels/chat/ChatColours.h>

namespace gantrook::rewrite
{
namespace
{
namespace chatnotice = shell::chatnotice;

shell::SharedFile rowOf (const PluginProcessor::FileAttachmentInfo& info)
{
    shell::SharedFile row;
    row.id = info.id;
    row.mine = info.mine;
    row.sharer = info.sender.isEmpty() ? juce::String ("Peer") : info.sender;
    row.colour = shell::sharedFileColourIndex (info.mine, info.sharerKey, info.slot);
    row.fileName = info.name;
    row.size = info.size;

    auto& s = row.state;
    s.partsPresent = info.partsHere;
    s.partsTotal = info.parts;
    s.complete = info.complete;
    s.failedVerification = info.verifyFailed;
    s.busy = info.busy;
    s.hasLocalCopy = info.localPath.isNotEmpty();
    s.mine = info.mine;
    s.sharedWithHub = info.onHubList != 0;
    s.uploadState = info.handoverState >= 1 && info.handoverState <= 4 ? info.handoverState : 0;
    s.uploadDone = info.hubParts;
    s.uploadTotal = info.totalParts;
    return row;
}
} // namespace

void PluginEditor::installSharedFiles()
{
    chatPopup.onAttachFile = [this] { chooseFileToShare(); };
    chatPopup.onFilesDropped = [this] (const juce::StringArray& paths) { shareDroppedFiles (paths); };
    chatPopup.onChipDragOut = [this] (int id) { dragAttachmentOut (id); };
    chatPopup.onChipSave = [this] (int id) { saveAttachment (id); };
    chatPopup.onChipRetry = [this] (int id) { retryAttachment (id); };
    chatPopup.onChipDiscard = [this] (int id) { discardAttachment (id); };
    chatPopup.onRestoreShared = [this] { restoreSharedFiles(); };

    hooks.install (processor.onFileShared, [this] (bool ok, const juce::String& message) {
        if (! ok)
            pushToast (chatnotice::shareRefused (message));
    });
    hooks.install (processor.onAttachmentPrepared, [this] (int, bool ok, const juce::String& message) {
        pushToast (chatnotice::fileReady (ok, message));
    });
    hooks.install (processor.onAttachmentExported, [this] (int, bool ok, const juce::String& message) {
        pushToast (chatnotice::attachmentSaved (ok, message));
    });

    // The four ways files leave without the user's doing: the Hub stopped sharing them, the Hub
    // dropped this instance's own shares, this instance became the Hub (copies it read through
    // the Hub are now its own to hold), or it stopped being the Hub (what it carried is gone).
    hooks.install (processor.onHubCopiesGone, [this] (int count) { noticeFilesLeft (chatnotice::hubFilesGone (count)); });
    hooks.install (processor.onSharesDroppedByHub, [this] (int count) { noticeFilesLeft (chatnotice::ownFilesWithdrawn (count)); });
    hooks.install (processor.onHubCopiesDropped, [this] (int count) { noticeFilesLeft (chatnotice::sharedFilesCleared (count)); });
    hooks.install (processor.onRegisteredOffersDropped, [this] (int count) { noticeFilesLeft (chatnotice::carriedFilesCleared (count)); });
}

void PluginEditor::chooseFileToShare()
{
    editor::FileRequest request;
    request.purpose = "shareFile";
    request.title = "Share a file with the session";
    request.start = platform::musicFolder();
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    dialogs.chooseFile (request, [this] (juce::File chosen) {
        if (chosen.getFullPathName().isNotEmpty())
            shareFile (chosen);
    });
}

void PluginEditor::shareDroppedFiles (const juce::StringArray& paths)
{
    if (paths.size() > 1)
        pushToast (chatnotice::oneFileAtATime());
    if (const auto file = chatnotice::firstShareableFile (paths))
        shareFile (*file);
    toasts.toFront (false);
}

bool PluginEditor::shareFile (const juce::File& file)
{
    // The processor runs the checks in the order the user should hear them (no Hub, missing,
    // empty, too large, table full) and changes nothing unless all pass.
    juce::String refusal;
    if (processor.startFileShare (file, refusal))
        return true;
    pushToast (chatnotice::shareRefused (refusal));
    return false;
}

void PluginEditor::refreshSharedFiles()
{
    chatPopup.setHubReachable (processor.probeHubReachable());
    chatPopup.setRestorableCount (processor.sharedFiles().forgottenCount());

    const auto generation = processor.sharedFiles().loadGeneration();
    std::vector<shell::SharedFile> rows;
    for (const auto& info : processor.fileAttachmentSnapshot())
        rows.push_back (rowOf (info));
    chatPopup.setSharedFiles (rows, generation);
}

void PluginEditor::addSharedFileScriptVerbs()
{
    // A file picked in the chat's attach dialog; a refusal is the toast the user reads.
    scriptVerbs.add ("share-file", [this] (const juce::String& path) {
        if (! juce::File::isAbsolutePath (path))
            return juce::String ("err not-absolute");
        return juce::String (shareFile (juce::File (path)) ? uiScriptReply::ok : "err refused");
    });
    // The chips the chat shows: id, name, the parts here of all, and whether the file is whole.
    scriptVerbs.add ("shared-files", [this] (const juce::String&) {
        juce::StringArray files;
        const auto& chips = chatPopup.fileChips();
        for (const auto& message : chatPopup.messages())
        {
            const auto chip = chips.find (message.fileId);
            if (message.isFile && chip != chips.end())
                files.add (juce::String (message.fileId) + "=" + message.fileName + " parts=" + juce::String (chip->second.partsPresent)
                           + "/" + juce::String (chip->second.partsTotal) + " complete=" + (chip->second.complete ? "1" : "0"));
        }
        return files.isEmpty() ? juce::String ("ok none") : "ok " + files.joinIntoString (" | ");
    });
    // A chip's Save with the save dialog answered by the path.
    scriptVerbs.add ("save-file", [this] (const juce::String& argument) {
        const auto id = argument.upToFirstOccurrenceOf (" ", false, false);
        const auto path = argument.fromFirstOccurrenceOf (" ", false, false).trim();
        if (! id.containsOnly ("0123456789") || id.isEmpty() || ! juce::File::isAbsolutePath (path))
            return juce::String ("err need-id-and-absolute-path");
        if (! attachmentToSave (id.getIntValue()))
            return juce::String ("err not-ready");
        saveAttachmentTo (id.getIntValue(), juce::File (path));
        return juce::String (uiScriptReply::ok);
    });
}

void PluginEditor::noticeFilesLeft (const shell::ToastStack::Request& notice)
{
    pushToast (notice);
    refreshSharedFiles();
}

} // namespace gantrook::rewrite
