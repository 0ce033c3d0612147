#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

namespace gantrook::rewrite::gallery
{
std::vector<GalleryPageEntry> playlistPages()
{
    return {};
}

} // namespace gantrook::rewrite::gallery
