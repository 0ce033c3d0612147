/*
 * Builds the gallery pages that lay out the widget set in fixed states, along with pages for fonts
 * and palette colours. Widget pages create and place their children once in the constructor, at
 * hand-picked coordinates that must stay inside preferredBounds. Colours come later through
 * setPalette, so pages whose widgets need a particular lane colour or a palette field keep
 * pointers to them and fill those in there. The type and palette pages have no children and draw
 * straight from the palette in paint. widgetPages exposes them all as named factories.
 */
#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/shell/ColorPickerPopover.h>
#include <ui/shell/EdgeGlow.h>
#include <ui/shell/SlimScrollBar.h>
#include <ui/shell/ToastStack.h>
#include <ui/widgets/CoverageTape.h>
#include <ui/widgets/Fonts.h>
#include <ui/widgets/GKBeatRuler.h>
#include <ui/widgets/GKButton.h>
#include <ui/widgets/GKCoverageFlashTape.h>
#include <ui/widgets/GKGainSlider.h>
#include <ui/widgets/GKIconButton.h>
#include <ui/widgets/GKMixBadge.h>
#include <ui/widgets/GKPill.h>
#include <ui/widgets/GKSegmented.h>
#include <ui/widgets/GKSliderField.h>
#include <ui/widgets/GKToggle.h>
#include <ui/widgets/GKToggleChip.h>
#include <ui/widgets/GKUsageBar.h>
#include <ui/widgets/Icons.h>

