#pragma once

// Each family of panels contributes its gallery pages from a file of its own.

#include "GalleryPages.h"

#include <vector>

namespace gantrook::rewrite::gallery
{
std::vector<GalleryPageEntry> widgetPages();
std::vector<GalleryPageEntry> playlistPages(); // lanes and the playlist view
std::vector<GalleryPageEntry> sessionBodyPages(); // the coverage header and the chunk inspector
std::vector<GalleryPageEntry> editorChromePages(); // header, footer, loading overlay, digest and the cloud and per-peer popovers
std::vector<GalleryPageEntry> pairingPages(); // the pairing panel in each of its modes
std::vector<GalleryPageEntry> startPages(); // start screen, track roles and the first-run tour
std::vector<GalleryPageEntry> settingsPages(); // the settings tabs and the notices
std::vector<GalleryPageEntry> chatPages(); // the chat list and popup
std::vector<GalleryPageEntry> diagnosticsPages(); // the diagnostics drawer

} // namespace gantrook::rewrite::gallery
