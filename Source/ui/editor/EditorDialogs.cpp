/*
 * Puts a question or a file choice to the user without waiting for it, and hands the reply to a
 * callback that does nothing once the owner component is gone. When a test hook is set, it answers
 * instead of the native box, and its reply goes through the message queue, so it arrives later
 * just as a native one does.
 */
#include "EditorDialogs.h"

namespace gantrook::rewrite::editor
{
EditorDialogs::EditorDialogs (juce::Component& ownerToAttachTo) : owner (ownerToAttachTo) {}

EditorDialogs::~EditorDialogs() = default;

template <typename Callback>
auto EditorDialogs::whileOwnerLives (Callback callback) const
{
    // The lambda captures a SafePointer and the callback but not this object, so a late reply can
    // still run after the dialogs are destroyed; the pointer then reads null and the reply is
    // dropped.
    return [alive = juce::Component::SafePointer<juce::Component> (&owner), callback = std::move (callback)] (auto&&... result) {
        if (alive != nullptr && callback != nullptr)
            callback (std::forward<decltype (result)> (result)...);
    };
}

void EditorDialogs::confirm (const ConfirmRequest& request, Answer answer)
{
    auto guarded = whileOwnerLives (std::move (answer));

    if (confirmInTest != nullptr)
    {
        // A hook may answer at once; callAsync keeps that answer from running inside confirm().
        confirmInTest (request, [guarded] (bool ok) mutable {
            juce::MessageManager::callAsync ([guarded, ok]() mutable { guarded (ok); });
        });
        return;
    }

    // The box reports 1 for OK and 0 for Cancel or a close, on every platform.
    juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, request.title, request.message, &owner,
                                             juce::ModalCallbackFunction::create ([guarded] (int result) mutable { guarded (result == 1); }));
}

void EditorDialogs::chooseFile (const FileRequest& request, Chosen chosen)
{
    auto guarded = whileOwnerLives (std::move (chosen));

    if (chooseInTest != nullptr)
    {
        chooseInTest (request, [guarded] (juce::File file) mutable {
            juce::MessageManager::callAsync ([guarded, file]() mutable { guarded (file); });
        });
        return;
    }

    // launchAsync returns at once, so the map has to own the chooser while the user decides.
    auto& slot = choosers[request.purpose];
    slot = std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns);
    slot->launchAsync (request.flags, [guarded] (const juce::FileChooser& chooser) mutable { guarded (chooser.getResult()); });
}

const juce::FileChooser* EditorDialogs::openChooser (const juce::String& purpose) const
{
    const auto found = choosers.find (purpose);
    return found != choosers.end() ? found->second.get() : nullptr;
}

} // namespace gantrook::rewrite::editor
