#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

namespace gantrook::rewrite::gallery
{
std::vector<GalleryPageEntry> startPages()
{
    return {};
}

} // namespace gantrook::rewrite::gallery
