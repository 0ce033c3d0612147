#pragma once

#include "HostState.h"

#include <engine/hub/FileTransfers.h>

namespace gantrook::rewrite
{
/** The shared-file table as the host's saved session holds it: entries without owners. */
void storeSharedFiles (const engine::FileTransfers::Contents& table, SavedInstanceState& state);

/** Rebuilds the table's contents from a saved session; entries the saved values cannot make a
    valid offer of are left out (the reader has already refused malformed ones). */
engine::FileTransfers::Contents sharedFilesFrom (const SavedInstanceState& state);
} // namespace gantrook::rewrite
