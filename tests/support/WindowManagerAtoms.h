#pragma once

#include <X11/Xlib.h>

// A bare virtual X server runs no window manager, so the window-manager atoms that the framework
// sets on a new window (looked up "if they exist") are unknown and it sends the atom None, which
// the server refuses. Naming them once makes them exist, as any desktop session does.
inline void announceWindowManagerAtoms (const char* displayName = nullptr)
{
    auto* display = XOpenDisplay (displayName);
    if (display == nullptr)
        return;
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_STATE_SKIP_TASKBAR" })
        XInternAtom (display, name, False);
    XSync (display, False);
    XCloseDisplay (display);
}
