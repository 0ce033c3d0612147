#include "CellInspect.h"

#include <ui/widgets/Fonts.h>
#include <ui/widgets/Icons.h>

#include <cmath>

namespace gantrook::rewrite::shell
{
namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

juce::String decimals (double value, int places) { return juce::String (value, places); }

/** Averages each sample with its two neighbours, repeatedly, along rows and then along columns. */
void blurInPlace (juce::Image& image, int passes)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    const auto blurLine = [passes] (juce::uint8* start, int count, int step)
    {
        if (count < 3)
            return;
        for (int pass = 0; pass < passes; ++pass)
        {
            auto* d = start;
            juce::uint32 last = d[0];
            d[0] = (juce::uint8) ((d[0] + d[step] + 1) / 3);
            for (int i = 1; i < count - 1; ++i)
            {
                d += step;
                const juce::uint32 current = d[0];
                d[0] = (juce::uint8) ((last + current + d[step] + 1) / 3);
                last = current;
            }
            d += step;
            d[0] = (juce::uint8) ((last + d[0] + 1) / 3);
        }
    };
    for (int y = 0; y < data.height; ++y)
        blurLine (data.getLinePointer (y), data.width, data.pixelStride);
    for (int x = 0; x < data.width; ++x)
        blurLine (data.getPixelPointer (x, 0), data.height, data.lineStride);
}

constexpr int shadowRadius = 60;
constexpr int shadowMargin = shadowRadius + 1;

/** The box's shadow as a mask, the framework's drop shadow of the rounded box at the same softness
    for the same radius, blurred at a quarter of the size. The box never changes size, so the mask is
    made once and every paint only blends it: a 60 px blur over the whole box is otherwise the most
    expensive thing the editor paints. */
const juce::Image& boxShadowMask()
{
    static const juce::Image mask = []
    {
        constexpr auto boxWidth = CellInspect::boxWidth;
        constexpr auto boxHeight = CellInspect::boxHeight;
        constexpr auto corner = 12.0f;
        constexpr int scale = 4;
        const auto width = (boxWidth + 2 * shadowMargin + scale - 1) / scale * scale;
        const auto height = (boxHeight + 2 * shadowMargin + scale - 1) / scale * scale;
        juce::Image small (juce::Image::SingleChannel, width / scale, height / scale, true);
        {
            juce::Graphics g (small);
            g.addTransform (juce::AffineTransform::scale (1.0f / scale));
            g.setColour (juce::Colours::white);
            g.fillRoundedRectangle ((float) shadowMargin, (float) shadowMargin, (float) boxWidth, (float) boxHeight, corner);
        }
        // Repeated three-point averages spread like a Gaussian whose variance grows by 2/3 px² a
        // pass; the framework runs 2 x radius passes at full size, so a quarter size needs a sixteenth.
        blurInPlace (small, juce::jmax (1, 2 * shadowRadius / (scale * scale)));

        juce::Image full (juce::Image::SingleChannel, width, height, true);
        {
            juce::Graphics g (full);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.setColour (juce::Colours::white);
            g.drawImage (small, full.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit, true);
        }
        return full;
    }();
    return mask;
}
} // namespace

// ---- Details and texts --------------------------------------------------------------------------

void CellInspect::Details::setPreviewProblem (int status)
{
    static const char* const texts[][2] = {
        { "", "" },
        { "Nothing to preview", "It is no longer cached. Try Re-request." },
        { "This range was deleted", "Restore previous take brings the audio back." },
        { "No audio in this stream", "MIDI plays through a Track Receive, not the preview." },
        { "Preview failed", "Try Restore previous take, or Re-request it." },
    };
    const auto index = juce::isPositiveAndBelow (status, 5) ? status : 0;
    problemTitle = texts[index][0];
    problemHint = texts[index][1];
}

juce::String CellInspect::Details::storedIdFor (std::uint64_t contentHash)
{
    return juce::String::toHexString ((juce::int64) contentHash).toLowerCase().paddedLeft ('0', 16).substring (0, 8);
}

juce::Point<int> CellInspect::boxPosition (juce::Point<int> a, int width, int height) noexcept
{
    const auto x = a.x < 196 ? 16 : juce::jmin (juce::jmax (width - 376, 16), a.x - 180);
    const auto y = a.y + 366 <= height - 16 ? a.y + 52 : juce::jmax (a.y - 366, 16);
    return { x, y };
}

CellInspect::ButtonStates CellInspect::buttonStates (const Details& d)
{
    ButtonStates states;
    states.restore = d.hasTake && d.takeCount > 1;
    states.pin = d.hasTake;
    states.pinLabel = d.pinned ? "Unpin" : "Pin this take";
    states.play = d.canPlay || d.playing;
    states.playLabel = d.playing ? "Stop" : "Play";
    states.reRequest = d.canReRequest;
    return states;
}

juce::String CellInspect::titleText (const juce::String& name, int number)
{
    return name + utf8 (" \xc2\xb7 chunk #") + juce::String (number);
}

