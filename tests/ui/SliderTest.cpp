/*
 * Pins the arithmetic and the behaviour of the slider-like widgets. The mapping functions come
 * first, as plain tables of input and expected output with no component involved. The widget tests
 * then send pointer, wheel and key input through a test window, or render the component and read
 * pixels back. They lean on the same numbers: a 294 px slider field has a 200 px track, so its
 * positions return as clicks and as sampled pixels. Those coordinates follow from the size set in
 * each test, so the two must change together.
 */
#include "GuiFixture.h"

#include <ui/tokens/Palette.h>
#include <ui/widgets/GKBeatRuler.h>
#include <ui/widgets/GKGainSlider.h>
#include <ui/widgets/GKSliderField.h>
#include <ui/widgets/GKUsageBar.h>
#include <ui/widgets/ValueMapping.h>
#include <ui/widgets/WidgetPaint.h>

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

using namespace gantrook::rewrite;
using namespace gantrook::rewrite::widgets;

namespace
{
using gui_test::vantrope;

/** True when any pixel of the row between x0 and x1 has ink. */
bool rowHasInk (const juce::Image& image, int y, int x0, int x1)
{
    // x1 itself is not looked at, and an empty range has no ink. The faintest antialiased edge
    // counts, so the image needs an alpha channel; on an opaque one every pixel would be ink.
    for (int x = x0; x < x1; ++x)
        if (image.getPixelAt (x, y).getAlpha() != 0)
            return true;
    return false;
}

bool areaHasInk (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        if (rowHasInk (image, y, area.getX(), area.getRight()))
            return true;
    return false;
}
} // namespace

