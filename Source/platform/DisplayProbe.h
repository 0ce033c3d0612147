#pragma once

namespace gantrook::rewrite::platform
{
/** True when the X display this process draws on (DISPLAY) offers GLX, so that an OpenGL context
    can be made for a window on it. False without a display, without GLX or without the system's
    X11 and GL libraries. Opens a connection of its own for the question and closes it. */
bool displayOffersOpenGl() noexcept;
} // namespace gantrook::rewrite::platform
