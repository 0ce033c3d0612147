/*
 * Derives what a file chip says, which buttons it has and what a click on it means, all from one
 * FileChipState snapshot. The filechip functions keep no state and take a null pointer as an
 * unknown file, which gets no buttons and no click. They rank the flags alike, with busy and
 * failed verification ahead of complete, so text, buttons and clicks agree. ArmedChip holds the
 * one file waiting for a second click, and its caller must supply the time and call lapse, since
 * nothing here runs by itself.
 */
#include "ChatFileChips.h"

namespace gantrook::rewrite::shell
{
namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

const juce::String& dot()
{
    static const auto separator = utf8 (" \xc2\xb7 ");
    return separator;
}

// Rounds down, so 2 of 3 gives 66 and 100 appears only when all of it is there. An unknown total
// of 0 gives 0 instead of a division by zero.
int percentOf (std::int64_t part, std::int64_t whole)
{
    return whole <= 0 ? 0 : (int) (part * 100 / whole);
}

juce::String ownShareSuffix (const FileChipState& s)
{
    switch (s.uploadState)
    {
        case FileChipState::waitingForHub: return dot() + "waiting for hub";
        case FileChipState::uploading: return dot() + "sharing " + juce::String (percentOf (s.uploadDone, s.uploadTotal)) + "%";
        case FileChipState::shared: return dot() + "shared" + dot() + (s.hasLocalCopy ? "drag out" : "click to save");
        case FileChipState::notShared: return dot() + "not shared" + dot() + "click to retry";
        case FileChipState::noLongerShared: return dot() + "no longer shared" + dot() + "click to share again";
        default: return {};
    }
}

// The first matching case wins. An armed chip that failed verification keeps its failure text,
// because its wide button already changes to "Confirm".
juce::String stateSuffix (const FileChipState& s, bool armed)
{
    if (armed && ! s.failedVerification)
        return dot() + utf8 (s.sharedWithHub ? "click \xc3\x97 again to stop sharing for everyone" : "click \xc3\x97 again to discard");
    if (s.failedVerification)
        return dot() + "failed verification" + dot() + "retry or discard";
    if (s.busy)
        return dot() + utf8 ("preparing\xe2\x80\xa6");
    // An upload state outside the enum yields an empty suffix, and the chip then falls through to
    // the receiving texts below.
    if (s.mine)
        if (auto own = ownShareSuffix (s); own.isNotEmpty())
            return own;
    if (s.complete)
        return dot() + (s.hasLocalCopy ? "drag out" + dot() + "click to save" : "ready" + dot() + "click to save");
    return dot() + "receiving " + juce::String (percentOf (s.partsPresent, s.partsTotal)) + "%";
}
} // namespace

bool FileChipState::operator== (const FileChipState& o) const noexcept
{
    // ChatPopup::setSharedFiles repaints on this comparison, so a field left out here would change
    // without the chip showing it.
    return partsPresent == o.partsPresent && partsTotal == o.partsTotal && complete == o.complete
        && failedVerification == o.failedVerification && busy == o.busy && hasLocalCopy == o.hasLocalCopy && mine == o.mine
        && sharedWithHub == o.sharedWithHub && uploadState == o.uploadState && uploadDone == o.uploadDone
        && uploadTotal == o.uploadTotal;
}

namespace filechip
{
juce::String sizeText (std::int64_t bytes)
{
    constexpr std::int64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes < kib)
        return juce::String (bytes) + " B";
    // Integer division drops the remainder: 1535 bytes reads "1 KB".
    if (bytes < mib)
        return juce::String (bytes / kib) + " KB";
    if (bytes >= gib)
        return juce::String ((double) bytes / (double) gib, 2) + " GB";
    return juce::String ((double) bytes / (double) mib, 1) + " MB";
}

juce::String subtitle (std::int64_t bytes, const FileChipState* state, bool armed)
{
    auto text = sizeText (bytes);
    if (state != nullptr)
        text += stateSuffix (*state, armed);
    return text;
}

Buttons buttonsFor (const FileChipState* state)
{
    if (state == nullptr || state->busy)
        return {};
    if (state->failedVerification)
        return { true, true, true };
    return { false, true, false };
}

bool canSave (const FileChipState* state)
{
    return state != nullptr && ! state->busy && ! state->failedVerification && state->complete;
}

BodyClick bodyClick (const FileChipState* state)
{
    if (state == nullptr)
        return BodyClick::nothing;
    const auto upload = state->uploadState;
    // Tested before canSave, so an own file that is complete but not shared is offered to the Hub
    // again rather than saved.
    if (state->mine && ! state->failedVerification
        && (upload == FileChipState::waitingForHub || upload == FileChipState::notShared || upload == FileChipState::noLongerShared))
        return BodyClick::retry;
    return canSave (state) ? BodyClick::save : BodyClick::nothing;
}

juce::String secondButtonCaption (const Buttons& buttons, bool armed)
{
    if (! buttons.wideSecond)
        return juce::String::fromUTF8 ("\xc3\x97");
    return armed ? "Confirm" : "Discard";
}
} // namespace filechip

bool hasPassed (juce::uint32 nowMs, juce::uint32 deadlineMs) noexcept
{
    // The unsigned difference read as signed survives the wrap: now 5 against deadline 0xFFFFFFFB
    // gives 10, which is past. This holds while the two times are less than 2^31 ms apart, about
    // 24 days.
    return (std::int32_t) (nowMs - deadlineMs) > 0;
}

bool ArmedChip::arm (int fileId, juce::uint32 nowMs)
{
    if (fileId == armed)
        return false;
    armed = fileId;
    deadline = fileId == 0 ? 0 : nowMs + lifetimeMs;
    return true;
}

bool ArmedChip::lapse (juce::uint32 nowMs)
{
    // A deadline of 0 means nothing by itself, so the armed id has to be tested first.
    if (armed == 0 || ! hasPassed (nowMs, deadline))
        return false;
    armed = 0;
    deadline = 0;
    return true;
}

} // namespace gantrook::rewrite::shell
