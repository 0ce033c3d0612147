/*
 * Builds and draws a settings page of nine labelled rows under a product card, with a footer
 * below. Outside code pushes state in through setters, which store it, update the affected widgets
 * and repaint, because the hints and the stored-report count are drawn in paint() from that state.
 * User actions travel the other way through callbacks that are looked up when the action happens,
 * so an unset one does nothing. The current role is the shared state: it decides which switches
 * are usable, whether the resume button shows and what several hints say. Positions in resized()
 * and paint() are separate numbers measured from the same header height, so they have to change
 * together.
 */
#include "AboutTab.h"

#include "SettingsText.h"

#include <ui/shell/BrandArt.h>
#include <ui/shell/BuildInfo.h>
#include <ui/widgets/Fonts.h>

namespace gantrook::rewrite::shell::settings_tabs
{
namespace
{
constexpr std::int64_t dayMs = 86400000;
// Distance between the tops of neighbouring rows. paint() multiplies it by the row index, while
// resized() holds the results as plain numbers: row 6 starts at 102 + 68 * 6 = 510, which is where
// the resume button sits. A new pitch means recalculating those numbers as well.
constexpr int infoRowPitch = 68;

juce::String version() { return productVersion(); }

// Hints for rows 0 to 3, whose text depends on no state. The order must match the first four
// entries of rowLabels, since rowHint() indexes this array with the row number.
const char* const fixedHints[] = {
    "Weekly manifest check; inert until a cloud origin is configured.",
    "Written locally when the plugin crashes.",
    "License texts for the open-source components Vantrope uses.",
    "Replay the 3-step intro overlay.",
};
// The position in this array is the row number used by paint(), by the cases in rowHint() and by
// the offsets in resized(). Inserting or moving a label shifts the meaning of all three.
const char* const rowLabels[] = { "Updates",     "Crash reports",         "Third-party notices", "Tour", "Instance role",
                                  "Hub capture", "Accept track captures", "Send crash reports",  "Share bandwidth stats" };
} // namespace

// Maps a check result to pill text and tone without touching any widget or reading a clock; the
// caller supplies the current time in milliseconds.
UpdatePill updatePillFor (const engine::UpdateCheckResult& r, std::int64_t nowMs)
{
    using State = engine::UpdateCheckResult;
    switch (r.state)
    {
        case State::notAvailable: return { "Not available in this build", widgets::GKPill::neutral };
        case State::checking: return { "Checking...", widgets::GKPill::neutral };
        case State::checkedEarlier:
        {
            // A time of zero or less means no earlier check is recorded, so no age is worked out
            // from it.
            if (r.checkedAtMs <= 0)
                return { "Not checked yet", widgets::GKPill::neutral };
            // A check time later than nowMs would give a negative age; it counts as zero and reads
            // "Checked today".
            const auto age = juce::jmax<std::int64_t> (0, nowMs - r.checkedAtMs);
            if (age < dayMs)
                return { "Checked today", widgets::GKPill::neutral };
            // Ages count whole 24-hour spans, not calendar dates. An age of 90000000 ms is between
            // one and two spans and reads "1 day ago", the singular case; 200000000 ms divides
            // down to 2 and reads "2 days ago".
            if (age < 2 * dayMs)
                return { "Checked 1 day ago", widgets::GKPill::neutral };
            return { "Checked " + juce::String (age / dayMs) + " days ago", widgets::GKPill::neutral };
        }
        // Both kinds of failure share one text, since the user's next step is the same: try again.
        case State::requestFailed:
        case State::manifestRejected: return { "Check failed - try again", widgets::GKPill::warning };
        case State::upToDate: return { "Up to date", widgets::GKPill::success };
        case State::updateAvailable:
        {
            auto latest = r.latestVersion;
            // Strips every leading v in either case before one is added back, so "v1.4.0" and
            // "1.4.0" both end as "v1.4.0" rather than one of them showing "vv1.4.0".
            while (latest.startsWithChar ('v') || latest.startsWithChar ('V'))
                latest = latest.substring (1);
            return { "Update available: v" + latest, widgets::GKPill::warning };
        }
        default: return { "Not checked yet", widgets::GKPill::neutral };
    }
}

juce::String copyrightLine()
{
    return juce::String::fromUTF8 ("Vantrope \xc2\xa9 Halvecrest LLC. All rights reserved.");
}

BrandMarkView::BrandMarkView()
{
    // The mark is decoration, so clicks pass through to whatever lies behind it.
    setInterceptsMouseClicks (false, false);
}

// Takes ownership of the drawable and replaces the previous one; passing null leaves the view
// blank.
void BrandMarkView::setDrawable (std::unique_ptr<juce::Drawable> mark)
{
    drawable = std::move (mark);
    repaint();
}

void BrandMarkView::paint (juce::Graphics& g)
{
    if (drawable != nullptr)
        drawable->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

AboutTab::AboutTab()
{
    brandMark.setDrawable (createBrandMark());
    addAndMakeVisible (brandMark);
    addAndMakeVisible (updatePill);

    // Ties each button to a pointer to the std::function member it triggers, so one loop can wire
    // them all.
    struct ButtonSpec
    {
        widgets::GKButton& button;
        const char* caption;
        int variant;
        std::function<void()> AboutTab::*callback;
    };
    const ButtonSpec buttonEntries[] = {
        { checkNow, "Check now", widgets::GKButton::ghost, &AboutTab::onCheckNow },
        { openReports, "Open report folder", widgets::GKButton::ghost, &AboutTab::onOpenReportFolder },
        { viewLicenses, "View licenses", widgets::GKButton::ghost, &AboutTab::onViewLicenses },
        { showTour, "Show tour", widgets::GKButton::ghost, &AboutTab::onShowTour },
        { resumePaused, "Resume paused", widgets::GKButton::secondary, &AboutTab::onResumePausedTracks },
    };
    for (const auto& entry : buttonEntries)
    {
        entry.button.setText (entry.caption);
        entry.button.setVariant (entry.variant);
        // The lambda keeps the member pointer, not a copy of the function. The callback is read at
        // click time, so one assigned after construction still works and an empty one is skipped.
        entry.button.onClick = [this, callback = entry.callback]
        {
            if (const auto& action = this->*callback)
                action();
        };
        addAndMakeVisible (entry.button);
    }
    // Matches the initial counts of zero: there are no reports to open and no paused tracks to
    // resume until the count setters say otherwise.
    openReports.setEnabled (false);
    resumePaused.setVisible (false);

    roleChoice.setJustificationType (juce::Justification::centredLeft);
    fillRoleChoice();
    roleChoice.onChange = [this] { roleChosen(); };
    addAndMakeVisible (roleChoice);

    hubCapture.setOnChange ([this] (bool on)
    {
        if (onHubCaptureChanged)
            onHubCaptureChanged (on);
    });
    acceptCaptures.setOnChange ([this] (bool on)
    {
        if (onAcceptTrackCapturesChanged)
            onAcceptTrackCapturesChanged (on);
    });
    crashConsent.setOnChange ([this] (bool on)
    {
        if (onConsentChanged)
            onConsentChanged (crashReports, on);
    });
    statsConsent.setOnChange ([this] (bool on)
    {
        if (onConsentChanged)
            onConsentChanged (bandwidthStats, on);
    });
    hubCapture.setOn (true, false);
    acceptCaptures.setOn (true, false);
    crashConsent.setOn (false, false);
    statsConsent.setOn (false, false);
    for (auto* toggle : { &hubCapture, &acceptCaptures, &crashConsent, &statsConsent })
        addAndMakeVisible (*toggle);

    // Runs last because it also lays the tab out, and it gives the pill its first text from a
    // default result.
    setUpdateStatus ({});
}

juce::String AboutTab::getSubtitle() const
{
    return "Vantrope v" + version() + juce::String::fromUTF8 (" \xc2\xb7 Halvecrest LLC");
}

void AboutTab::setContentPalette (const tokens::Palette* newPalette)
{
    updatePill.setPalette (newPalette);
    for (auto* button : { &checkNow, &openReports, &viewLicenses, &showTour, &resumePaused })
        button->setPalette (newPalette);
    for (auto* toggle : { &hubCapture, &acceptCaptures, &crashConsent, &statsConsent })
        toggle->setPalette (newPalette);
    // The custom widgets receive a null palette too, but the combo box needs actual colours, so
    // without a palette it keeps those it last had.
    if (newPalette == nullptr)
        return;
    const auto& p = *newPalette;
    roleChoice.setColour (juce::ComboBox::backgroundColourId, p[tokens::colour::raisedBackground]);
    roleChoice.setColour (juce::ComboBox::textColourId, p[tokens::colour::textPrimary]);
    roleChoice.setColour (juce::ComboBox::outlineColourId, p[tokens::colour::border]);
    roleChoice.setColour (juce::ComboBox::arrowColourId, p[tokens::colour::textMuted]);
    roleChoice.setColour (juce::ComboBox::focusedOutlineColourId, p[tokens::colour::accent]);
}

void AboutTab::setUpdateStatus (const engine::UpdateCheckResult& result)
{
    // An empty clock counts as time zero, which the age clamp in updatePillFor() turns into
    // "Checked today" for a recorded check.
    const auto pill = updatePillFor (result, clock ? clock() : 0);
    pillText = pill.text;
    updatePill.setState (pill.tone, pill.text, true);
    // Blocks a second request while one is running, and any request in a build without checks.
    // Failed states leave the button enabled so the user can retry.
    checkNow.setEnabled (result.state != engine::UpdateCheckResult::notAvailable
                         && result.state != engine::UpdateCheckResult::checking);
    // The pill's ideal width follows its text and the "Check now" button is placed from the pill's
    // right edge, so new text needs a new layout.
    resized();
    repaint();
}

// Rebuilds the list from hubHidden and reselects the current role. Item ids are the role plus one,
// because a JUCE combo box reserves id 0 for "nothing selected"; hub, which is 0, gets id 1.
// Notifications are suppressed so that refilling does not look like a user's choice.
void AboutTab::fillRoleChoice()
{
    roleChoice.clear (juce::dontSendNotification);
    if (! hubHidden)
        roleChoice.addItem ("Hub", hub + 1);
    roleChoice.addItem ("Contribute", contribute + 1);
    roleChoice.addItem ("Playback", playback + 1);
    roleChoice.setSelectedId (role + 1, juce::dontSendNotification);
}

void AboutTab::setHubRoleHidden (bool hidden)
{
    if (hubHidden == hidden)
        return;
    hubHidden = hidden;
    // Hiding the Hub entry moves a Hub instance to Contribute without asking onRoleChanged.
    // Showing the entry again does not bring the Hub role back.
    if (hidden && role == hub)
        role = contribute;
    // The role must already be settled here, since the refill selects the item that matches it.
    fillRoleChoice();
    updateRoleDependents();
    repaint();
}

// Handles a pick in the combo box. The role field keeps its old value until onRoleChanged agrees;
// a refusal, or having no handler at all, puts the old selection back silently so this method is
// not triggered again.
void AboutTab::roleChosen()
{
    // Undoes the id offset: id 3 becomes role 2, Playback.
    const auto chosen = juce::jlimit (0, 2, roleChoice.getSelectedId() - 1);
    if (chosen == role)
        return;
    if (onRoleChanged && onRoleChanged (chosen))
        role = chosen;
    else
        roleChoice.setSelectedId (role + 1, juce::dontSendNotification);
    updateRoleDependents();
    repaint();
}

void AboutTab::setRole (int newRole)
{
    role = juce::jlimit (0, 2, newRole);
    roleChoice.setSelectedId (role + 1, juce::dontSendNotification);
    updateRoleDependents();
    repaint();
}

// Brings the Hub-only widgets in line with role and pausedTrackCount. Code that changes either
// value has to call this afterwards.
void AboutTab::updateRoleDependents()
{
    hubCapture.setEnabled (role == hub);
    acceptCaptures.setEnabled (role == hub);
    resumePaused.setVisible (pausedTrackCount >= 1 && role == hub);
}

void AboutTab::setRoleLocked (bool locked)
{
    if (roleLocked == locked)
        return;
    roleLocked = locked;
    roleChoice.setEnabled (! locked);
    // The lock also changes the hint of row 4, which is drawn by paint().
    repaint();
}

void AboutTab::setPausedTrackCount (int count)
{
    pausedTrackCount = juce::jmax (0, count);
    // Only a count of exactly 1 takes the singular. Zero would read "Resume 0 paused tracks", but
    // the button is hidden then.
    resumePaused.setText (pausedTrackCount == 1 ? juce::String ("Resume 1 paused track")
                                                : "Resume " + juce::String (pausedTrackCount) + " paused tracks");
    updateRoleDependents();
    // The caption changes the button's ideal width, which resized() reads.
    resized();
    repaint();
}

void AboutTab::setCrashReportCount (int count)
{
    crashReportCount = juce::jmax (0, count);
    openReports.setEnabled (crashReportCount > 0);
    repaint();
}

void AboutTab::setHubCapture (bool on)
{
    hubCapture.setOn (on, false);
}

void AboutTab::setAcceptTrackCaptures (bool on)
{
    acceptCaptures.setOn (on, false);
}

void AboutTab::setConsent (Consent consent, bool on)
{
    getConsentSwitch (consent).setOn (on, false);
}

// Computes the text from current state on each call, so nothing is cached. Rows 0 to 3 come from
// the fixed table, and a row outside 0 to 8 yields an empty string.
juce::String AboutTab::rowHint (int row) const
{
    if (row >= 0 && row < 4)
        return fixedHints[row];
    switch (row)
    {
        case 4:
            // The lock takes precedence over the role, as the user first needs to know why the
            // choice is disabled.
            if (roleLocked)
                return "End the session to change role.";
            return role == hub          ? "Collects everyone's tracks into one synced timeline (you host)."
                 : role == contribute ? "Captures THIS track and shares it to the session."
                                      : "Plays a chosen peer stream here.";
        case 5:
            return role != hub ? "Hub role only."
                               : "On: capture your master bus. Off: hub-only (relay and aggregate peers, no master of your own).";
        case 6:
            if (role != hub)
                return "Hub role only.";
            if (pausedTrackCount < 1)
                return "On: contributing tracks may add captures to this session. Off: none of them can, whatever their own pause chip "
                       "in the playlist says.";
            return "On: contributing tracks may add captures to this session. Some tracks are paused individually; Resume clears every "
                   "one of them, including tracks not currently showing a lane.";
        case 7:
            return "Off by default. When on, stored crash reports (a machine hash, stack trace, app version and OS) are uploaded so we "
                   "can fix crashes.";
        case 8:
            return "Off by default. Anonymous: a scrambled session id, whether the link went through our servers, bytes sent and "
                   "received, peer count, window start and end times. No IPs, no names.";
        default: return {};
    }
}

void AboutTab::resized()
{
    const auto h0 = headerHeight();
    const auto width = getWidth();
    brandMark.setBounds (16, h0 + 14, 20, 20);
    // Must be placed before the "Check now" button, which starts 12 pixels after its right edge.
    updatePill.setBounds (244, h0 + 102, updatePill.getIdealWidth(), 22);
    checkNow.setBounds (updatePill.getRight() + 12, h0 + 100, checkNow.getIdealWidth(), 26);
    // Starts at 314 to leave room for the stored-report count, which paint() draws 70 pixels wide
    // from 244.
    openReports.setBounds (314, h0 + 170, openReports.getIdealWidth(), 26);
    viewLicenses.setBounds (244, h0 + 238, viewLicenses.getIdealWidth(), 26);
    showTour.setBounds (244, h0 + 306, showTour.getIdealWidth(), 26);
    // The width stays between 140 and 220: a tab 400 wide gives 400 - 256 = 144, and one 600 wide
    // is capped at 220.
    roleChoice.setBounds (244, h0 + 374, juce::jlimit (140, 220, width - 256), 28);
    hubCapture.setBounds (244, h0 + 444, 44, 24);
    acceptCaptures.setBounds (244, h0 + 512, 44, 24);
    crashConsent.setBounds (244, h0 + 580, 44, 24);
    statsConsent.setBounds (244, h0 + 648, 44, 24);
    resumePaused.setBounds (acceptCaptures.getRight() + 12, h0 + 510, resumePaused.getIdealWidth(), 26);
    // Ends with the footer text, which starts at 736 and is 20 high.
    contentHeight = h0 + 756;
}

void AboutTab::paint (juce::Graphics& g)
{
    TabBase::paint (g);
    if (palette == nullptr)
        return;
    const auto& p = *palette;
    const auto h0 = headerHeight();
    const auto width = getWidth();

    g.setColour (p[tokens::colour::surfaceHover]);
    g.fillRoundedRectangle (0.0f, (float) h0, (float) (width - 32), 84.0f, 7.0f);
    g.setColour (p[tokens::colour::accent].withAlpha ((juce::uint8) 76));
    // The half-pixel inset centres the one-pixel stroke on whole pixels, which keeps the outline
    // crisp and inside the card.
    g.drawRoundedRectangle (0.5f, (float) h0 + 0.5f, (float) (width - 33), 83.0f, 7.0f, 1.0f);
    g.setColour (p[tokens::colour::textPrimary]);
    g.setFont (widgets::monoFont (15.0f, true));
    g.drawText ("Vantrope", 40, h0 + 12, 120, 20, juce::Justification::centredLeft, true);
    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (valueFont());
    g.drawText ("v" + version(), 132, h0 + 14, 80, 16, juce::Justification::centredLeft, true);
    drawWrappedText (g, "Async master-bus collaboration over WebRTC. Drop in, share a session, mix together, across time zones, across DAWs.",
                     bodyFont(), p[tokens::colour::textSecondary], { 16, h0 + 38, width - 64, 34 }, 3);

    // The bound has to equal the number of entries in rowLabels. Each row draws its label at the
    // top and up to two lines of hint 20 pixels below.
    for (int i = 0; i < 9; ++i)
    {
        const auto y = h0 + 102 + infoRowPitch * i;
        g.setColour (p[tokens::colour::textPrimary]);
        g.setFont (bodyFont());
        g.drawText (rowLabels[i], 0, y, 220, 18, juce::Justification::topLeft, true);
        drawWrappedText (g, rowHint (i), bodyFont(), p[tokens::colour::textMuted], { 0, y + 20, 220, 36 }, 2);
    }

    g.setColour (p[tokens::colour::textSecondary]);
    g.setFont (valueFont());
    // Sits in row 1, at 102 + 68 = 170, level with the button that opens the folder.
    g.drawText (juce::String (crashReportCount) + " stored", 244, h0 + 170, 70, 26, juce::Justification::centredLeft, true);

    g.setColour (p[tokens::colour::border]);
    g.fillRect (0, h0 + 726, width - 32, 1);
    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (bodyFont());
    g.drawText ("A product of", 0, h0 + 736, 100, 20, juce::Justification::centredLeft, true);
    g.setColour (p[tokens::colour::textSecondary]);
    g.setFont (widgets::sansFont (11.0f, true).withExtraKerningFactor (0.1f));
    g.drawText ("HALVECREST", 104, h0 + 736, 120, 20, juce::Justification::centredLeft, true);
    g.setColour (p[tokens::colour::textMuted]);
    g.setFont (bodyFont());
    // Shares the footer line with the product text on the left by spanning the full width and
    // aligning right.
    g.drawText (copyrightLine(), 0, h0 + 736, width - 32, 20, juce::Justification::centredRight, true);
}

} // namespace gantrook::rewrite::shell::settings_tabs
