#pragma once

#include "ChatFileChips.h"
#include "ChatMessageList.h"
#include "ChatPopupLayout.h"

#include <ui/shell/Region.h>

#include <functional>
#include <map>
#include <vector>

namespace gantrook::rewrite::shell
{
/** The session chat: a box in the editor's lower right corner with the messages, shared-file
    chips, a one-line input, an attach button, a pin-to-bar button and a drop target for files.
    It spans the whole editor but takes the pointer only inside its box while open. It keeps no
    session logic: the editor feeds it lines, files and counts and answers its callbacks.
    Message thread only. */
class ChatPopup : public Region, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    ChatPopup();
    ~ChatPopup() override;

    void setOpen (bool shouldBeOpen);
    bool isOpen() const noexcept { return open; }

    /** Opens the popup, scrolls the message into view and highlights it for a moment; an unknown id
        changes nothing. */
    void revealMessage (std::uint64_t id);

    void addOwnMessage (const juce::String& text, int bar, std::uint64_t sequence, int sendFailure);
    void addPeerMessage (const juce::String& author, int colourIndex, const juce::String& text, int bar, std::uint64_t sequence,
                         int peerIndex);
    void postSystemLine (const juce::String& text);

    void setUnreadChat (int count);
    void setUnreadFiles (int count);
    /** Without a Hub the attach button is dimmed and inert. */
    void setHubReachable (bool reachable);
    /** Discarded files a restore would bring back; "Restore" shows while there are any. */
    void setRestorableCount (int count);
    /** Follows the session's shared files: new ones get a message, changed ones update their chip,
        vanished ones lose theirs. A new load generation that removed files adds a notice. */
    void setSharedFiles (const std::vector<SharedFile>& rows, std::uint64_t loadGeneration);
    /** The first click on a chip's "×" arms it for 4 s; 0 disarms. */
    void armFile (int fileId);

    std::function<void (const juce::String& text, int bar)> onSend;
    std::function<void (int unread)> onUnreadChanged;
    std::function<void()> onMarkersChanged;
    std::function<void (int bar, int peerIndex)> onRevealBar;
    std::function<int()> getCurrentBar;
    std::function<void (bool open)> onOpenChanged;
    std::function<void()> onAttachFile;
    std::function<void (const juce::StringArray& files)> onFilesDropped;
    std::function<void (int fileId)> onChipDragOut, onChipSave, onChipRetry, onChipDiscard;
    std::function<void()> onRestoreShared;

    const std::deque<ChatMessage>& messages() const noexcept { return list.messages(); }
    const std::map<int, FileChipState>& fileChips() const noexcept { return chips; }
    int scrollPosition() const noexcept { return scrollOffset; }
    std::uint64_t revealedMessage() const noexcept { return revealedId; }
    int armedFile() const noexcept { return armed.fileId(); }
    bool isPinArmed() const noexcept { return pinArmed; }
    bool isHubReachable() const noexcept { return hubReachable; }
    int restorable() const noexcept { return restorableCount; }
    int unreadTotal() const noexcept { return unreadChat + unreadFiles; }
    bool isDropTargetShown() const noexcept { return dropHover; }
    chatpopup::Frame frame() const { return chatpopup::frameFor (getWidth(), getHeight()); }
    std::vector<chatpopup::RowPlacement> visibleRows() const;
    juce::TextEditor& inputEditor() noexcept { return input; }

    void setPalette (const tokens::Palette* newPalette) override;
    void resized() override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void timerCallback() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    enum class Press { none, firstButton, secondButton };

    void send();
    void applyTimerRule();
    void repaintBox();
    void markerAdded (int bar);
    void reportUnread();
    void setDropHover (bool shown);
    void clearPress();
    void forgetFile (int fileId);
    void pressInList (juce::Point<int> at, int previouslyArmed);
    bool overPressable (juce::Point<int> at) const;
    const FileChipState* chipFor (int fileId) const;

    void paintRow (juce::Graphics& g, const chatpopup::RowPlacement& row) const;
    void paintFileChip (juce::Graphics& g, const chatpopup::RowPlacement& row, juce::Colour author) const;
    void paintBubble (juce::Graphics& g, const chatpopup::RowPlacement& row) const;
    void paintBarChip (juce::Graphics& g, juce::Rectangle<int> chip, int bar, juce::Colour author) const;
    void paintControls (juce::Graphics& g, const chatpopup::Frame& f) const;

    ChatMessageList list;
    std::map<int, FileChipState> chips;
    std::uint64_t loadGeneration = 0;

    bool open = false;
    int scrollOffset = 0;
    std::uint64_t revealedId = 0;
    juce::uint32 revealDeadline = 0;
    ArmedChip armed;
    bool pinArmed = false;
    bool hubReachable = true;
    int restorableCount = 0;
    int unreadChat = 0, unreadFiles = 0;

    Press pressKind = Press::none;
    int pressFileId = 0;
    int pressedChip = 0;
    bool pressedChipDragged = false;

    bool closeHover = false, restoreHover = false, pinHover = false, attachHover = false;
    bool dropHover = false;

    juce::TextEditor input;
    juce::Path pinIcon, clipIcon;
};

} // namespace gantrook::rewrite::shell
