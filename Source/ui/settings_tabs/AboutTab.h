#pragma once

#include "TabBase.h"

#include <engine/web/UpdateCheck.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKPill.h>
#include <ui/widgets/GKToggle.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace gantrook::rewrite::shell::settings_tabs
{
/** The brand mark on the product card, fitted and centred; nothing without a drawable. */
class BrandMarkView : public juce::Component
{
public:
    BrandMarkView();
    void setDrawable (std::unique_ptr<juce::Drawable> mark);
    bool hasDrawable() const noexcept { return drawable != nullptr; }
    void paint (juce::Graphics& g) override;

private:
    std::unique_ptr<juce::Drawable> drawable;
};

/** The About tab: the product card, updates, crash reports, the notices, the tour, this instance's
    role, the Hub-only capture switches and the two consents, then the footer. */
class AboutTab : public TabBase
{
public:
    enum Role { hub = 0, contribute = 1, playback = 2 };
    enum Consent { crashReports = 0, bandwidthStats = 1 };

    AboutTab();

    juce::String getTitle() const override { return "About"; }
    juce::String getSubtitle() const override;
    void setContentPalette (const tokens::Palette* newPalette) override;

    void setUpdateStatus (const engine::UpdateCheckResult& result);
    void setHubRoleHidden (bool hidden);
    /** Clamped to 0..2; the Hub-only switches are usable only for the Hub role. Nothing is reported. */
    void setRole (int newRole);
    void setRoleLocked (bool locked);
    void setPausedTrackCount (int count);
    void setCrashReportCount (int count);
    void setHubCapture (bool on);
    void setAcceptTrackCaptures (bool on);
    void setConsent (Consent consent, bool on);

    /** Asked before the role changes; false refuses it and the choice goes back. */
    std::function<bool (int)> onRoleChanged;
    std::function<void (bool)> onHubCaptureChanged, onAcceptTrackCapturesChanged;
    std::function<void (Consent, bool)> onConsentChanged;
    std::function<void()> onCheckNow, onOpenReportFolder, onViewLicenses, onShowTour, onResumePausedTracks;

    /** The clock the age of the last update check is measured with. */
    std::function<std::int64_t()> clock = [] { return juce::Time::currentTimeMillis(); };

    int getRole() const noexcept { return role; }
    const widgets::GKPill& getUpdatePill() const noexcept { return updatePill; }
    juce::String getUpdatePillText() const { return pillText; }
    widgets::GKButton& getCheckNowButton() noexcept { return checkNow; }
    widgets::GKButton& getOpenReportsButton() noexcept { return openReports; }
    widgets::GKButton& getViewLicensesButton() noexcept { return viewLicenses; }
    widgets::GKButton& getShowTourButton() noexcept { return showTour; }
    widgets::GKButton& getResumePausedButton() noexcept { return resumePaused; }
    juce::ComboBox& getRoleChoice() noexcept { return roleChoice; }
    widgets::GKToggle& getHubCaptureSwitch() noexcept { return hubCapture; }
    widgets::GKToggle& getAcceptCapturesSwitch() noexcept { return acceptCaptures; }
    widgets::GKToggle& getConsentSwitch (Consent consent) noexcept { return consent == crashReports ? crashConsent : statsConsent; }
    const BrandMarkView& getBrandMarkView() const noexcept { return brandMark; }
    /** The hint of info row i (0..8) as it reads now. */
    juce::String rowHint (int row) const;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void roleChosen();
    void fillRoleChoice();
    void updateRoleDependents();

    BrandMarkView brandMark;
    widgets::GKPill updatePill;
    juce::String pillText;
    widgets::GKButton checkNow, openReports, viewLicenses, showTour, resumePaused;
    juce::ComboBox roleChoice;
    widgets::GKToggle hubCapture, acceptCaptures, crashConsent, statsConsent;
    int role = hub;
    bool roleLocked = false;
    bool hubHidden = false;
    int pausedTrackCount = 0;
    int crashReportCount = 0;
};

/** The update pill's text and tone for a check result at a time. */
struct UpdatePill
{
    juce::String text;
    int tone;
};
UpdatePill updatePillFor (const engine::UpdateCheckResult& result, std::int64_t nowMs);

/** The footer's copyright line. */
juce::String copyrightLine();

} // namespace gantrook::rewrite::shell::settings_tabs