TEST (ValueMapping, SliderFieldPixelsToValues)
{
    struct Case
    {
        float x;
        int width;
        float minimum, maximum;
        float value;
    };
    // At width 294 the track is 200 px, so x = 50 on 0 to 1024 gives 50 / 200 * 1024 = 256, and on
    // 20 to 30 it gives 20 + 0.25 * 10 = 22.5. Positions off either end give the limit. At width
    // 94 or less no track is left; the expected values then treat it as 1 px long, so x = 0.5
    // lands in the middle.
    const Case cases[] = {
        { 0.0f, 294, 0.0f, 100.0f, 0.0f },     { 100.0f, 294, 0.0f, 100.0f, 50.0f },  { 200.0f, 294, 0.0f, 100.0f, 100.0f },
        { 260.0f, 294, 0.0f, 100.0f, 100.0f }, { -30.0f, 294, 0.0f, 100.0f, 0.0f },   { 50.0f, 294, 0.0f, 1024.0f, 256.0f },
        { 50.0f, 294, 20.0f, 30.0f, 22.5f },   { 0.5f, 94, 0.0f, 100.0f, 50.0f },     { 1.0f, 94, 0.0f, 100.0f, 100.0f },
        { 3.0f, 50, 0.0f, 100.0f, 100.0f },    { 0.0f, 50, 0.0f, 100.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (mapping::sliderValueAt (c.x, c.width, c.minimum, c.maximum), c.value) << c.x << " on " << c.width;

    // The track is the width less 94 px and stops at zero: 95 leaves 1 px, 0 leaves none.
    for (const auto& [width, length] : std::vector<std::pair<int, int>> { { 0, 0 }, { 94, 0 }, { 95, 1 }, { 294, 200 } })
        EXPECT_EQ (mapping::sliderTrackLength (width), length) << width;

    // And back: a value's place on the track maps to that value again.
    for (const auto& [value, minimum, maximum] : std::vector<std::tuple<float, float, float>> {
             { 0.0f, 0.0f, 100.0f }, { 25.0f, 0.0f, 100.0f }, { 100.0f, 0.0f, 100.0f }, { 300.0f, 0.0f, 1024.0f }, { 27.5f, 20.0f, 30.0f } })
    {
        const auto x = mapping::sliderRatio (value, minimum, maximum) * (float) mapping::sliderTrackLength (294);
        EXPECT_NEAR (mapping::sliderValueAt (x, 294, minimum, maximum), value, 1e-3f) << value;
    }
    EXPECT_FLOAT_EQ (mapping::sliderRatio (25.0f, 0.0f, 100.0f), 0.25f);
    EXPECT_FLOAT_EQ (mapping::sliderRatio (5.0f, 5.0f, 5.0f), 0.0f) << "an empty range does not divide by zero";
}

TEST (ValueMapping, SliderCaptionsRoundAndShowTheZeroText)
{
    struct Case
    {
        float value;
        const char* unit;
        const char* zeroText;
        const char* caption;
    };
    // The value is rounded first and the zero text is chosen from the rounded number, so 0.4 and
    // -0.4 count as zero while 0.6 becomes 1 KB/s. With an empty zero text the 0 is written out.
    // The space before the unit stays even when the unit is empty, hence the trailing blank after
    // 50.
    const Case cases[] = {
        { 0.0f, "KB/s", "off", "off" }, { 0.4f, "KB/s", "off", "off" },   { 0.6f, "KB/s", "off", "1 KB/s" },
        { 1024.0f, "KB/s", "off", "1024 KB/s" }, { 50.0f, "", "", "50 " }, { 0.0f, "ms", "", "0 ms" },
        { 12.7f, "%", "", "13 %" },     { -0.4f, "dB", "silent", "silent" }, { -3.6f, "dB", "", "-4 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mapping::sliderCaption (c.value, c.unit, c.zeroText), juce::String (c.caption)) << c.value;
}

TEST (ValueMapping, GainAndStepsStayWithinTheirLimits)
{
    struct GainCase
    {
        float x;
        int width;
        float gain;
    };
    // A width of 0 is divided as if it were 1, so x = 3 gives 3 and is limited to 1.
    const GainCase gains[] = { { 100.0f, 100, 1.0f }, { 150.0f, 100, 1.0f }, { -1.0f, 100, 0.0f },
                               { 25.0f, 100, 0.25f }, { 0.5f, 1, 0.5f },     { 3.0f, 0, 1.0f } };
    for (const auto& c : gains)
        EXPECT_FLOAT_EQ (mapping::gainAt (c.x, c.width), c.gain) << c.x << " on " << c.width;

    struct StepCase
    {
        float value, minimum, maximum;
        int steps;
        float result;
    };
    // One step is a hundredth of the range: 50 goes to 51 on 0 to 100, and 0.995 would reach 1.005
    // on 0 to 1 but stops at 1. A huge step count still ends exactly on a limit.
    const StepCase steps[] = {
        { 50.0f, 0.0f, 100.0f, 1, 51.0f },   { 50.0f, 0.0f, 100.0f, -10, 40.0f }, { 0.995f, 0.0f, 1.0f, 1, 1.0f },
        { 0.0f, 0.0f, 1024.0f, -1, 0.0f },   { 3.0f, 0.0f, 100.0f, -1000000, 0.0f }, { 3.0f, 0.0f, 100.0f, 1000000, 100.0f },
    };
    for (const auto& c : steps)
        EXPECT_NEAR (mapping::nudged (c.value, c.minimum, c.maximum, c.steps), c.result, 1e-5f) << c.value << " " << c.steps;
}

TEST (ValueMapping, RulerStepsAndLabels)
{
    struct Case
    {
        float beats;
        int major, minor;
    };
    // Each bound belongs to the finer step: 16 beats has a major tick every 4, but 16.5 has one
    // every 16, and 64, 256 and 1024 behave alike. The minor step is a quarter of the major in
    // each row. The last row expects a step that still fits a signed 32-bit int for an enormous
    // length.
    const Case cases[] = { { 1.0f, 4, 1 },    { 16.0f, 4, 1 },     { 16.5f, 16, 4 },     { 48.0f, 16, 4 },
                           { 64.0f, 16, 4 },  { 65.0f, 32, 8 },    { 256.0f, 32, 8 },    { 257.0f, 128, 32 },
                           { 1024.0f, 128, 32 }, { 1025.0f, 256, 64 }, { 2000.0f, 256, 64 }, { 4000.0f, 512, 128 },
                           { 1.0e12f, 1 << 30, 1 << 28 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (mapping::rulerMajorStep (c.beats), c.major) << c.beats;
        EXPECT_EQ (mapping::rulerMinorStep (c.beats), c.minor) << c.beats;
    }

    struct TickCase
    {
        double beat;
        float beats;
        int width;
        float x;
    };
    // A tick sits at beat / beats * width - 0.5, so beat 4 of 16 on 320 px is 80 - 0.5 = 79.5. The
    // end tick at 319.5 still starts inside the width.
    const TickCase ticks[] = { { 0.0, 16.0f, 320, -0.5f }, { 4.0, 16.0f, 320, 79.5f }, { 16.0, 16.0f, 320, 319.5f }, { 16.0, 48.0f, 240, 79.5f } };
    for (const auto& c : ticks)
        EXPECT_FLOAT_EQ (mapping::rulerTickX (c.beat, c.beats, c.width), c.x) << c.beat << " of " << c.beats;

    juce::StringArray short16, bars48;
    for (int t = 0; t < 16; t += 4)
        short16.add (mapping::rulerLabel (t, 16.0f));
    for (int t = 0; t < 48; t += 16)
        bars48.add (mapping::rulerLabel (t, 48.0f));
    EXPECT_EQ (short16, juce::StringArray ({ "0", "4", "8", "12" }));
    // Above 32 beats the labels count bars of four beats, starting from 1: beat 16 is 16 / 4 + 1 =
    // 5.
    EXPECT_EQ (bars48, juce::StringArray ({ "1", "5", "9" }));
    EXPECT_EQ (mapping::rulerLabel (32, 32.0f), "32") << "32 beats still count beats";
    EXPECT_EQ (mapping::rulerLabel (32, 33.0f), "9");
}

TEST (GKSliderField, PressDragWheelAndKeysReportEveryChangeWithinTheRange)
{
    GKSliderField slider;
    slider.setPalette (&vantrope());
    slider.setRange (0.0f, 1024.0f, "KB/s");
    std::vector<float> reports;
    slider.onChange = [&] (float v) { reports.push_back (v); };
    // Kept apart from the reports because a drag reports on each move but commits only on release.
    std::vector<float> commits;
    slider.onCommit = [&] (float v) { commits.push_back (v); };
    gui_test::TestWindow window (slider, { 0, 0, 294, 28 });

    window.moveTo ({ 50.0f, 14.0f });
    // 50 px is 50 / 200 * 1024 = 256 and 150 px is 768. Both 280 and 285 lie past the track and
    // give 1024.
    window.press ({ 50.0f, 14.0f });
    window.press ({ 150.0f, 14.0f }); // a drag with the button held
    window.press ({ 280.0f, 14.0f }); // over the value box: the maximum
    window.press ({ 285.0f, 14.0f }); // reported again though unchanged
    window.release ({ 285.0f, 14.0f });
    EXPECT_EQ (reports, (std::vector<float> { 256.0f, 768.0f, 1024.0f, 1024.0f }));
    EXPECT_EQ (commits, (std::vector<float> { 1024.0f })) << "a press and its drag commit once, on release";

    reports.clear();
    // The size of the motion does not scale the change: -0.3 moves one full step down, 1 % of the
    // range.
    window.wheel ({ 100.0f, 14.0f }, -0.3f);
    window.wheel ({ 100.0f, 14.0f }, 0.0f, 0.0f); // no motion, no change
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_NEAR (reports.back(), 1024.0f - 10.24f, 1e-3f);
    EXPECT_EQ (commits.size(), 2u) << "a wheel step commits at once";

    slider.grabKeyboardFocus();
    struct KeyCase
    {
        int key;
        float value;
    };
    // The rows run in order, each starting from the value the last one left. Arrows move one step
    // of 10.24 and the page keys ten: 20.48 + 102.4 = 122.88. Left at 0 and right at 1024 change
    // nothing, yet the key still counts as handled and still commits.
    const KeyCase keys[] = { { juce::KeyPress::homeKey, 0.0f },           { juce::KeyPress::leftKey, 0.0f },
                             { juce::KeyPress::rightKey, 10.24f },        { juce::KeyPress::upKey, 20.48f },
                             { juce::KeyPress::pageUpKey, 122.88f },      { juce::KeyPress::downKey, 112.64f },
                             { juce::KeyPress::pageDownKey, 10.24f },     { juce::KeyPress::endKey, 1024.0f },
                             { juce::KeyPress::rightKey, 1024.0f } };
    for (const auto& k : keys)
    {
        EXPECT_TRUE (window.key (juce::KeyPress (k.key))) << k.key;
        EXPECT_NEAR (slider.getValue(), k.value, 1e-3f) << k.key;
    }
    EXPECT_FALSE (slider.keyPressed (juce::KeyPress ('a'))) << "other keys go to the parent";
    EXPECT_EQ (commits.size(), 2u + std::size (keys)) << "every key step commits";
}

TEST (GKSliderField, ADisabledSliderIgnoresTheUserAndSetValueStaysQuietAndLimited)
{
    GKSliderField slider;
    slider.setRange (0.0f, 100.0f, "%");
    int reports = 0;
    slider.onChange = [&] (float) { ++reports; };
    slider.setValue (150.0f);
    EXPECT_EQ (slider.getValue(), 100.0f);
    slider.setValue (-5.0f);
    EXPECT_EQ (slider.getValue(), 0.0f);
    // 0 now lies outside 10 to 20. A caller that needs a value inside the new range has to call
    // setValue after setRange.
    slider.setRange (10.0f, 20.0f, "%");
    EXPECT_EQ (slider.getValue(), 0.0f) << "a new range leaves the value alone";
    EXPECT_EQ (reports, 0);

    gui_test::TestWindow window (slider, { 0, 0, 294, 28 });
    slider.setEnabled (false);
    window.click ({ 100.0f, 14.0f });
    window.wheel ({ 100.0f, 14.0f }, 1.0f);
    EXPECT_FALSE (slider.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (reports, 0);
    EXPECT_EQ (slider.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (GKSliderField, PaintsTheFilledTrackUpToTheKnobAndTheValueBox)
{
    const auto& p = vantrope();
    GKSliderField slider;
    slider.setSize (294, 28);
    slider.setRange (0.0f, 100.0f, "%");
    slider.setValue (50.0f);
    EXPECT_FALSE (areaHasInk (gui_test::render (slider), slider.getLocalBounds())) << "no palette, nothing drawn";

    slider.setPalette (&p);
    const auto image = gui_test::render (slider);
    // Value 50 of 0 to 100 puts the knob at x = 100 on the 200 px track. So 40 is in the filled
    // part, 160 in the rest of the track and 216 past its end.
    EXPECT_EQ (image.getPixelAt (40, 14), p[tokens::colour::accent]);
    EXPECT_EQ (image.getPixelAt (160, 14), p[tokens::colour::border]);
    EXPECT_EQ (image.getPixelAt (100, 14), juce::Colour (juce::Colours::white)) << "the knob at the value";
    EXPECT_EQ (image.getPixelAt (100, 6), p[tokens::colour::accent]) << "the knob's accent rim";
    EXPECT_EQ (image.getPixelAt (216, 3), p[tokens::colour::raisedBackground]) << "the value box";
    EXPECT_TRUE (areaHasInk (image, { 230, 8, 50, 12 })) << "the caption";

    slider.setEnabled (false);
    // The fill lies on top of the track, so a disabled slider blends two layers, each at 45 %.
    // With opaque colours that gives an alpha of 1 - 0.55 * 0.55, about 0.70.
    const auto fadedFill = faded (p[tokens::colour::border], 0.45f).overlaidWith (faded (p[tokens::colour::accent], 0.45f));
    EXPECT_NEAR (gui_test::render (slider).getPixelAt (40, 14).getAlpha(), fadedFill.getAlpha(), 1);
}

TEST (GKGainSlider, PressAndDragSetTheGainAndKeysNudgeIt)
{
    GKGainSlider gain;
    gain.setPalette (&vantrope());
    std::vector<float> reports;
    gain.onChange = [&] (float g) { reports.push_back (g); };
    gui_test::TestWindow window (gain, { 0, 0, 120, 16 });
    EXPECT_FLOAT_EQ (gain.getGain(), 0.7f);

    window.moveTo ({ 30.0f, 8.0f });
    // The whole 120 px width is the track here, so 30 px is 30 / 120 = 0.25.
    window.press ({ 30.0f, 8.0f });
    window.press ({ 119.0f, 8.0f });
    window.press ({ -10.0f, 8.0f }); // dragged off the left end
    window.release ({ -10.0f, 8.0f });
    ASSERT_EQ (reports.size(), 3u);
    EXPECT_FLOAT_EQ (reports[0], 0.25f);
    EXPECT_FLOAT_EQ (reports[1], 119.0f / 120.0f);
    EXPECT_FLOAT_EQ (reports[2], 0.0f);

    // Starts from the 0 the drag left. The pointer's place at x = 60 must not set the gain to 0.5.
    window.wheel ({ 60.0f, 8.0f }, 0.5f);
    EXPECT_NEAR (gain.getGain(), 0.01f, 1e-6f);
    gain.grabKeyboardFocus();
    window.key (juce::KeyPress (juce::KeyPress::endKey));
    EXPECT_FLOAT_EQ (gain.getGain(), 1.0f);

    reports.clear();
    gain.setGain (7.0f);
    EXPECT_FLOAT_EQ (gain.getGain(), 1.0f);
    gain.setGain (-1.0f);
    EXPECT_FLOAT_EQ (gain.getGain(), 0.0f);
    EXPECT_TRUE (reports.empty());
}

TEST (GKGainSlider, DrawsTheBarInTheLaneColourAndTheLevelBehindIt)
{
    const auto& p = vantrope();
    GKGainSlider gain;
    gain.setPalette (&p);
    gain.setSize (200, 16);
    gain.setGain (0.25f);
    const auto quiet = gui_test::render (gain);
    EXPECT_EQ (quiet.getPixelAt (20, 8), p[tokens::colour::accent]) << "a transparent lane colour means the accent";
    EXPECT_EQ (quiet.getPixelAt (150, 8), p[tokens::colour::windowBackground]);

    gain.setLaneColour (p.lane (3));
    // The level reaches 0.9 * 200 = 180 px, past x = 150 but short of 190.
    gain.level = 0.9f;
    const auto loud = gui_test::render (gain);
    EXPECT_EQ (loud.getPixelAt (20, 8), p.lane (3));
    EXPECT_NE (loud.getPixelAt (150, 8), p[tokens::colour::windowBackground]) << "the level glows beyond the gain";
    EXPECT_EQ (loud.getPixelAt (190, 8), p[tokens::colour::windowBackground]) << "but not beyond the level";
    EXPECT_EQ (loud.getPixelAt (50, 8), juce::Colour (juce::Colours::white)) << "the knob at the gain";
}

TEST (GKBeatRuler, LabelsOnlyOutsideCompactModeAndNothingWithoutBeats)
{
    GKBeatRuler ruler;
    ruler.setPalette (&vantrope());
    ruler.setSize (320, 24);
    EXPECT_FALSE (areaHasInk (gui_test::render (ruler), ruler.getLocalBounds())) << "no beats";
    // NaN fails every ordered comparison, so a check such as beats <= 0 would not catch it.
    ruler.beats = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (areaHasInk (gui_test::render (ruler), ruler.getLocalBounds()));

    ruler.beats = 16.0f;
    // A tick starts on a half pixel, 79.5 for beat 4, so columns 79 and 80 share its ink. Their
    // alphas are added before the major tick is compared with the minor one at 59.5.
    const auto full = gui_test::render (ruler);
    // Ticks every 20 px, the majors stronger; labels below them.
    EXPECT_GT (full.getPixelAt (80, 4).getAlpha() + full.getPixelAt (79, 4).getAlpha(), full.getPixelAt (60, 4).getAlpha() + full.getPixelAt (59, 4).getAlpha());
    EXPECT_FALSE (rowHasInk (full, 4, 65, 75)) << "nothing between ticks";
    EXPECT_TRUE (areaHasInk (full, { 82, 12, 20, 10 })) << "label 4";
    EXPECT_FALSE (areaHasInk (full, { 105, 12, 50, 10 })) << "no label on minor ticks";

    ruler.compact = true;
    const auto compact = gui_test::render (ruler);
    EXPECT_TRUE (rowHasInk (compact, 7, 0, 320));
    EXPECT_FALSE (areaHasInk (compact, { 0, 8, 320, 16 }));
}

TEST (GKUsageBar, KeepsTheFractionWithinLimitsAndFillsThatShare)
{
    const auto& p = vantrope();
    GKUsageBar bar;
    bar.setPalette (&p);
    bar.setSize (200, 20);
    for (const auto& [given, kept] : std::vector<std::pair<float, float>> {
             { 0.5f, 0.5f }, { 1.5f, 1.0f }, { -0.2f, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
    {
        bar.setUsage (given, "caption");
        EXPECT_EQ (bar.getFraction(), kept) << given;
    }
    // The empty caption keeps text off the sampled pixels.
    bar.setUsage (0.5f, {});
    const auto image = gui_test::render (bar);
    // The used share is a translucent accent over the background. The cast picks the 8-bit
    // overload of withAlpha; the other takes a float from 0 to 1.
    const auto used = p[tokens::colour::raisedBackground].overlaidWith (p[tokens::colour::accent].withAlpha ((juce::uint8) 82));
    const auto pixel = image.getPixelAt (50, 10);
    EXPECT_NEAR (pixel.getRed(), used.getRed(), 1);
    EXPECT_NEAR (pixel.getGreen(), used.getGreen(), 1);
    EXPECT_NEAR (pixel.getBlue(), used.getBlue(), 1);
    EXPECT_EQ (image.getPixelAt (150, 10), p[tokens::colour::raisedBackground]);
}