namespace gantrook::rewrite::gallery
{
using namespace widgets;

namespace
{
class ButtonsPage : public WidgetPage
{
public:
    ButtonsPage()
    {
        const char* variantNames[] = { "GHOST", "SECONDARY", "PRIMARY", "DANGER" };
        const char* captionsBySize[] = { "Small", "Medium", "Large" };
        for (int variant = 0; variant < 4; ++variant)
        {
            // Rows start at 50, 112, 174 and 236. The tallest button is 36 high, so the last row
            // ends at 272, clear of the icon buttons at 310.
            const auto y = 50 + variant * 62;
            caption (variantNames[variant], 24, y);
            auto x = 24;
            for (int size = 0; size < 3; ++size)
            {
                // Only the medium button gets an icon; -1 tells addButton to leave it out. The
                // button comes back already sized to its content, so its width can be used to
                // place the next one.
                auto& b = addButton (variant, size, captionsBySize[size], size == 1 ? icon::link : -1, x, y);
                x += b.getWidth() + 12;
            }
            auto& hovered = addButton (variant, 1, "Hovered", icon::check, x, y);
            x += hovered.getWidth() + 12;
            showHovered (hovered);
            auto& disabled = addButton (variant, 1, "Disabled", icon::close, x, y);
            disabled.setEnabled (false);
        }

        caption ("ICON BUTTONS: NEUTRAL, HOVERED, DANGER, ACCENT, DISABLED", 24, 310);
        for (int i = 0; i < 5; ++i)
        {
            auto& b = add<GKIconButton> ({ 24 + i * 44, 310, 32, 32 });
            // Buttons 0, 1 and 4 share the settings icon and the neutral variant, so the only
            // differences between them are the hovered and disabled states.
            b.setIcon (i == 2 ? icon::close : i == 3 ? icon::plus : icon::settings);
            b.setVariant (i == 2 ? GKIconButton::danger : i == 3 ? GKIconButton::accent : GKIconButton::neutral);
            if (i == 1)
                showHovered (b);
            if (i == 4)
                b.setEnabled (false);
        }

        caption ("ICONS", 24, 380);
        // Follows iconCount, so a new icon shows up here by itself. The single row has room for
        // 18: the last would end at 24 + 17 * 40 + 32 = 736, and a nineteenth would run past the
        // 760 page width.
        for (int id = 0; id < iconCount; ++id)
        {
            auto& b = add<GKIconButton> ({ 24 + id * 40, 380, 32, 32 });
            b.setIcon (id);
        }
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 440 }; }

private:
    // Creates a button at a placeholder size, then fits it once its content is known. Variant,
    // size, text and icon are all set before getIdealWidth is asked for, so the width accounts for
    // them. Final heights are 28, 32 and 36 for sizes 0, 1 and 2.
    GKButton& addButton (int variant, int size, const juce::String& text, int iconId, int x, int y)
    {
        auto& b = add<GKButton> ({ x, y, 10, 10 + size * 4 + 22 });
        b.setVariant (variant);
        b.setSizeVariant (size);
        b.setText (text);
        if (iconId >= 0)
            b.setIcon (iconId);
        b.setSize (b.getIdealWidth(), 28 + size * 4);
        return b;
    }
};

class TogglesPage : public WidgetPage
{
public:
    TogglesPage()
    {
        caption ("TOGGLES", 24, 50);
        // This toggle and the disabled one below it never call setOn, so they show the state a new
        // GKToggle starts in; their neighbours on the right are switched off explicitly.
        auto& on = add<GKToggle> ({ 24, 50, 300, 40 });
        on.setLabels ("Send my mix", "Peers hear your master bus as you play it.");
        auto& off = add<GKToggle> ({ 340, 50, 300, 40 });
        off.setLabels ("Reduce motion", {});
        off.setOn (false, false);
        auto& disabled = add<GKToggle> ({ 24, 100, 300, 40 });
        disabled.setLabels ("Disabled", "Needs a peer first.");
        disabled.setEnabled (false);
        auto& disabledOff = add<GKToggle> ({ 340, 100, 300, 40 });
        disabledOff.setLabels ("Disabled, off", {});
        disabledOff.setOn (false, false);
        disabledOff.setEnabled (false);

        caption ("CHIPS", 24, 180);
        auto x = 24;
        // Chip 0 is on, chip 1 is off, chip 2 is on but disabled, and chip 3 is on with no text
        // and dotOnly set. These are settled before the width is measured, because the next chip
        // is placed from that width.
        for (int i = 0; i < 4; ++i)
        {
            auto& chip = add<GKToggleChip> ({ x, 180, 10, 28 });
            chip.setText (i == 0 ? "MIDI" : i == 1 ? "Audio" : i == 2 ? "Disabled" : "");
            chip.dotOnly = i == 3;
            chip.setOn (i != 1);
            chip.setEnabled (i != 2);
            chip.setSize (chip.getIdealWidth(), 28);
            x += chip.getWidth() + 10;
        }

        caption ("SEGMENTED", 24, 240);
        auto& compact = add<GKSegmented> ({ 24, 240, 300, 30 });
        compact.setItems ({ "Bars", "Beats", "Time" });
        compact.setSelectedIndex (1);
        // No index is selected here, so the disabled control shows its initial selection.
        auto& compactDisabled = add<GKSegmented> ({ 340, 240, 300, 30 });
        compactDisabled.setItems ({ "Bars", "Beats", "Time" });
        compactDisabled.setEnabled (false);
        auto& cardsControl = add<GKSegmented> ({ 24, 280, 616, 52 });
        cardsControl.setItems ({ "48 kHz", "96 kbps", "Opus" });
        cardsControl.useCardStyle();
        cardsControl.setSelectedIndex (2);

        caption ("PILLS", 24, 370);
        const char* tones[] = { "Idle", "Syncing", "Live", "Slow link", "Offline" };
        x = 24;
        // The loop index is both the state number given to the pill and the index into the labels,
        // so the order of the labels has to follow the numbering GKPill uses for its states.
        for (int tone = 0; tone < 5; ++tone)
        {
            auto& pill = add<GKPill> ({ x, 370, 10, 24 });
            pill.setState (tone, tones[tone], true);
            pill.setSize (pill.getIdealWidth(), 24);
            x += pill.getWidth() + 8;
        }
        auto& plain = add<GKPill> ({ x, 370, 10, 24 });
        plain.setState (GKPill::accent, "No dot", false);
        plain.setSize (plain.getIdealWidth(), 24);
        x += plain.getWidth() + 8;
        auto& hovered = add<GKPill> ({ x, 370, 10, 24 });
        hovered.setState (GKPill::success, "Hovered", true);
        hovered.setSize (hovered.getIdealWidth(), 24);
        showHovered (hovered);

        caption ("MIX BADGE", 24, 430);
        x = 24;
        // State 0 has no peers although the mix flag is live, state 1 has peers and a live mix,
        // and state 2 has peers without a live mix.
        for (int state = 0; state < 3; ++state)
        {
            auto& badge = add<GKMixBadge> ({ x, 426, 10, 32 });
            badge.setPeersPresent (state != 0);
            badge.setPeerMixLive (state != 2);
            badge.setSize (badge.getIdealWidth() + 8, 32);
            x += badge.getWidth() + 16;
        }
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 480 }; }
};