juce::String CellInspect::beatTimeText (float beat)
{
    const auto seconds = (double) beat * 0.5;
    const auto minutes = (int) std::floor (seconds / 60.0);
    const auto rest = seconds - 60.0 * minutes;
    return juce::String (minutes) + ":" + (rest < 10.0 ? "0" : "") + decimals (rest, 2);
}

juce::String CellInspect::subtitleText (float start, float end)
{
    return "beats " + decimals (start, 1) + utf8 (" \xe2\x86\x92 ") + decimals (end, 1) + utf8 (" \xc2\xb7 ") + beatTimeText (start);
}

juce::String CellInspect::encodedText (const Details& d)
{
    if (! d.hasTake)
        return "-";
    return d.format + utf8 (" \xc2\xb7 ") + decimals (d.sizeBytes / 1024.0, 1) + " KB";
}

juce::String CellInspect::spanText (const Details& d)
{
    if (! d.hasTake)
        return "-";
    return "beats " + decimals (d.startBeat, 2) + utf8 (" \xe2\x86\x92 ") + decimals (d.endBeat, 2) + utf8 (" \xc2\xb7 ") + juce::String (d.count) + " " + d.unit;
}

// ---- Component ----------------------------------------------------------------------------------

CellInspect::CellInspect()
{
    closeButton.setIcon (widgets::icon::close);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };

    const auto secondary = [] (widgets::GKButton& button, const char* label)
    {
        button.setVariant (widgets::GKButton::secondary);
        button.setSizeVariant (widgets::GKButton::small);
        button.setText (label);
    };
    secondary (reRequestButton, "Re-request");
    secondary (restoreButton, "Restore previous take");
    secondary (pinButton, "Pin this take");
    playButton.setVariant (widgets::GKButton::primary);
    playButton.setSizeVariant (widgets::GKButton::small);
    playButton.setIcon (widgets::icon::play);
    playButton.setText ("Play");

    reRequestButton.onClick = [this]
    {
        if (onReRequest)
            onReRequest();
    };
    playButton.onClick = [this]
    {
        if (onPlay)
            onPlay (shown.playing);
    };
    restoreButton.onClick = [this]
    {
        if (onRestore)
            onRestore();
    };
    pinButton.onClick = [this]
    {
        if (onPin)
            onPin (! shown.pinned);
    };

    for (auto* child : std::initializer_list<juce::Component*> { &closeButton, &reRequestButton, &playButton, &restoreButton, &pinButton })
        addAndMakeVisible (child);
    updateButtons();
    setVisible (false);
}

void CellInspect::showFor (juce::Point<int> newAnchor, const juce::String& name, int id, int number, float start, float end, Details newDetails)
{
    anchor = newAnchor;
    laneName = name;
    laneId = id;
    cellNumber = number;
    startBeat = start;
    endBeat = end;
    shown = std::move (newDetails);
    updateButtons();
    setVisible (true);
    resized();
    repaint();
}

void CellInspect::setDetails (Details newDetails)
{
    if (! isVisible())
        return;
    shown = std::move (newDetails);
    updateButtons();
    repaint();
}

void CellInspect::updateButtons()
{
    const auto states = buttonStates (shown);
    restoreButton.setEnabled (states.restore);
    pinButton.setEnabled (states.pin);
    pinButton.setText (states.pinLabel);
    playButton.setEnabled (states.play);
    playButton.setText (states.playLabel);
    reRequestButton.setEnabled (states.reRequest);
}

juce::Rectangle<int> CellInspect::boxBounds() const noexcept
{
    const auto at = boxPosition (anchor, getWidth(), getHeight());
    return { at.x, at.y, boxWidth, boxHeight };
}

void CellInspect::resized()
{
    const auto box = boxBounds();
    const auto x = box.getX();
    const auto y = box.getY();
    closeButton.setBounds (x + 322, y + 16, 22, 22);
    restoreButton.setBounds (x + 16, y + 234, 160, 28);
    pinButton.setBounds (x + 16 + 160 + 8, y + 234, 160, 28);
    reRequestButton.setBounds (x + 16, y + 270, 160, 28);
    playButton.setBounds (x + 16 + 160 + 8, y + 270, 160, 28);
}

void CellInspect::setPalette (const tokens::Palette* newPalette)
{
    Region::setPalette (newPalette);
    tick = newPalette == nullptr ? nullptr : widgets::iconDrawable (widgets::icon::check, (*newPalette)[tokens::colour::success]);
    closeButton.setPalette (newPalette);
    for (auto* button : { &reRequestButton, &playButton, &restoreButton, &pinButton })
        button->setPalette (newPalette);
}

void CellInspect::mouseDown (const juce::MouseEvent& event)
{
    if (! boxBounds().contains (event.getPosition()) && onClose)
        onClose();
}

