#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

#include <ui/settings_tabs/AudioTab.h>
#include <ui/settings_tabs/CacheTab.h>
#include <ui/settings_tabs/TabButton.h>
#include <ui/settings_tabs/ThemeTab.h>

namespace gantrook::rewrite::gallery
{
using namespace shell::settings_tabs;

namespace
{
// The width the settings dialog gives a tab at its largest.
constexpr int tabWidth = 580;
constexpr int margin = 24;

/** Settings tabs side by side on the dialog's surface, each as tall as its content. */
class TabsPage : public GalleryPage
{
public:
    juce::Rectangle<int> preferredBounds() const override { return { 0, 0, width, height }; }

    void setPalette (const tokens::Palette* newPalette) override
    {
        GalleryPage::setPalette (newPalette);
        for (auto* tab : tabs)
            tab->setPalette (newPalette);
        for (auto& button : tabButtons)
            button->repaint();
    }

    void paint (juce::Graphics& g) override
    {
        GalleryPage::paint (g);
        if (palette == nullptr)
            return;
        g.setColour ((*palette)[tokens::colour::surface]);
        for (const auto& area : surfaces)
            g.fillRoundedRectangle (area.toFloat(), 12.0f);
        if (! tabButtons.empty())
        {
            g.setColour ((*palette)[tokens::colour::raisedBackground]);
            g.fillRoundedRectangle (sidebar.toFloat(), 12.0f);
        }
    }

protected:
    /** Places a tab to the right of the ones before it, at a width, and lays it out. */
    void place (TabBase& tab, int widthOfTab = tabWidth)
    {
        const auto x = nextX + margin;
        tab.setBounds (x, margin * 2, widthOfTab, 100);
        tab.setSize (widthOfTab, juce::jmax (100, tab.getContentHeight() + 8));
        addAndMakeVisible (tab);
        tabs.push_back (&tab);
        surfaces.push_back (tab.getBounds().expanded (margin));
        nextX = x + widthOfTab + margin * 2;
        width = nextX + margin;
        height = juce::jmax (height, tab.getBottom() + margin * 2);
    }

    /** The dialog's tab list, Audio active, left of the tabs. */
    void addSidebar()
    {
        struct Switcher : TabSwitcher
        {
            explicit Switcher (TabsPage& owner) : page (owner) {}
            int activeTabIndex() const override { return 0; }
            void setActiveTab (int) override {}
            const tokens::Palette* tabPalette() const override { return page.palette; }
            TabsPage& page;
        };
        switcher = std::make_unique<Switcher> (*this);
        const std::pair<int, const char*> entries[] = { { 0, "Audio" }, { 1, "Cache" }, { 2, "Network" },
                                                        { 3, "Display" }, { 4, "Theme" }, { 6, "About" } };
        sidebar = { margin, margin, 210, 50 + 32 * 6 + 12 };
        auto y = sidebar.getY() + 50;
        for (const auto& [index, label] : entries)
        {
            auto button = std::make_unique<TabButton> (*switcher, index, label);
            button->setBounds (sidebar.getX() + 12, y, 186, 30);
            addAndMakeVisible (*button);
            tabButtons.push_back (std::move (button));
            y += 32;
        }
        nextX = sidebar.getRight() + margin;
        width = nextX + margin;
        height = juce::jmax (height, sidebar.getBottom() + margin);
    }

    /** Every tab laid out again, e.g. after its state was set. */
    void relayout()
    {
        for (auto* tab : tabs)
        {
            tab->resized();
            tab->setSize (tab->getWidth(), juce::jmax (100, tab->getContentHeight() + 8));
            height = juce::jmax (height, tab->getBottom() + margin * 2);
        }
        surfaces.clear();
        for (auto* tab : tabs)
            surfaces.push_back (tab->getBounds().expanded (margin));
    }

private:
    std::vector<TabBase*> tabs;
    std::vector<juce::Rectangle<int>> surfaces;
    std::unique_ptr<TabSwitcher> switcher;
    std::vector<std::unique_ptr<TabButton>> tabButtons;
    juce::Rectangle<int> sidebar;
    int nextX = 0, width = margin, height = margin;
};

class AudioPage : public TabsPage
{
public:
    AudioPage()
    {
        addSidebar();
        place (audio);
        audio.setCrossfadeMs (5.0f);
        audio.setChunkLengthBeats (4.0);
        place (readOnly);
        readOnly.setCrossfadeMs (25.0f);
        readOnly.setSilenceGate (false);
        readOnly.setChunkLengthBeats (3.0);
        readOnly.setChunkLengthEditable (false);
        relayout();
    }

private:
    AudioTab audio, readOnly;
};

std::vector<CacheTab::SourceUsage> sixSources()
{
    constexpr std::int64_t mb = 1048576;
    return {
        { "This instance", -1, 412, 96 * mb, 92 * mb, 4 * mb, 0 },
        { "Ana", 0, 388, 88 * mb, 88 * mb, 0, 0 },
        { "Ben", 1, 150, 31 * mb, 30 * mb, 512 * 1024, 700 * 1024 },
        { "Cleo", 2, 64, 12 * mb, 0, 0, 12 * mb },
        { "Dara", 3, 9, 0, 0, 0, 0 },
        { "Eli (offline)", 4, 0, 0, 0, 0, 0 },
    };
}

class CachePage : public TabsPage
{
public:
    CachePage()
    {
        place (healthy);
        healthy.setCacheStats (sixSources(), 227LL * 1048576, 500LL * 1048576);
        healthy.setCacheFolder ("/home/ana/.local/share/Halvecrest/Vantrope/cache/projects/8f3c1a7e-session-of-the-long-night", {}, false);
        healthy.setExportState (juce::String::fromUTF8 ("Exporting\xe2\x80\xa6 46%"), false);

        place (unhealthy, 420);
        unhealthy.setCacheStats ({}, 0, 0);
        unhealthy.setCacheFolder ("/media/usb-stick/Vantrope cache", "This folder cannot be written. Choose another one or use the default folder.",
                                  true);
        unhealthy.setDefaultFolderButtonVisible (true);
        unhealthy.setResetRecovery (true, "Last reset moved 1.2 GB to the trash folder.");
        relayout();
    }

private:
    CacheTab healthy, unhealthy;
};

class ThemePage : public TabsPage
{
public:
    ThemePage()
    {
        place (themes);
    }

    void setPalette (const tokens::Palette* newPalette) override
    {
        // The check mark follows the theme the page is drawn in, as it does in the editor.
        for (const auto& info : tokens::themeList)
            if (&tokens::paletteFor (info.id) == newPalette)
                themes.setCurrentTheme (info.id);
        TabsPage::setPalette (newPalette);
    }

private:
    ThemeTab themes;
};

template <typename Page>
GalleryPageEntry entry (const char* name)
{
    return { name, [] (const GalleryOptions&) -> std::unique_ptr<GalleryPage> { return std::make_unique<Page>(); } };
}
} // namespace

std::vector<GalleryPageEntry> settingsPages()
{
    return { entry<AudioPage> ("settings-audio"), entry<CachePage> ("settings-cache"), entry<ThemePage> ("settings-theme") };
}

} // namespace gantrook::rewrite::gallery
