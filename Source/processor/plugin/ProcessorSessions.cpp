// The session this instance is in, and the list of sessions it took part in.
#include "PluginProcessor.h"

#include <base/DiagnosticsLog.h>
#include <base/FileHelpers.h>
#include <base/SettingsStore.h>
#include <engine/connectivity/ConnectivityService.h>
#include <processor/SessionNames.h>

#include <cstdlib>

namespace gantrook::rewrite
{
namespace
{
constexpr int64_t unchangedRewriteIntervalMs = 60000;

bool differsOnlyInTime (const engine::RecentSessionEntry& a, const engine::RecentSessionEntry& b)
{
    return a.label == b.label && a.peers == b.peers && a.projectId == b.projectId && a.cachedBytes == b.cachedBytes
           && a.inCloud == b.inCloud;
}

juce::File recentSessionsFileBeside (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile ("Vantrope.recentsessions.json");
}
} // namespace

juce::String PluginProcessor::getSessionId() const
{
    const std::lock_guard<std::recursive_mutex> lock (identityMutex);
    return sessionId;
}

bool PluginProcessor::setSessionId (const juce::String& newSessionId)
{
    // The id names the session's cloud folder and its pseudonym: only the words it is made of pass.
    if (! isValidSessionId (newSessionId.toStdString()))
    {
        logDiagnostic ("SESSION: a session id of " + juce::String (newSessionId.length())
                       + " characters that is not lower-case words joined by '-' was refused; the session keeps its id");
        return false;
    }

    {
        const std::lock_guard<std::recursive_mutex> lock (identityMutex);
        sessionId = newSessionId;
    }

    // Cloud backup follows the session: a new id starts the worker afresh and fetches what it holds.
    runOnMessageThread ([this] {
        if (started)
            configureCloudSync();
    });
    return true;
}

bool PluginProcessor::adoptSessionId (const juce::String& newSessionId)
{
    return newSessionId.isNotEmpty() && newSessionId != getSessionId() && setSessionId (newSessionId);
}

void PluginProcessor::openRecentSessions()
{
    const auto file = recentSessionsFileBeside (appSettings().file());
    migrateLegacyFile (file.getSiblingFile ("GantrookRewrite.recentsessions.json"), file);
    recentSessionList.setFileAndLoad (file);
}

void PluginProcessor::rememberSession()
{
    engine::RecentSessionEntry entry;

    {
        const std::lock_guard<std::recursive_mutex> lock (identityMutex);
        entry.sessionId = sessionId;
        entry.label = sessionLabel;
        entry.projectId = projectCacheId;
    }

    entry.lastOpenedMs = juce::Time::currentTimeMillis();
    entry.cachedBytes = ownStore.totalBytes();

    for (const auto& slot : occupiedSlots())
    {
        entry.cachedBytes += slot->store.totalBytes();

        if (const auto name = connectivity->peerName ((int32_t) slot->slot); name.isNotEmpty())
            entry.peers.addIfNotAlreadyThere (name);
    }

    const auto existing = recentSessionList.find (entry.sessionId);

    if (existing)
        for (const auto& peer : existing->peers)
            if (entry.peers.size() < engine::RecentSessions::maxPeers)
                entry.peers.addIfNotAlreadyThere (peer);

    // A session without people and without a name is not worth offering again.
    if (entry.peers.isEmpty() && entry.label.isEmpty())
    {
        recentSessionList.remove (entry.sessionId);
        return;
    }

    if (existing && differsOnlyInTime (*existing, entry) && std::llabs (entry.lastOpenedMs - existing->lastOpenedMs) < unchangedRewriteIntervalMs)
        return;

    recentSessionList.putFirst (entry);
}
} // namespace gantrook::rewrite