// Makes a repeatable pattern of covered (1) and empty (0) cells, so every paint and every run
// gives the same picture. With seed 1 the first five remainders are 3, 10, 6, 2 and 9, giving 1,
// 0, 1, 1, 0. Since 7 and 11 share no factor, any 11 cells in a row hold exactly 8 covered ones;
// the seed only shifts the pattern. The count must not be negative, as it is cast to size_t.
std::vector<juce::uint8> coverageCells (int count, int seed)
{
    std::vector<juce::uint8> cells ((size_t) count);
    for (int i = 0; i < count; ++i)
        cells[(size_t) i] = (juce::uint8) (((i * 7 + seed * 3) % 11) < 8 ? 1 : 0);
    return cells;
}

/** The text coverage tape drawn the simple way: caption, then one line of glyphs per stream in
    its lane colour. */
class TextTapeSample : public juce::Component
{
public:
    void setPalette (const tokens::Palette* newPalette)
    {
        // The palette is borrowed, not owned, so it must outlive its use here. While it is null,
        // paint draws nothing.
        palette = newPalette;
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        if (palette == nullptr)
            return;
        // The inputs hold 48, 20 and 0 cells against the 40 passed to buildCoverageTape, so the
        // sample covers a stream longer than that number, a shorter one and an empty one. They
        // also vary the two trailing flags.
        std::vector<CoverageTapeInput> inputs (3);
        inputs[0] = { "Ana", 0, coverageCells (48, 1), 0.4f, false, false };
        inputs[1] = { "Ben", 4, coverageCells (20, 2), 0.4f, true, false };
        inputs[2] = { "Cleo", 8, {}, 0.4f, false, true };
        const auto tape = buildCoverageTape (inputs, 40);
        g.setFont (monoFont (11.2f, true));
        g.setColour ((*palette)[tokens::colour::textMuted]);
        g.drawText (tape.caption, 0, 0, 200, 16, juce::Justification::centredLeft);
        auto y = 20;
        for (const auto& line : tape.lines)
        {
            // The glyphs are joined into one string and drawn in a single call, so the columns of
            // different lines align only because the font is monospaced.
            juce::String glyphs;
            for (const auto& cell : line.cells)
                glyphs += juce::String::charToString (cell.glyph);
            g.setFont (monoFont (12.32f));
            g.setColour ((*palette)[tokens::colour::textSecondary]);
            g.drawText (line.name, 0, y, 60, 16, juce::Justification::centredLeft);
            // Dimming fades the glyphs to 45 percent but leaves the stream name at full strength.
            g.setColour (palette->lane (line.colourIndex).withMultipliedAlpha (line.dim ? 0.45f : 1.0f));
            g.drawText (glyphs, 64, y, getWidth() - 64, 16, juce::Justification::centredLeft, false);
            y += 18;
        }
    }

private:
    const tokens::Palette* palette = nullptr;
};

