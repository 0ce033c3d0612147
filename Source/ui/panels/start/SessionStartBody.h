#pragma once

#include "RecentSessionView.h"

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>

#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::shell
{
/** The start screen: host or join a session by its code, work solo, name the session to come and
    resume a remembered one. The editor feeds it and reacts to its callbacks. Message thread only. */
class SessionStartBody : public Region
{
public:
    /** One remembered session with its "Resume" button and, while pointed at, a remove cross. */
    class RecentRow : public juce::Component
    {
    public:
        static constexpr int height = 52;

        explicit RecentRow (RecentRowVM viewModel);
        ~RecentRow() override;

        void setPalette (const tokens::Palette* newPalette);
        void setLast (bool last);

        const RecentRowVM& viewModel() const noexcept { return vm; }
        juce::Rectangle<int> closeBounds() const noexcept { return closeBox; }
        widgets::GKButton& resume() noexcept { return resumeButton; }

        std::function<void()> onResume;
        std::function<void()> onRemove;

        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseMove (const juce::MouseEvent& event) override;
        void mouseEnter (const juce::MouseEvent& event) override;
        void mouseExit (const juce::MouseEvent& event) override;
        void mouseDown (const juce::MouseEvent& event) override;

    private:
        void paintDetailLine (juce::Graphics& g, int textRight) const;
        void paintAvatars (juce::Graphics& g) const;

        RecentRowVM vm;
        const tokens::Palette* palette = nullptr;
        widgets::GKButton resumeButton;
        bool isLast = false;
        juce::Rectangle<int> closeBox;
    };

    SessionStartBody();
    ~SessionStartBody() override;

    void setServerPairingAvailable (bool available);
    void setRecentSessions (const std::vector<engine::RecentSessionEntry>& sessions, const juce::String& currentProjectId);
    void setSessionName (const juce::String& name);
    void setSoloCaption (const juce::String& caption);
    /** While a resume copies another project's cached audio: what it is doing, shown beside the
        list's caption, with every Resume button waiting meanwhile. Empty when nothing runs. */
    void setResumeProgress (const juce::String& text);
    const juce::String& resumeProgress() const noexcept { return progressText; }
    void setPalette (const tokens::Palette* newPalette) override;

    std::function<void()> onHost;
    std::function<void (juce::String)> onJoin;
    std::function<void (engine::RecentSessionEntry)> onResume;
    std::function<void (juce::String)> onForget;
    std::function<void()> onPasteLink;
    std::function<void()> onWorkSolo;
    std::function<void (juce::String)> onSessionNameCommitted;

    /** The join field's state: the class of its normalised text, and whether the last attempt failed. */
    int codeClass() const;
    bool hasCodeError() const noexcept { return codeError; }
    /** The join field's outline colour index for the current state. */
    int codeOutlineColour() const;
    bool showsSessionSection() const;

    const std::vector<std::unique_ptr<RecentRow>>& recentRows() const noexcept { return rows; }
    juce::Rectangle<int> linkBounds() const noexcept { return linkRect; }
    juce::Rectangle<int> joinCardBounds() const noexcept { return joinCard; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    void rebuildRows();
    void join();
    void commitSessionName();
    void repaintJoinCard();
    void paintCard (juce::Graphics& g, juce::Rectangle<int> card, const juce::String& title, const juce::String& body, bool accent) const;
    void paintFooter (juce::Graphics& g, int x0);

    widgets::GKButton hostButton, joinButton, soloButton;
    juce::TextEditor codeEditor, nameEditor;
    juce::Viewport recentViewport;
    juce::Component rowsHolder;
    std::vector<std::unique_ptr<RecentRow>> rows;
    std::vector<engine::RecentSessionEntry> entries;
    juce::String currentProjectId;
    juce::String progressText;
    bool serverPairingAvailable = false, codeError = false, linkHovered = false;
    juce::Rectangle<int> hostCard, joinCard, codeBox, nameBox, linkRect;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SessionStartBody)
};

} // namespace gantrook::rewrite::shell
