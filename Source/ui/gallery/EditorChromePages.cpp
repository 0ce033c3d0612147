#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

namespace gantrook::rewrite::gallery
{
std::vector<GalleryPageEntry> editorChromePages()
{
    return {};
}

} // namespace gantrook::rewrite::gallery
