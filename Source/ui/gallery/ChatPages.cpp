#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

namespace gantrook::rewrite::gallery
{
std::vector<GalleryPageEntry> chatPages()
{
    return {};
}

} // namespace gantrook::rewrite::gallery
