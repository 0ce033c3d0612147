// What the user does with a shared file's chip: drag it out, save a copy where they choose, retry
// a share or a transfer that did not complete, discard it, and bring discarded files back. Every
// handler asks the processor for the attachment's state as it is now; the file work runs on the
// processor's file-job thread and reports back through its hooks.
#include "PluginEditor.h"

#include <engine/hub/FileNames.h>
#include <platform/Folders.h>

namespace gantrook::rewrite
{
namespace
{
namespace chatnotice = shell::chatnotice;

chatnotice::NotReady notReadyReason (const PluginProcessor::FileAttachmentInfo& info)
{
    return chatnotice::notReadyReason (info.busy, info.verifyFailed, info.complete);
}
} // namespace

std::optional<PluginProcessor::FileAttachmentInfo> PluginEditor::attachmentInfo (int attachmentId)
{
    for (const auto& info : processor.fileAttachmentSnapshot())
        if (info.id == attachmentId)
            return info;
    return std::nullopt;
}

void PluginEditor::dragAttachmentOut (int attachmentId)
{
    const auto info = attachmentInfo (attachmentId);
    if (! info)
        return;

    if (const auto reason = notReadyReason (*info); reason != chatnotice::NotReady::ready)
    {
        pushToast (chatnotice::notReady (true, reason));
        return;
    }

    if (const juce::File copy (info->localPath); info->localPath.isNotEmpty() && copy.existsAsFile())
    {
        juce::DragAndDropContainer::performExternalDragDropOfFiles ({ copy.getFullPathName() }, false, &chatPopup);
        return;
    }

    processor.prepareAttachmentFile (attachmentId);
    pushToast (chatnotice::preparingForDrag());
}

std::optional<PluginProcessor::FileAttachmentInfo> PluginEditor::attachmentToSave (int attachmentId)
{
    auto info = attachmentInfo (attachmentId);
    if (! info)
        return std::nullopt;
    if (const auto reason = notReadyReason (*info); reason != chatnotice::NotReady::ready)
    {
        pushToast (chatnotice::notReady (false, reason));
        return std::nullopt;
    }
    return info;
}

void PluginEditor::saveAttachment (int attachmentId)
{
    const auto info = attachmentToSave (attachmentId);
    if (! info)
        return;

    // The name was offered by whoever shared the file: it is suggested only as the cleaned name
    // of a file directly inside the Music folder, never as a path of its own.
    editor::FileRequest request;
    request.purpose = "saveAttachment";
    request.title = "Save attachment";
    request.start = engine::sharedFileIn (platform::musicFolder(), info->name);
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                  | juce::FileBrowserComponent::warnAboutOverwriting;
    dialogs.chooseFile (request, [this, attachmentId] (juce::File target) {
        if (target.getFullPathName().isNotEmpty())
            saveAttachmentTo (attachmentId, target);
    });
}

void PluginEditor::saveAttachmentTo (int attachmentId, const juce::File& target)
{
    if (processor.beginAttachmentExport (attachmentId, target))
        return;
    pushToast (chatnotice::saveNotStarted (attachmentInfo (attachmentId).has_value()));
}

void PluginEditor::retryAttachment (int attachmentId)
{
    const auto result = processor.retryAttachment (attachmentId);
    pushToast (chatnotice::retried (result, processor.probeHubReachable()));
    refreshSharedFiles();
}

void PluginEditor::discardAttachment (int attachmentId)
{
    const auto result = processor.discardAttachment (attachmentId);
    pushToast (chatnotice::discarded (result, processor.sharedFiles().forgottenCount()));
    refreshSharedFiles();
}

void PluginEditor::restoreSharedFiles()
{
    const auto count = processor.sharedFiles().forgottenCount();
    processor.restoreForgottenAttachments();
    if (const auto notice = chatnotice::restored (count))
        pushToast (*notice);
    toasts.toFront (false);
    refreshSharedFiles();
}

} // namespace gantrook::rewrite
