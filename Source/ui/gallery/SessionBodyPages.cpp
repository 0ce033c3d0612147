#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

namespace gantrook::rewrite::gallery
{
std::vector<GalleryPageEntry> sessionBodyPages()
{
    return {};
}

} // namespace gantrook::rewrite::gallery
