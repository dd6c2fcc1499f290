#pragma once

// What the window system under GDK tells and lets a client do, where X11 and Wayland differ.
// Wayland keeps a window's place on the desktop, the pointer's and the stacking order to the
// compositor; at scale factors above 1 GDK's X11 positions are the server's divided and cut, so
// physical positions there come from the server itself.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/toolkit.h"

namespace halverd::platform::gtk {

// True when GDK's default display is a Wayland one.
bool on_wayland();

// The answers of what Wayland gives no client a way to know or do.
inline constexpr std::string_view kWaylandNoPosition =
    "Wayland does not tell a window where it is on the desktop";
inline constexpr std::string_view kWaylandNoPlacing = "Wayland does not let a window place itself";
inline constexpr std::string_view kWaylandNoPointerPosition =
    "Wayland does not tell a window where the pointer is on the desktop";
inline constexpr std::string_view kWaylandNoPointerWarp =
    "Wayland does not let a window move the pointer";
inline constexpr std::string_view kWaylandNoPointerGrab =
    "Wayland does not let a window grab the pointer";
inline constexpr std::string_view kWaylandNoStacking =
    "Wayland does not let a window keep itself above or below the others";
inline constexpr std::string_view kWaylandNoWorkspaces =
    "Wayland does not let a window show itself on every workspace";
inline constexpr std::string_view kWaylandNoMinimizedState =
    "Wayland does not tell a window whether it is minimised";
inline constexpr std::string_view kWaylandNoRestore =
    "Wayland does not let a minimised window restore itself";

// The compositor's socket where the web engine's sandbox does not look for it: WAYLAND_DISPLAY
// as a path of its own rather than a name in XDG_RUNTIME_DIR (the sandbox binds only the
// latter, and a web process that cannot reach the display ends the program). nullopt when not
// on Wayland or the socket is the usual one.
std::optional<std::string> wayland_socket_to_share();

// The settings a window is made with that it can have here: under Wayland, none of those that
// only the compositor decides (the stacking order, every workspace).
WindowAttributes honoured(WindowAttributes attributes);

// Physical pixels as the X server has them: where the X window's top-left corner is on the
// screen, and the window manager's frame around it (_NET_FRAME_EXTENTS: left, right, top,
// bottom). nullopt when the window is not an X11 one or the server has no answer.
struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};
std::optional<PhysicalPosition> x11_origin(GdkWindow* window);
FrameExtents x11_frame_extents(GdkWindow* window);

}  // namespace halverd::platform::gtk
