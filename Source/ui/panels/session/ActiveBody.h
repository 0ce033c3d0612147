#pragma once

#include "CoverageBlock.h"

#include <ui/panels/playlist/PlaylistView.h>
#include <ui/shell/Region.h>

#include <vector>

namespace gantrook::rewrite::shell
{
/** The editor's main area while a session view shows: the coverage header and the playlist, one of
    them at a time over the whole area. It forwards the session-level state to both, so the hidden
    one is current when the view switches, and draws nothing itself. */
class ActiveBody : public Region
{
public:
    using StreamEntry = CoverageBlock::StreamItem;

    ActiveBody();

    void setStreams (const std::vector<StreamEntry>& streams);
    void setCapturing (bool capturing);
    void setWorkingAlone (bool alone);
    void setSpanBeats (float beats);
    void setCoverageView (bool on);

    bool isCapturing() const noexcept { return capturing; }
    bool isWorkingAlone() const noexcept { return workingAlone; }
    bool isCoverageView() const noexcept { return coverageView; }

    CoverageBlock& coverage() noexcept { return coverageBlock; }
    PlaylistView& playlist() noexcept { return playlistView; }

    void setPalette (const tokens::Palette* newPalette) override;
    void resized() override;

private:
    CoverageBlock coverageBlock;
    PlaylistView playlistView;
    bool capturing = false;
    bool workingAlone = true;
    bool coverageView = false;
};

} // namespace gantrook::rewrite::shell
