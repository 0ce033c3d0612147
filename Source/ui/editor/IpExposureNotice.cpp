/*
 * Hands out the IP address notice once: the flag in memory and the saved setting each hold back a
 * repeat, and both are set before it is returned.
 */
#include "IpExposureNotice.h"

#include "PairingNotices.h"

#include <base/SettingsKeys.h>

namespace gantrook::rewrite
{
std::optional<shell::ToastStack::Request> IpExposureNotice::discloseOnce()
{
    if (checked || readSetting (store, settings::ipExposureDisclosed))
        return std::nullopt;

    checked = true;
    writeSetting (store, settings::ipExposureDisclosed, true);
    store.save();
    return pairingNotices::ipExposure();
}
} // namespace gantrook::rewrite
