#pragma once

#include <base/SettingsStore.h>
#include <ui/shell/ToastStack.h>

#include <optional>

namespace gantrook::rewrite
{
/** Tells the user once per computer and settings file, before the first connection an editor
    starts, that collaborators can see their IP address. Each editor holds one; whichever editor
    first starts a connection shows it and records that in the settings file. Message thread. */
class IpExposureNotice
{
public:
    explicit IpExposureNotice (SettingsStore& settingsStore) : store (settingsStore) {}

    /** The notice to show now, or none when it was shown before. The setting is saved before the
        notice is returned; a file that cannot be written does not hold the notice back (the
        settings health check reports that). The caller goes on at once: nothing waits for the user. */
    std::optional<shell::ToastStack::Request> discloseOnce();

    bool shownByThisEditor() const noexcept { return checked; }

private:
    SettingsStore& store;
    bool checked = false;
};
} // namespace gantrook::rewrite