class SlidersPage : public WidgetPage
{
public:
    SlidersPage()
    {
        caption ("SLIDER FIELDS", 24, 50);
        auto& percent = add<GKSliderField> ({ 24, 50, 300, 28 });
        percent.setRange (0.0f, 100.0f, "%");
        percent.setValue (65.0f);
        auto& limit = add<GKSliderField> ({ 340, 50, 300, 28 });
        limit.setRange (0.0f, 1024.0f, "KB/s");
        // Paired with a value of 0 below, so the field is shown in its zero state.
        limit.zeroText = "off";
        limit.setValue (0.0f);
        auto& disabled = add<GKSliderField> ({ 24, 88, 300, 28 });
        disabled.setRange (20.0f, 500.0f, "ms");
        disabled.setValue (120.0f);
        disabled.setEnabled (false);

        caption ("GAIN SLIDERS", 24, 150);
        const float gains[] = { 0.8f, 0.6f, 0.3f };
        const float levels[] = { 0.0f, 0.85f, 0.2f };
        for (int i = 0; i < 3; ++i)
        {
            auto& gain = add<GKGainSlider> ({ 24 + i * 200, 150, 180, 16 });
            gain.setGain (gains[i]);
            gain.level = levels[i];
            // Slider 0 is left out and keeps its own default colour; sliders 1 and 2 are noted for
            // lanes 3 and 6. The colours can't be set yet because the palette only arrives through
            // setPalette.
            if (i > 0)
                laneColours.push_back ({ &gain, i * 3 });
        }

        caption ("BEAT RULERS: 16 BEATS, 48 BEATS, COMPACT 200", 24, 200);
        const float beats[] = { 16.0f, 48.0f, 200.0f };
        for (int i = 0; i < 3; ++i)
        {
            auto& ruler = add<GKBeatRuler> ({ 24 + i * 240, 200, 220, 24 });
            ruler.beats = beats[i];
            ruler.compact = i == 2;
        }

        caption ("USAGE BAR", 24, 260);
        add<GKUsageBar> ({ 24, 260, 400, 20 }).setUsage (0.42f, "1.3 GB of 3.0 GB");

        caption ("COVERAGE FLASH TAPES: LIVE, FLASHING, DIMMED, GLOWING PLAYHEAD", 24, 316);
        // Each tape differs in one main way: tape 1 has flashes at cells 20 and 30 and a lane
        // colour, tape 2 is dimmed, and tape 3 uses playhead style 0. The index also seeds the
        // cells and moves the fraction from 0.3 to 0.6.
        for (int i = 0; i < 4; ++i)
        {
            auto& tape = add<GKCoverageFlashTape> ({ 24, 316 + i * 28, 480, 20 });
            tape.setCells (coverageCells (48, i));
            tape.setFraction (0.3f + 0.1f * (float) i);
            tape.setDimmed (i == 2);
            tape.playheadStyle = i == 3 ? 0 : 1;
            tape.wavePhase = (float) i;
            if (i == 1)
            {
                tape.addFlash (20);
                tape.addFlash (30);
                tapeColours.push_back ({ &tape, 5 });
            }
        }

        caption ("TEXT TAPE", 24, 450);
        add<TextTapeSample> ({ 24, 450, 700, 80 });
    }

    // Looks up the lane colours noted by the constructor each time the palette changes. The null
    // check must come before the loops, which read from the palette; with a null palette the
    // widgets keep the lane colours they had.
    void setPalette (const tokens::Palette* newPalette) override
    {
        WidgetPage::setPalette (newPalette);
        if (newPalette == nullptr)
            return;
        for (auto& [gain, lane] : laneColours)
            gain->setLaneColour (newPalette->lane (lane));
        for (auto& [tape, lane] : tapeColours)
            tape->colour = newPalette->lane (lane);
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 540 }; }

private:
    // Unowned pointers to child widgets, each with its lane index. Those children must stay alive
    // as long as setPalette can be called, so drop an entry here if its widget is ever removed.
    std::vector<std::pair<GKGainSlider*, int>> laneColours;
    std::vector<std::pair<GKCoverageFlashTape*, int>> tapeColours;
};

