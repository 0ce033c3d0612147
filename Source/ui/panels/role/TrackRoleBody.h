#pragma once

#include "RoleModel.h"

#include <ui/shell/Region.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKSegmented.h>
#include <ui/widgets/GKToggle.h>

#include <functional>
#include <memory>
#include <vector>

namespace gantrook::rewrite::shell
{
/** The track-role screen: this instance's role in the DAW project (Hub, Contribute, Playback),
    its link to the project's Hub and what the role needs: a stream name and the contribute
    switch, the Hub's streams to play, a choice among Hubs. The editor computes every text and
    flag; the panel reports the user's actions. Message thread only. */
class TrackRoleBody : public Region
{
public:
    struct Status
    {
        juce::String text;
        juce::String detail;
        int tone = 0; // 1 success, 2 warning, else neutral
        bool active = false; // something is running: the dot pulses
    };

    /** One Hub stream; a press selects it. */
    class StreamRow : public juce::Component
    {
    public:
        static constexpr int height = 44;

        explicit StreamRow (rolemodel::StreamRowVM viewModel) : vm (std::move (viewModel)) {}

        void setPalette (const tokens::Palette* newPalette)
        {
            palette = newPalette;
            repaint();
        }
        const rolemodel::StreamRowVM& viewModel() const noexcept { return vm; }

        std::function<void (const rolemodel::StreamRowVM&)> onClick;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent&) override
        {
            if (onClick)
                onClick (vm);
        }

    private:
        const tokens::Palette* palette = nullptr;
        rolemodel::StreamRowVM vm;
    };

    TrackRoleBody();
    ~TrackRoleBody() override;

    void setRole (int newRole);
    void setRoleLocked (bool locked);
    void setStatus (const Status& newStatus);
    void advanceStatusPulse();
    void setReduceMotion (bool on);
    void setHubLink (const rolemodel::HubLinkView& link);
    void setHubChoices (std::vector<rolemodel::HubChoice> choices);
    void setStreams (std::vector<rolemodel::StreamRowVM> newStreams);
    void setMidiCapture (bool midi);
    void setStreamType (int type);
    void setStreamName (const juce::String& name);
    void setContributeNote (const juce::String& note);
    void setMidiRoutingHint (const juce::String& hint);
    void setContributeOn (bool on);
    void setPalette (const tokens::Palette* newPalette) override;

    int getRole() const noexcept { return role; }
    float getPulsePhase() const noexcept { return pulsePhase; }
    /** The status dot's alpha now: pulsing while active and motion is allowed, else 1. */
    float statusDotAlpha() const;
    /** The content box the screen is laid out in. */
    juce::Rectangle<int> contentBox() const;
    /** Whether the role guide is drawn at the current size and state. */
    bool showsRoleGuide() const;

    const std::vector<std::unique_ptr<StreamRow>>& streamRows() const noexcept { return rows; }
    const rolemodel::HubLinkView& getHubLink() const noexcept { return hubLink; }
    const Status& getStatus() const noexcept { return status; }
    const juce::String& getContributeNote() const noexcept { return contributeNote; }
    const juce::String& getMidiRoutingHint() const noexcept { return midiRoutingHint; }
    bool isRoleLocked() const noexcept { return roleLocked; }

    widgets::GKSegmented streamTypeSelector, hubChoiceSelector;
    widgets::GKButton makeHubButton, actionButton;
    juce::TextEditor streamNameEditor;
    widgets::GKToggle contributeToggle;
    juce::Viewport streamsViewport;
    juce::Component streamsHolder;

    std::function<void (int slot, int streamId, int type)> onStreamSelected;
    std::function<void (juce::String)> onStreamNameCommitted;
    std::function<void (int)> onStreamTypeChanged;
    std::function<void (bool)> onContributeChanged;
    std::function<void (juce::String)> onHubChoiceSelected;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void updateVisibility();
    void rebuildStreamRows();
    int buttonRowBottom (int contentTop) const;
    int contributeTextsBottom (int e2) const;
    void paintStatusLine (juce::Graphics& g, juce::Rectangle<int> area) const;
    void paintRoleGuide (juce::Graphics& g, juce::Rectangle<int> box) const;

    std::vector<rolemodel::StreamRowVM> streams;
    juce::String streamsSignatureText;
    std::vector<rolemodel::HubChoice> hubChoices;
    juce::String hubChoicesSignatureText;
    rolemodel::HubLinkView hubLink;
    juce::String contributeNote, midiRoutingHint;
    Status status;
    float pulsePhase = 0.0f;
    bool reduceMotion = false, midiCapture = false, roleLocked = false;
    int role = rolemodel::hub;
    std::vector<std::unique_ptr<StreamRow>> rows;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrackRoleBody)
};

} // namespace gantrook::rewrite::shell
