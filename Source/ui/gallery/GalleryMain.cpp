// The gallery: every widget of the editor in every theme with sample data.
//   vantrope_gallery                                       opens a window with a theme and page picker
//   vantrope_gallery --theme Daylight --page buttons --png out.png   writes one page as a PNG
#include "GalleryPages.h"

#include <ui/shell/BrandTypeLookAndFeel.h>
#include <ui/tokens/Palette.h>
#include <ui/widgets/GKSegmented.h>

#include <iostream>

using namespace gantrook::rewrite;

namespace
{
// What the command line asks for; the initial values hold for options left out. An empty png means
// that the window opens instead of an image being written.
struct Options
{
    tokens::ThemeId theme = tokens::defaultTheme;
    juce::String page = "buttons";
    juce::File png;
    float scale = 1.0f;
    gallery::GalleryOptions pageOptions;
};

juce::String usage()
{
    return "usage: vantrope_gallery [--theme NAME] [--page " + gallery::galleryPageNames().joinIntoString ("|")
         + "] [--mode N] [--scale N] [--png FILE]";
}

std::optional<Options> parse (const juce::StringArray& args, juce::String& error)
{
    Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // All options take a value, so this is checked before the name: a last word without a
        // value is reported as missing one, even if the option itself is unknown.
        if (i + 1 >= args.size())
        {
            error = "missing value after " + arg;
            return std::nullopt;
        }
        // Moves past the value too, so the loop goes on at the next option. When an option is
        // repeated, the last value wins.
        const auto value = args[++i];
        if (arg == "--theme")
        {
            const auto theme = tokens::themeNamed (value);
            if (! theme)
            {
                error = "unknown theme " + value;
                return std::nullopt;
            }
            options.theme = *theme;
        }
        else if (arg == "--page")
        {
            // Case is ignored here, so the name is kept as typed and later lookups have to ignore
            // case as well.
            if (! gallery::galleryPageNames().contains (value, true))
            {
                error = "unknown page " + value;
                return std::nullopt;
            }
            options.page = value;
        }
        else if (arg == "--png")
            options.png = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--mode")
            options.pageOptions.mode = value.getIntValue();
        else if (arg == "--scale")
            options.scale = juce::jlimit (0.5f, 4.0f, value.getFloatValue());
        else
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    // Numbers are not checked: text that isn't a number reads as 0, which leaves mode at 0 and
    // lifts scale to its lower limit of 0.5.
    return options;
}

// Draws one page without opening a window and returns the exit code of the process.
int writePng (const Options& options)
{
    auto page = gallery::makeGalleryPage (options.page, options.pageOptions);
    // The snapshot covers the page's local bounds, so the page must have its size before it is
    // taken. The scale multiplies the pixels: 760 by 420 at scale 2 gives 1520 by 840.
    page->setBounds (page->preferredBounds());
    page->setPalette (&tokens::paletteFor (options.theme));
    const auto image = page->createComponentSnapshot (page->getLocalBounds(), true, options.scale);

    // A FileOutputStream opens an existing file at its end, so without this the new image would be
    // appended to the old one.
    options.png.deleteFile();
    juce::FileOutputStream out (options.png);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "could not write " << options.png.getFullPathName() << "\n";
        return 1;
    }
    std::cout << options.png.getFullPathName() << "\n";
    return 0;
}

/** The interactive gallery: a theme picker, a page picker and the page. */
class GalleryView : public juce::Component
{
public:
    explicit GalleryView (const Options& options)
    {
        juce::StringArray themeNames;
        int selectedTheme = 0;
        for (const auto& info : tokens::themeList)
        {
            // The number of names added so far is the index this theme is about to get. Names go
            // in the order of themeList, which is why the callback below can use the picker's
            // index on that list directly.
            if (info.id == options.theme)
                selectedTheme = themeNames.size();
            themeNames.add (info.name);
        }
        themes.setItems (themeNames);
        themes.setSelectedIndex (selectedTheme);
        themes.setOnChange ([this] (int index) { showTheme (tokens::themeList[(size_t) index].id); });
        pages.setItems (gallery::galleryPageNames());
        // Ignores case like the command line does, so a page typed as "Buttons" is still found.
        pages.setSelectedIndex (gallery::galleryPageNames().indexOf (options.page, true));
        pages.setOnChange ([this] (int index) { showPage (gallery::galleryPageNames()[index]); });
        addAndMakeVisible (themes);
        addAndMakeVisible (pages);

        // The page comes first, so that showTheme can pass the chosen palette to it as well as to
        // the pickers; until then it has the default one. setSize comes last and triggers the
        // layout.
        showPage (options.page);
        showTheme (options.theme);
        setSize (800, 600);
    }

    void paint (juce::Graphics& g) override { g.fillAll ((*palette)[tokens::colour::windowBackground]); }

    void resized() override
    {
        themes.setBounds (12, 10, getWidth() - 24, 30);
        pages.setBounds (12, 48, juce::jmin (400, getWidth() - 24), 30);
        // The page keeps its preferred size below the pickers and isn't stretched, so a page
        // larger than the window is cut off.
        if (page != nullptr)
            page->setBounds (page->preferredBounds().withPosition (0, 90));
    }

private:
    void showTheme (tokens::ThemeId id)
    {
        palette = &tokens::paletteFor (id);
        themes.setPalette (palette);
        pages.setPalette (palette);
        if (page != nullptr)
            page->setPalette (palette);
        repaint();
    }

    void showPage (const juce::String& name)
    {
        // Assigning deletes the previous page, and a JUCE component removes itself from its parent
        // when it is destroyed.
        page = gallery::makeGalleryPage (name);
        addAndMakeVisible (*page);
        page->setPalette (palette);
        // The view's own size hasn't changed, so JUCE won't call this; without it the new page
        // would have no bounds.
        resized();
    }

    // Starts at a real palette, never null, because showPage and paint use it without a check.
    const tokens::Palette* palette = &tokens::paletteFor (tokens::defaultTheme);
    widgets::GKSegmented themes, pages;
    std::unique_ptr<gallery::GalleryPage> page;
};

class GalleryWindow : public juce::DocumentWindow
{
public:
    explicit GalleryWindow (const Options& options)
        : juce::DocumentWindow ("Vantrope gallery", juce::Colours::black, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        // The window takes ownership of the view and adopts its size of 800 by 600, which the
        // centring below then reads back.
        setContentOwned (new GalleryView (options), true);
        setResizable (true, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    // Ends the loop that main is waiting in; the window itself is destroyed when main returns.
    void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
};
} // namespace

// Exits with 0 on success, 1 if the image could not be written and 2 if the arguments were wrong.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String error;
    const auto options = parse (args, error);
    if (! options)
    {
        std::cerr << error << "\n" << usage() << "\n";
        return 2;
    }

    // Declared before the window, so it is destroyed after it: components need JUCE running for as
    // long as they live.
    juce::ScopedJuceInitialiser_GUI gui;
    // Installed before any page or window exists, so they are all created with it as the default.
    shell::BrandTypeLookAndFeel::installAsDefault();

    if (options->png != juce::File())
        return writePng (*options);

    GalleryWindow window (*options);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