class ChromePage : public WidgetPage
{
public:
    ChromePage()
    {
        caption ("SCROLL BAR: AT REST, SHOWN", 24, 50);
        for (int i = 0; i < 2; ++i)
        {
            auto& bar = add<shell::SlimScrollBar> ({ 24, 50 + i * 24, 400, 12 });
            bar.setRangeLimits (0.0, 100.0);
            // The visible range is 25 long out of 100, starting at 20 for the first bar and 50 for
            // the second.
            bar.setCurrentRange (20.0 + 30.0 * i, 25.0);
            if (i == 1)
            {
                // Set before showBriefly so that the call already runs with reduced motion.
                bar.setReduceMotion (true);
                bar.showBriefly();
            }
        }

        caption ("EDGE GLOW", 24, 130);
        add<shell::EdgeGlow> ({ 24, 130, 400, 120 });

        caption ("COLOUR PICKER", 450, 130, 300);
        for (int i = 0; i < 2; ++i)
        {
            auto picker = std::make_unique<shell::ColorPickerPopover>();
            // Only the position is set; the size is whatever the picker gives itself.
            picker->setTopLeftPosition (450, 130 + i * 124);
            picker->current = i == 0 ? 2 : shell::ColorPickerPopover::automatic;
            picker->taken = { 0, 5 };
            // Adding a child by reference does not hand over ownership, so the pickers vector
            // keeps it alive. Moving the unique_ptr leaves the object at the same address, and the
            // parent's child pointer stays valid.
            addAndMakeVisible (*picker);
            pickers.push_back (std::move (picker));
        }
    }

    void setPalette (const tokens::Palette* newPalette) override
    {
        WidgetPage::setPalette (newPalette);
        for (auto& picker : pickers)
        {
            // The palette is a plain field here, so assigning it triggers no redraw and the
            // repaint has to be requested.
            picker->palette = newPalette;
            picker->repaint();
        }
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 400 }; }

private:
    std::vector<std::unique_ptr<shell::ColorPickerPopover>> pickers;
};

class ToastsPage : public WidgetPage
{
public:
    ToastsPage()
    {
        // A virtual call inside a constructor uses this class's own version, which returns a
        // constant and is therefore fine here. An override in a subclass would not be seen at this
        // point.
        auto& stack = add<shell::ToastStack> (preferredBounds());
        stack.setReduceMotion (true);
        using Request = shell::ToastStack::Request;
        // The kind is left at its default, unlike the four requests that follow, and there is no
        // body, which makes this the shortest toast.
        Request info;
        info.title = "Session saved";
        stack.push (info);
        Request success;
        success.kind = GKToast::success;
        success.title = "Ana joined the session";
        success.body = "Her mix arrives as she plays.";
        stack.push (success);
        Request warning;
        warning.kind = GKToast::warning;
        warning.title = "Slow link to Ben";
        warning.body = "Chunks from Ben arrive late; playback waits for them where it has to.";
        stack.push (warning);
        // The only request with two action labels.
        Request error;
        error.kind = GKToast::error;
        error.title = "Could not write the take";
        error.body = "The disk is full. Free some space and try again.";
        error.actionLabel = "Retry";
        error.secondLabel = "Open cache settings";
        stack.push (error);
        // The only request that is sticky and carries an avatar name and colour.
        Request invite;
        invite.kind = GKToast::accent;
        invite.title = "Cleo wants to pair";
        invite.body = "Accept to exchange mixes with Cleo.";
        invite.actionLabel = "Accept";
        invite.avatarName = "cleo";
        invite.avatarColour = 4;
        invite.sticky = true;
        stack.push (invite);
    }

    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 620 }; }
};

