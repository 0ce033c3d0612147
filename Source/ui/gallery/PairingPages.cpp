#include "GalleryFamilies.h"
#include "GalleryPageKit.h"

namespace gantrook::rewrite::gallery
{
std::vector<GalleryPageEntry> pairingPages()
{
    return {};
}

} // namespace gantrook::rewrite::gallery
