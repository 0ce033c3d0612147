#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace gantrook::rewrite::shell
{
/** How far a shared file has got, as its chip shows it. */
struct FileChipState
{
    enum Upload : int { waitingForHub = 0, uploading = 1, shared = 2, notShared = 3, noLongerShared = 4 };

    int partsPresent = 0, partsTotal = 0;
    bool complete = false, failedVerification = false, busy = false, hasLocalCopy = false;
    bool mine = false, sharedWithHub = false;
    int uploadState = waitingForHub;
    int uploadDone = 0, uploadTotal = 0;

    bool operator== (const FileChipState& other) const noexcept;
    bool operator!= (const FileChipState& other) const noexcept { return ! (*this == other); }
};

/** One shared file of the session as the editor hands it to the chat. */
struct SharedFile
{
    int id = 0;
    bool mine = false;
    juce::String sharer;
    int colour = -1; // lane colour 0..11; -1 for own files
    juce::String fileName;
    std::int64_t size = 0;
    FileChipState state;
};

namespace filechip
{
/** "512 B", whole KB below a MiB, MB with one decimal below a GiB, GB with two decimals. */
juce::String sizeText (std::int64_t bytes);

/** The size followed by what the chip is doing; the size alone without a state. */
juce::String subtitle (std::int64_t bytes, const FileChipState* state, bool armed);

/** The buttons a chip offers: none while busy or unknown; "Retry" and a wide "Discard" after a
    failed check; otherwise a narrow "×". */
struct Buttons
{
    bool retry = false;
    bool second = false;
    bool wideSecond = false;
};
Buttons buttonsFor (const FileChipState* state);

/** A complete, idle chip can be saved. */
bool canSave (const FileChipState* state);

/** What a plain click on the chip's body asks for. */
enum class BodyClick { nothing, retry, save };
BodyClick bodyClick (const FileChipState* state);

/** The caption of the second button: "×" when narrow, else "Confirm" while armed, "Discard" when not. */
juce::String secondButtonCaption (const Buttons& buttons, bool armed);
} // namespace filechip

/** The two-click discard: the first click on a chip's "×" arms it for a while, a second click
    inside that time confirms. Times are the shared UI clock's 32-bit milliseconds. */
class ArmedChip
{
public:
    static constexpr juce::uint32 lifetimeMs = 4000;

    /** Arms a file (0 disarms); false when it was already the armed one, which keeps its deadline. */
    bool arm (int fileId, juce::uint32 nowMs);
    /** Disarms once the deadline has passed; true when that happened. */
    bool lapse (juce::uint32 nowMs);

    int fileId() const noexcept { return armed; }
    bool isArmed (int id) const noexcept { return armed != 0 && armed == id; }

private:
    int armed = 0;
    juce::uint32 deadline = 0;
};

/** True once a 32-bit millisecond time has moved past a deadline, across the counter's wrap. */
bool hasPassed (juce::uint32 nowMs, juce::uint32 deadlineMs) noexcept;

} // namespace gantrook::rewrite::shell
