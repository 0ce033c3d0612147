/*
 * Turns processor state into toasts and carries out the user's answers. The notice and offer
 * methods are meant to be called repeatedly: each compares the processor's present state with
 * flags kept from the previous call and pushes a toast only on a change. Answers come back through
 * toast callbacks, which ask the processor to act and report the outcome in a further toast. Those
 * callbacks hold weak references, so one that runs after this object is gone does nothing.
 */
#include "ProjectStateFlows.h"

#include <ui/widgets/GKToast.h>

namespace gantrook::rewrite::editor
{
namespace
{
using Toast = shell::ToastStack::Request;

Toast toastOf (int kind, const juce::String& title, const juce::String& body)
{
    Toast toast;
    toast.kind = kind;
    toast.title = title;
    toast.body = body;
    return toast;
}
} // namespace

ProjectStateFlows::ProjectStateFlows (PluginProcessor& processorToUse, FlowPorts& portsToUse)
    : processor (processorToUse), ports (portsToUse)
{
}

bool ProjectStateFlows::peersLive() const
{
    return processor.getTransportSnapshot().livePeers() > 0;
}

void ProjectStateFlows::noticeSecondSession()
{
    const bool another = processor.anotherHubActive();
    if (setSecondSessionActive)
        setSecondSessionActive (another);

    // Only the change from no other session to one pushes the toast; the view callback above gets
    // the state on every call.
    if (another && ! secondSessionNoticeShown)
        ports.pushToast (toastOf (widgets::GKToast::info, "Second session active",
                                  "Another Vantrope session is already active in this project. This is a separate session."));
    // Falls back to false once the other session is gone, so a later one is announced again.
    secondSessionNoticeShown = another;
}

void ProjectStateFlows::noticeIdentityClaim()
{
    const auto claim = processor.identityClaimSnapshot();

    // A pending claim is told again when its free state flips, because the text and the button
    // depend on it. For example, pending with free false pushes the "Close the original" toast,
    // free turning true pushes a second one with the button, and further calls with the same
    // values push nothing.
    if (claim.pending && (! claimNoticeShown || claim.free != claimNoticeReclaimable))
    {
        const juce::String copyText ("This copy started its own cache and session code so it cannot overwrite the original. ");
        auto toast = toastOf (widgets::GKToast::warning, "Copy of an open project",
                              copyText
                                  + (claim.free ? "Take the saved project back, or dismiss to keep this as a separate copy."
                                                : "Close the original to be offered the saved project back, or dismiss to keep this "
                                                  "as a separate copy."));
        toast.sticky = true;
        const juce::WeakReference<ProjectStateFlows> weak (this);
        if (claim.free)
        {
            toast.actionLabel = "Use saved project";
            toast.onAction = [weak] {
                if (weak != nullptr)
                    weak->useSavedProject();
            };
        }
        // The cause is ignored: whichever one is reported, dismissal counts as choosing the
        // separate copy.
        toast.onDismiss = [weak] (shell::ToastStack::DismissCause) {
            if (weak != nullptr)
                weak->keepSeparateCopy();
        };
        ports.pushToast (toast);
    }

    // Stored even when nothing is pending, which re-arms the notice for the next claim.
    claimNoticeShown = claim.pending;
    claimNoticeReclaimable = claim.free;
}

void ProjectStateFlows::useSavedProject()
{
    const auto outcome = processor.reclaimIdentity();
    // Cleared whatever the outcome, so a claim still pending after a refusal is offered again by
    // the next noticeIdentityClaim().
    claimNoticeShown = false;

    switch (outcome)
    {
        case PluginProcessor::reclaimed:
            ports.pushToast (toastOf (widgets::GKToast::success, "Saved project restored",
                                      "This instance now uses the saved project's cache, session code and lanes."));
            break;
        case PluginProcessor::projectIdStillHeld:
            ports.pushToast (toastOf (widgets::GKToast::info, "The original is still open",
                                      "Close the original instance of this project, then try again - two instances cannot share one cache."));
            break;
        case PluginProcessor::refusedWhilePeersLive:
            ports.pushToast (toastOf (widgets::GKToast::info, "A collaborator is connected",
                                      "Restoring the saved project changes the session code. End the session first, then try again."));
            break;
        default:
            break;
    }
}

void ProjectStateFlows::keepSeparateCopy()
{
    processor.dismissIdentityClaim();
    ports.pushToast (toastOf (widgets::GKToast::info, "Kept as a separate copy",
                              "This instance now saves under its own project identity. The original project's audio was not copied into it."));
}

void ProjectStateFlows::offerApplyLoadedSession()
{
    const auto held = processor.describeHeldBackProjectState();
    // An empty description means no state is held back, so the offer is re-armed for the next one.
    if (held.isEmpty())
    {
        applyOfferShown = false;
        applyOfferHadPeers = false;
        return;
    }

    const bool live = peersLive();
    const auto revision = processor.heldBackGeneration();
    // Two things reopen the offer: another generation, or peers seen at the last offer having
    // gone. Offered at generation 4 with peers live, it is repeated once livePeers() reaches 0;
    // that repeat stores applyOfferHadPeers as false, so following ticks stay quiet.
    if (applyOfferRevision != revision || (applyOfferHadPeers && ! live))
        applyOfferShown = false;

    if (applyOfferShown)
        return;

    applyOfferShown = true;
    applyOfferHadPeers = live;
    applyOfferRevision = revision;

    auto toast = toastOf (widgets::GKToast::warning, "Loaded project kept its own session", held);
    toast.actionLabel = "Apply now";
    toast.sticky = true;
    toast.onAction = [weak = juce::WeakReference<ProjectStateFlows> (this)] {
        if (weak != nullptr)
            weak->applyLoadedSession();
    };
    ports.pushToast (toast);
}

void ProjectStateFlows::applyLoadedSession()
{
    const auto outcome = processor.applyPendingProjectState();

    // Returning before the reset below keeps the offer marked as shown, so the next tick does not
    // repeat it at once; if it was made with peers live, their leaving brings it back.
    if (outcome == PluginProcessor::HeldBackApply::refusedWhilePeersLive)
    {
        ports.pushToast (toastOf (widgets::GKToast::info, "A session is still running",
                                  "End the session first - this changes who this instance is, and peers are connected to it right now."));
        return;
    }

    // Reached whether or not something was applied, so the views are refreshed in both cases and a
    // state held back later can be offered.
    applyOfferShown = false;
    if (refreshTrackRole)
        refreshTrackRole();
    if (refreshSessionName)
        refreshSessionName();

    // Only what happened is reported: a state applied meanwhile, or replaced by a load that held
    // nothing back, leaves nothing to apply here.
    if (outcome == PluginProcessor::HeldBackApply::applied)
        ports.pushToast (toastOf (widgets::GKToast::success, "Project session applied",
                                  "This instance now matches the project state that was loaded."));
    else
        ports.pushToast (toastOf (widgets::GKToast::info, "Nothing to apply",
                                  "No loaded project state is waiting any more, so nothing was changed."));
}

} // namespace gantrook::rewrite::editor