void CellInspect::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto box = boxBounds();
    const auto x = box.getX();
    const auto y = box.getY();
    const auto accentColour = p[accent];

    g.fillAll (juce::Colour (0x73020008));

    g.setColour (accentColour.withAlpha ((juce::uint8) 102));
    g.fillRect (anchor.x, juce::jmin (y, anchor.y), 1, std::abs (y - anchor.y));

    juce::Path dot;
    dot.addEllipse ((float) anchor.x - 3.5f, (float) anchor.y - 3.5f, 7.0f, 7.0f);
    juce::DropShadow (accentColour.withAlpha ((juce::uint8) 204), 10, {}).drawForPath (g, dot);
    g.setColour (accentColour);
    g.fillPath (dot);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 128));
    g.drawImageAt (boxShadowMask(), x - shadowMargin, y - shadowMargin + 20, true);
    g.setColour (p[surface]);
    g.fillRoundedRectangle (box.toFloat(), 12.0f);
    g.setColour (accentColour.withAlpha ((juce::uint8) 76));
    g.drawRoundedRectangle ((float) x + 0.5f, (float) y + 0.5f, 359.0f, 313.0f, 12.0f, 1.0f);

    g.setColour (laneId >= 0 ? palette->lane (laneId) : p[textSecondary]);
    g.fillEllipse ((float) x + 16.0f, (float) y + 17.0f, 10.0f, 10.0f);

    g.setColour (p[textPrimary]);
    g.setFont (widgets::sansFont (13.0f, true));
    g.drawText (titleText (laneName, cellNumber), x + 34, y + 14, 304, 16, juce::Justification::topLeft, true);
    g.setColour (p[textMuted]);
    g.setFont (widgets::monoFont (10.0f));
    g.drawText (subtitleText (startBeat, endBeat), x + 34, y + 30, 304, 14, juce::Justification::topLeft, true);

    g.setColour (p[raisedBackground]);
    g.fillRoundedRectangle ((float) x + 16.0f, (float) y + 52.0f, 328.0f, 56.0f, 6.0f);
    g.setColour (p[border].withAlpha ((juce::uint8) 128));
    g.fillRect (x + 26, y + 80, 308, 1);
    if (shown.problemTitle.isEmpty())
    {
        g.setColour (p[textMuted]);
        g.setFont (widgets::sansFont (11.0f));
        g.drawText (shown.hasTake ? "Waveform preview unavailable" : "No audio stored yet", x + 26, y + 52, 308, 56, juce::Justification::centred, true);
    }
    else
    {
        g.setColour (p[textSecondary]);
        g.setFont (widgets::sansFont (11.0f));
        g.drawText (shown.problemTitle, x + 26, y + 52, 308, 30, juce::Justification::centredBottom, true);
        g.setColour (p[textMuted]);
        g.setFont (widgets::sansFont (10.0f));
        g.drawText (shown.problemHint, x + 26, y + 80, 308, 28, juce::Justification::centredTop, true);
    }

    paintInfoRows (g, box);

    g.setColour (p[textMuted]);
    g.setFont (widgets::sansFont (10.0f));
    g.drawText (utf8 (shown.pinned ? "Pinned \xc2\xb7 a peer re-take won't overwrite this take." : "Restore reverts the last re-take \xc2\xb7 pin freezes this take."),
                x + 16, y + 218, 328, 14, juce::Justification::centredLeft, true);
}

void CellInspect::paintInfoRows (juce::Graphics& g, juce::Rectangle<int> box)
{
    using namespace tokens::colour;
    const auto& p = *palette;
    const auto x = box.getX();
    struct InfoRow
    {
        const char* label;
        juce::String value;
        int colour;
        bool mono;
        bool tick;
    };
    const InfoRow rows[] = {
        { "Source", laneName, textPrimary, true, false },
        { "Encoded", encodedText (shown), textPrimary, true, false },
        { "Span", spanText (shown), textPrimary, true, false },
        shown.hasTake ? InfoRow { "Cache", utf8 ("stored \xc2\xb7 ") + shown.storedId, success, true, true }
                      : InfoRow { "Cache", "not stored yet", textMuted, false, false },
    };
    auto rowY = box.getY() + 120;
    for (const auto& row : rows)
    {
        g.setColour (p[textMuted]);
        g.setFont (widgets::sansFont (11.0f));
        g.drawText (row.label, x + 16, rowY, 70, 16, juce::Justification::centredLeft, false);
        auto valueX = x + 100;
        auto valueWidth = 244;
        if (row.tick)
        {
            if (tick != nullptr)
                widgets::drawIconWithin (g, *tick, { (float) x + 100.0f, (float) rowY + 2.0f, 11.0f, 11.0f }, 1.0f);
            valueX += 16;
            valueWidth = 228;
        }
        g.setColour (p[row.colour]);
        g.setFont (row.mono ? widgets::monoFont (11.0f) : widgets::sansFont (11.0f));
        g.drawText (row.value, valueX, rowY, valueWidth, 16, juce::Justification::centredLeft, true);
        rowY += 18;
    }
}

} // namespace gantrook::rewrite::shell
