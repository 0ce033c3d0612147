/*
 * Asks the X server whether it has the GLX extension, through functions looked up by name in
 * libraries loaded for the question. A missing library or function ends as a null pointer, so one
 * check before connecting covers all these cases. Only then is the display opened, queried and
 * closed.
 */
#include "DisplayProbe.h"

#include <dlfcn.h>

namespace gantrook::rewrite::platform
{
namespace
{
// The libraries are opened at run time: the engine and its tests never link a windowing system,
// and a plug-in asks only when its editor opens.
struct Library
{
    // RTLD_NODELETE keeps the library's code mapped after dlclose, so anything that still points
    // into it stays valid.
    explicit Library (const char* name) : handle (::dlopen (name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE)) {}
    ~Library()
    {
        if (handle != nullptr)
            ::dlclose (handle);
    }
    Library (const Library&) = delete;
    Library& operator= (const Library&) = delete;

    template <typename Function>
    Function find (const char* symbol) const
    {
        // A null handle can mean RTLD_DEFAULT to dlsym, which would search the whole process
        // instead of failing.
        return handle != nullptr ? reinterpret_cast<Function> (::dlsym (handle, symbol)) : nullptr;
    }

    void* handle;
};

struct OpaqueDisplay;
using OpenDisplay = OpaqueDisplay* (*) (const char*);
using CloseDisplay = int (*) (OpaqueDisplay*);
using QueryGlx = int (*) (OpaqueDisplay*, int*, int*);
} // namespace

bool displayOffersOpenGl() noexcept
{
    const Library x11 ("libX11.so.6");
    const Library gl ("libGL.so.1");
    const auto openDisplay = x11.find<OpenDisplay> ("XOpenDisplay");
    const auto closeDisplay = x11.find<CloseDisplay> ("XCloseDisplay");
    const auto queryGlx = gl.find<QueryGlx> ("glXQueryExtension");
    if (openDisplay == nullptr || closeDisplay == nullptr || queryGlx == nullptr)
        return false;

    auto* display = openDisplay (nullptr);
    if (display == nullptr)
        return false;
    int errorBase = 0, eventBase = 0;
    const bool offered = queryGlx (display, &errorBase, &eventBase) != 0;
    closeDisplay (display);
    return offered;
}
} // namespace gantrook::rewrite::platform
