#include "ActiveBody.h"

namespace gantrook::rewrite::shell
{
ActiveBody::ActiveBody()
{
    addChildComponent (coverageBlock);
    addAndMakeVisible (playlistView);
}

void ActiveBody::resized()
{
    coverageBlock.setBounds (getLocalBounds());
    playlistView.setBounds (getLocalBounds());
}

void ActiveBody::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    coverageBlock.setPalette (newPalette);
    playlistView.setPalette (newPalette);
}

void ActiveBody::setStreams (const std::vector<StreamEntry>& streams)
{
    if (streams.empty())
    {
        if (capturing)
            return;
        capturing = true;
        coverageBlock.setCapturing (true);
        resized();
        return;
    }
    capturing = false;
    coverageBlock.setStreams (streams);
    resized();
}

void ActiveBody::setCapturing (bool shouldCapture)
{
    if (shouldCapture == capturing)
        return;
    capturing = shouldCapture;
    coverageBlock.setCapturing (shouldCapture);
    resized();
}

void ActiveBody::setWorkingAlone (bool alone)
{
    if (alone == workingAlone)
        return;
    workingAlone = alone;
    coverageBlock.setWorkingAlone (alone);
    playlistView.setWorkingAlone (alone);
}

void ActiveBody::setSpanBeats (float beats)
{
    coverageBlock.setSpanBeats (beats);
    playlistView.setTimelineLength (beats);
}

void ActiveBody::setCoverageView (bool on)
{
    coverageView = on;
    coverageBlock.setTextView (on);
    coverageBlock.setVisible (on);
    playlistView.setVisible (! on);
    resized();
    repaint();
}

} // namespace gantrook::rewrite::shell
