/*
 * Gathers the entries that the page families return into one list and serves both lookups from it:
 * the page names in list order, and a new page built by the entry with the matching name.
 */
#include "GalleryFamilies.h"

#include <ui/tokens/Palette.h>

namespace gantrook::rewrite::gallery
{
void GalleryPage::paint (juce::Graphics& g)
{
    if (palette != nullptr)
        g.fillAll ((*palette)[tokens::colour::windowBackground]);
}

namespace
{
const std::vector<GalleryPageEntry>& allPages()
{
    static const auto pages = []
    {
        std::vector<GalleryPageEntry> all;
        // This order is the order of the names shown, and of two entries with equal names the
        // earlier one would win.
        for (auto family : { widgetPages, playlistPages, sessionBodyPages, editorChromePages, pairingPages, startPages,
                                 settingsPages, chatPages, diagnosticsPages })
            for (auto& entry : family())
                all.push_back (std::move (entry));
        return all;
    }();
    return pages;
}
} // namespace

juce::StringArray galleryPageNames()
{
    juce::StringArray names;
    for (const auto& entry : allPages())
        names.add (entry.name);
    return names;
}

std::unique_ptr<GalleryPage> makeGalleryPage (const juce::String& name, const GalleryOptions& options)
{
    const auto key = name.trim();
    for (const auto& entry : allPages())
        if (entry.name.equalsIgnoreCase (key))
            return entry.make (options);
    return nullptr;
}

} // namespace gantrook::rewrite::gallery
