#pragma once

#include "FlowPorts.h"

#include <processor/plugin/PluginProcessor.h>

#include <cstdint>
#include <functional>

namespace gantrook::rewrite::editor
{
/** What the editor tells the user when a project is open twice, when this instance is a copy of a
    project open elsewhere, and when a loaded project state was held back because peers are live;
    and what the answers do. Each notice comes once per occurrence. Message thread only. */
class ProjectStateFlows
{
public:
    ProjectStateFlows (PluginProcessor& processor, FlowPorts& ports);

    /** Steps of the track-role refresh. */
    void noticeSecondSession();
    void noticeIdentityClaim();
    /** "Use saved project" and the claim notice closed without it. */
    void useSavedProject();
    void keepSeparateCopy();
    /** The claim was settled without the notice (the UI script): a new claim is told afresh. */
    void forgetClaimNotice() noexcept { claimNoticeShown = false; }

    /** Every status tick: offers to apply a held-back state once per state, and once more after
        the peers live at the first offer have all gone. */
    void offerApplyLoadedSession();
    /** "Apply now": applies the held-back state, refused while peers are live. */
    void applyLoadedSession();

    // The editor's views these flows refresh.
    std::function<void (bool)> setSecondSessionActive; // the Pair panel's line
    std::function<void()> refreshTrackRole;
    std::function<void()> refreshSessionName;

    bool isApplyOfferShown() const noexcept { return applyOfferShown; }

private:
    bool peersLive() const;

    PluginProcessor& processor;
    FlowPorts& ports;
    bool secondSessionNoticeShown = false;
    bool claimNoticeShown = false;
    bool claimNoticeReclaimable = false;
    bool applyOfferShown = false;
    bool applyOfferHadPeers = false;
    int applyOfferRevision = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProjectStateFlows)
    JUCE_DECLARE_NON_COPYABLE (ProjectStateFlows)
};

} // namespace gantrook::rewrite::editor
