/*
 * Builds three gallery pages, each showing one panel filled with fixed sample data: the session
 * start screen, the track role screen and the first-run overlay. startPages returns named
 * factories that turn the mode in GalleryOptions into a constructor argument, and the page
 * constructor then pushes its data into the panel through setters. PanelPage does the shared
 * framing and hands palette changes to the panel, so the subclasses only choose content.
 */
#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/panels/role/TrackRoleBody.h>
#include <ui/panels/start/FirstRunOverlay.h>
#include <ui/panels/start/SessionStartBody.h>

namespace gantrook::rewrite::gallery
{
namespace
{
// 64-bit on purpose: 40 * 24 * hourMs is 3,456,000,000, which would overflow a 32-bit int.
constexpr juce::int64 hourMs = 3600000;

/** A page holding one panel inset from its edges, so the page's own background frames it. */
template <typename Panel>
class PanelPage : public GalleryPage
{
public:
    explicit PanelPage (juce::Rectangle<int> size) : bounds (size)
    {
        addAndMakeVisible (panel);
        // With a margin of 12, a 760 by 720 page leaves the panel 736 by 696 at (12, 12).
        panel.setBounds (bounds.reduced (margin));
    }

    juce::Rectangle<int> preferredBounds() const override { return bounds; }

    void setPalette (const tokens::Palette* newPalette) override
    {
        GalleryPage::setPalette (newPalette);
        panel.setPalette (newPalette);
    }

protected:
    static constexpr int margin = 12;
    juce::Rectangle<int> bounds;
    Panel panel;
};

// Times are taken back from the current clock, so the rows keep the same ages whenever the page is
// built. The rows also cover awkward input: a name of only spaces, a list of six people, an empty
// project string with a zero size, and an empty people list.
std::vector<engine::RecentSessionEntry> sampleSessions()
{
    const auto now = juce::Time::currentTimeMillis();
    std::vector<engine::RecentSessionEntry> sessions (5);
    sessions[0] = { "quiet-azure-otter", "Friday mix notes", { "Sam Lee", "maria" }, now - 20 * 60000, "proj-a", 356 * 1048576LL, false };
    sessions[1] = { "brisk-amber-heron", "  ", { "Ezra" }, now - 3 * hourMs, "proj-a", 2684354560LL, true };
    sessions[2] = { "lunar-copper-finch", "Album demo, take 3", { "Sam Lee", "maria", "Ezra", "Jun", "Odette", "ea" }, now - 30 * hourMs, "proj-b", 48 * 1024, false };
    sessions[3] = { "velvet-stone-wren", "Cloud archive", { "Odette" }, now - 4 * 24 * hourMs, "", 0, true };
    sessions[4] = { "pale-cedar-lynx", "Old sketch", {}, now - 40 * 24 * hourMs, "proj-a", 12LL * 1073741824LL, false };
    return sessions;
}

class StartPage : public PanelPage<shell::SessionStartBody>
{
public:
    explicit StartPage (bool withSessions) : PanelPage ({ 0, 0, 760, 720 })
    {
        panel.setServerPairingAvailable (true);
        if (withSessions)
        {
            panel.setSessionName ("Tuesday rough mix");
            // The project string matches rows 0, 1 and 4; row 2 has another project and row 3 has
            // none, so both kinds appear in one list.
            panel.setRecentSessions (sampleSessions(), "proj-a");
        }
    }
};

std::vector<shell::rolemodel::StreamRowVM> sampleStreams()
{
    using shell::rolemodel::StreamRowVM;
    return {
        { 0, 0, 0, "Master (this Hub)", "AUDIO", "48k", -1, false, true },
        { 1, 0, 0, "Sam Lee", "AUDIO", "2:14", 0, true, true },
        { 1, 2, 1, "Sam Lee keys", "MIDI", "312 ev", 0, false, true },
        { 2, 0, 0, "maria", "AUDIO", "1:02", 1, false, false },
        { 3, 0, 0, "Ezra bass", "AUDIO", "0:48", 2, false, true },
        { 3, 4, 2, "Ezra stems.zip", "FILE", "14 MB", 2, false, false },
    };
}

class TrackRolePage : public PanelPage<shell::TrackRoleBody>
{
public:
    explicit TrackRolePage (int role) : PanelPage ({ 0, 0, 760, 720 })
    {
        using namespace shell::rolemodel;
        // The role is set first, then the branch fills in only what that role needs. Any value
        // other than hub or contribute lands in the last branch, which supplies the streams.
        panel.setRole (role);
        HubLinkView link;
        shell::TrackRoleBody::Status status;
        if (role == hub)
        {
            link.title = "This track is the project's Hub";
            link.detail = "Every contributing track in this project sends its capture here.";
            link.tone = 1;
        }
        else if (role == contribute)
        {
            link.title = "Linked to the Hub in this project";
            link.detail = "Your capture goes to the Hub on the master bus.";
            link.tone = 1;
            link.offerMakeHub = true;
            panel.setStreamName ("Bass DI");
            panel.setHubChoices ({ { "hub-1", "Master bus", true }, { "hub-2", "Drum bus", false } });
            status = { "Capturing", "bar 17", 1, true };
        }
        else
        {
            link.title = "Linked to the Hub in this project";
            link.detail = "Pick the stream this track plays.";
            link.tone = 1;
            link.showStreams = true;
            link.action = "Open the Hub";
            panel.setStreams (sampleStreams());
            status = { "Playing", "Sam Lee", 1, false };
        }
        panel.setHubLink (link);
        panel.setStatus (status);
    }
};

class FirstRunPage : public PanelPage<shell::FirstRunOverlay>
{
public:
    explicit FirstRunPage (int step) : PanelPage ({ 0, 0, 760, 600 })
    {
        panel.setPairingCode ("quiet-azure-otter");
        panel.setDisplayName ("Sam Lee");
        panel.setStep (step);
    }
};
} // namespace

std::vector<GalleryPageEntry> startPages()
{
    // A negative mode picks a default: 2 for the track role and 1 for the first-run step. For the
    // start page only mode 0 leaves out the session name and recent sessions.
    return {
        { "start", [] (const GalleryOptions& o) { return std::make_unique<StartPage> (o.mode != 0); } },
        { "track-role", [] (const GalleryOptions& o) { return std::make_unique<TrackRolePage> (o.mode < 0 ? 2 : o.mode); } },
        { "first-run", [] (const GalleryOptions& o) { return std::make_unique<FirstRunPage> (o.mode < 0 ? 1 : o.mode); } },
    };
}

} // namespace gantrook::rewrite::gallery
