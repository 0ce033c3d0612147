#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

namespace gantrook::rewrite::gallery
{
std::vector<GalleryPageEntry> settingsPages()
{
    return {};
}

} // namespace gantrook::rewrite::gallery
