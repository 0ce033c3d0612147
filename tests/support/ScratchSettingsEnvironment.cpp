// Every processor and plug-in test process keeps its settings, diagnostics log and chunk cache in a scratch
// folder of its own. A fresh copy of the process started by a test shares its parent's folder.
#include "FreshProcess.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
class ScratchSettingsEnvironment final : public testing::Environment
{
public:
    void SetUp() override
    {
        if (isFreshProcess())
            return;

        scratch = std::make_unique<ScratchFolder>();
        const auto path = scratch->path().getFullPathName().toStdString();
        setenv ("VANTROPE_SETTINGS_DIR", path.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        unsetenv ("GANTROOK_SETTINGS_DIR");
        unsetenv ("VANTROPE_SIM_TRANSPORT");
        setenv ("VANTROPE_LAN_DISCOVERY", "off", 1); // no beacons onto the machine's networks
    }

    void TearDown() override { scratch.reset(); }

private:
    std::unique_ptr<ScratchFolder> scratch;
};

[[maybe_unused]] const auto* const registered = testing::AddGlobalTestEnvironment (new ScratchSettingsEnvironment());
} // namespace