class TypePage : public GalleryPage
{
public:
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 360 }; }

    void paint (juce::Graphics& g) override
    {
        // The base paints first so the samples land on top of it, and it runs even when there is
        // no palette.
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        const auto& p = *palette;
        struct Sample
        {
            juce::Font font;
            const char* label;
        };
        const Sample samples[] = {
            { sansFont (15.68f), "Inter Regular 15.68" },
            { sansFont (15.68f, true), "Inter SemiBold 15.68" },
            { monoFont (15.68f), "DM Mono Regular 15.68" },
            { monoFont (15.68f, true), "DM Mono Medium 15.68" },
            { sansFont (11.2f, true).withExtraKerningFactor (0.12f), "SECTION CAPTION 11.2" },
        };
        // Five rows of 40 move y from 24 to 224, so the closing line sits at 234 to 258, inside
        // the 360 page height. Another sample pushes it down by 40.
        auto y = 24;
        for (const auto& sample : samples)
        {
            g.setColour (p[tokens::colour::textMuted]);
            g.setFont (monoFont (11.2f));
            g.drawText (sample.label, 24, y, 200, 28, juce::Justification::centredLeft);
            g.setColour (p[tokens::colour::textPrimary]);
            g.setFont (sample.font);
            // The sample holds multi-byte characters, so it must go through fromUTF8; the plain
            // char pointer constructor of juce::String expects ASCII.
            g.drawText (juce::String::fromUTF8 ("Mix 0123456789 \xc3\xa9\xc3\xb1\xc5\x82 \xe2\x99\xaa \xe2\x9c\x93 \xe2\x86\x92 \xe2\x88\x9e \xe2\x96\xb8"),
                        230, y, 520, 28, juce::Justification::centredLeft);
            y += 40;
        }
        g.setColour (p[tokens::colour::textSecondary]);
        g.setFont (bodyFont());
        g.drawText ("bodyFont: 13.44 DM Mono, chips and measured header text", 24, y + 10, 700, 24, juce::Justification::centredLeft);
    }
};

class PalettePage : public GalleryPage
{
public:
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, 760, 330 }; }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        const auto& p = *palette;
        for (int i = 0; i < tokens::Palette::size; ++i)
        {
            // Eight cells per row: colour 10 falls in column 2 of row 1, at x 204 and y 100. Four
            // rows, or 32 colours, fit in the 330 page height; a larger palette needs a taller
            // preferredBounds.
            const juce::Rectangle<int> cell (24 + (i % 8) * 90, 24 + (i / 8) * 76, 80, 66);
            g.setColour (p[i]);
            g.fillRoundedRectangle (cell.withHeight (40).toFloat(), 6.0f);
            g.setColour (p[tokens::colour::border]);
            // The half-pixel inset keeps the one-pixel stroke inside the swatch and on whole
            // pixels.
            g.drawRoundedRectangle (cell.withHeight (40).toFloat().reduced (0.5f), 6.0f, 1.0f);
            g.setColour (p[tokens::colour::textSecondary]);
            g.setFont (monoFont (11.2f));
            // The label shows the index and the hex value without alpha, so colours that differ
            // only in transparency read the same. It uses the 22 pixels left under the swatch.
            g.drawText (juce::String (i) + "  " + p[i].toDisplayString (false), cell.withTrimmedTop (44), juce::Justification::centredLeft);
        }
    }
};
} // namespace

std::vector<GalleryPageEntry> widgetPages()
{
    // Wraps a factory that takes no arguments in the signature GalleryPageEntry expects and
    // ignores the options, so a mode has no effect on these pages. The factory is captured by
    // value because the entry outlives this call.
    const auto page = [] (const char* name, auto make) { return GalleryPageEntry { name, [make] (const GalleryOptions&) { return make(); } }; };
    return { page ("buttons", [] { return std::make_unique<ButtonsPage>(); }),
             page ("toggles", [] { return std::make_unique<TogglesPage>(); }),
             page ("sliders", [] { return std::make_unique<SlidersPage>(); }),
             page ("chrome", [] { return std::make_unique<ChromePage>(); }),
             page ("toasts", [] { return std::make_unique<ToastsPage>(); }),
             page ("type", [] { return std::make_unique<TypePage>(); }),
             page ("palette", [] { return std::make_unique<PalettePage>(); }) };
}

} // namespace gantrook::rewrite::gallery
