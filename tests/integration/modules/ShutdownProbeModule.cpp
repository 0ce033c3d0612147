// A stand-in for a plug-in module: the tests load it, ask its own copy of the
// process-shutdown probe, and unload it again.
#include <platform/ModuleStatic.h>
#include <platform/ProcessShutdown.h>

#include <unistd.h>

#include <cstring>

namespace
{
int unloadReportFd = -1;

// A static object of the module, like those a plug-in tears down when the host
// unloads it. This file comes first on the module's link line, so the object is
// built before the probe registers its handler and destroyed after any handler
// the unload itself would run.
struct ReportAtUnload
{
    ~ReportAtUnload()
    {
        if (unloadReportFd < 0)
            return;

        const char* text = gantrook::rewrite::platform::processExitHasBegun() ? "unload:true;" : "unload:false;";
        [[maybe_unused]] const auto written = ::write (unloadReportFd, text, std::strlen (text));
    }
} reportAtUnload;

// A module-wide object, built on first use as the product's are.
struct ReportDestruction
{
    ~ReportDestruction()
    {
        if (unloadReportFd >= 0)
            [[maybe_unused]] const auto written = ::write (unloadReportFd, "static:destroyed;", 17);
    }
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) bool shutdownProbeModuleAnswer (int reportFd)
{
    unloadReportFd = reportFd;
    static gantrook::rewrite::platform::ModuleStatic<ReportDestruction> moduleWide;
    return gantrook::rewrite::platform::processExitHasBegun();
}
