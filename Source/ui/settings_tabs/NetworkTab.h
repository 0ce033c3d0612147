#pragma once

#include "TabBase.h"

#include <ui/widgets/GKSliderField.h>
#include <ui/widgets/GKToggle.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace gantrook::rewrite::shell::settings_tabs
{
/** How collaborators are found and connected, and the network settings: the name peers see, cloud
    sync, the upload limit, pausing sync, and what was exchanged in this session. */
class NetworkTab : public TabBase
{
public:
    /** One of the three ways to pair, as a card with an icon, a description and a state pill. */
    class ConnRow : public juce::Component
    {
    public:
        ConnRow (int kind, juce::String name, juce::String description, juce::String state);
        void setPalette (const tokens::Palette* newPalette);
        void paint (juce::Graphics& g) override;

    private:
        const int kind;
        const juce::String name, description, state;
        const tokens::Palette* palette = nullptr;
    };

    /** The cloud-sync switch and its status; dimmed and unusable while no cloud origin exists. */
    class CloudSyncCell : public juce::Component
    {
    public:
        CloudSyncCell();
        void setPalette (const tokens::Palette* newPalette);
        widgets::GKToggle& getSwitch() noexcept { return toggle; }
        const juce::String& getStatusLabel() const noexcept { return statusLabel; }
        bool isActive() const noexcept { return active; }
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        friend class NetworkTab;
        widgets::GKToggle toggle;
        juce::String statusLabel;
        bool active = true;
        const tokens::Palette* palette = nullptr;
    };

    NetworkTab();

    juce::String getTitle() const override { return "Network"; }
    juce::String getSubtitle() const override { return "How Vantrope discovers and connects to collaborators."; }
    void setContentPalette (const tokens::Palette* newPalette) override;

    /** The name given to the tab is the display name shown in its editor (nothing is reported). */
    void setName (const juce::String& newName) override;

    /** Returns whether the cloud-sync hint changed the row's height. */
    bool setCloudSyncState (bool originConfigured, bool enabled, const juce::String& statusLabel);
    /** Negative limits show as 0 ("off"); nothing is reported. */
    void setUploadLimitKBps (int kilobytesPerSecond);
    void setPauseSync (bool paused);
    void setSessionDataBytes (std::int64_t sent, std::int64_t received);

    std::function<void (const juce::String&)> onDisplayNameChanged;
    std::function<void (bool)> onCloudSyncChanged;
    /** The limit in KB/s, once a drag ends and once per key or wheel step. */
    std::function<void (int)> onUploadLimitChanged;
    std::function<void (bool)> onPauseSyncChanged;

    juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    CloudSyncCell& getCloudSyncCell() noexcept { return cloudSync; }
    widgets::GKSliderField& getUploadSlider() noexcept { return uploadLimit; }
    widgets::GKToggle& getPauseSwitch() noexcept { return pauseSync; }
    Field* getCloudSyncRow() const noexcept { return cloudSyncRow; }
    Field* getSessionDataRow() const noexcept { return sessionDataRow; }
    const ConnRow& getConnRow (int kind) const { return *connRows[(size_t) kind]; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void reportName();

    std::array<std::unique_ptr<ConnRow>, 3> connRows;
    juce::TextEditor nameEditor;
    CloudSyncCell cloudSync;
    widgets::GKSliderField uploadLimit;
    widgets::GKToggle pauseSync;
    std::int64_t sentBytes = 0, receivedBytes = 0;
    Field* helpersRow = nullptr;
    Field* droppedRow = nullptr;
    Field* cloudSyncRow = nullptr;
    Field* sessionDataRow = nullptr;
};

/** The cloud-sync row's hint with and without a configured cloud origin. */
juce::String cloudSyncHint (bool originConfigured);

/** "↑ 0 B sent  ·  ↓ 1.5 KB received". */
juce::String sessionTotalsText (std::int64_t sent, std::int64_t received);

} // namespace gantrook::rewrite::shell::settings_tabs
