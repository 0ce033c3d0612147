// The editor's geometry: the physical window divided by the UI scale into a logical layout that
// only the root carries, and the limits the host may resize the window within.
#include "PluginEditor.h"

#include "EditorGeometry.h"

#include <base/SettingsKeys.h>
#include <ui/shell/SharedUiClock.h>

namespace gantrook::rewrite
{
void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (tokens::paletteFor (static_cast<tokens::ThemeId> (themeId))[tokens::colour::windowBackground]);
}

void PluginEditor::resized()
{
    const int width = getWidth(), height = getHeight();
    if (width <= 0 || height <= 0)
        return;

    // Children are laid out in unscaled units and the root's transform enlarges them, so at scale
    // 2 a 1600 by 1000 window is laid out as about 800 by 500.
    const auto logical = editor::logicalSize (width, height, uiScale);
    const auto layout = editor::layoutEditor (logical.x, logical.y);

    root.setBounds (layout.root);
    header.setBounds (layout.header);
    footer.setBounds (layout.footer);
    roleSwitch.setBounds (layout.statusStrip);
    edgeGlow.setBounds (layout.overlay);
    startScreen.setBounds (layout.inset);
    activeBody.setBounds (layout.body);
    trackRole.setBounds (layout.inset);
    for (auto* overlay : std::initializer_list<juce::Component*> { &firstRun, &pairPopover, &peerSync, &cloudPopover, &inspector, &toasts,
                                                                  &diagnosticsDrawer, &settingsDialog, &chatPopup })
        overlay->setBounds (layout.overlay);

    // The splash takes the window's physical bounds, unlike the panels above, which use logical
    // ones.
    loadingOverlay.setBounds (getLocalBounds());
    windowSize.resized ({ width, height }, shell::sharedUiClockMs());
}

void PluginEditor::setUiScale()
{
    uiScale = clampUiScale (processor.getSettings().uiScale);
    root.setTransform (editor::isUnitScale (uiScale) ? juce::AffineTransform() : juce::AffineTransform::scale ((float) uiScale));

    const auto minimum = editor::minimumWindowSize (uiScale);
    constrainer.setMinimumSize (minimum.width, minimum.height);
    constrainer.setMaximumSize (editor::largestWindowSide, editor::largestWindowSide);

    // Only grows the window, and each side separately. A width of 0 means it has not been sized
    // yet, so it is left alone.
    if (getWidth() > 0 && (getWidth() < minimum.width || getHeight() < minimum.height))
        setSize (juce::jmax (getWidth(), minimum.width), juce::jmax (getHeight(), minimum.height));
    // Needed even when setSize was skipped: a new scale changes the logical layout while the
    // window size stays the same, and JUCE calls resized only on a size change.
    resized();
}

} // namespace gantrook::rewrite
