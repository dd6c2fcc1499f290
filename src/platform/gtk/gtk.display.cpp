/*
 * Answers questions about GDK's default display and reads window geometry straight from the X
 * server. The Wayland helpers branch on on_wayland(), while the two X11 readers test the window
 * they are given, so a null or non-X11 one gets nullopt or zero extents without any X call. Both
 * readers put their Xlib request inside GDK's error trap, because an untrapped X error ends the
 * program by default.
 */
#include "platform/gtk/gtk.display.h"

#include <X11/Xatom.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace halverd::platform::gtk {

bool on_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
}

std::optional<std::string> wayland_socket_to_share() {
  if (!on_wayland()) return std::nullopt;
  const char* name = g_getenv("WAYLAND_DISPLAY");
  if (!name || !g_path_is_absolute(name)) return std::nullopt;
  return std::string(name);
}

WindowAttributes honoured(WindowAttributes attributes) {
  if (on_wayland()) {
    attributes.always_on_top = false;
    attributes.always_on_bottom = false;
    attributes.visible_on_all_workspaces = false;
  }
  return attributes;
}

std::optional<PhysicalPosition> x11_origin(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  int x = 0, y = 0;
  ::Window child = 0;
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  const Bool same_screen = XTranslateCoordinates(display, GDK_WINDOW_XID(window),
                                                 DefaultRootWindow(display), 0, 0, &x, &y, &child);
  // The pop comes first in the condition so that the trap is removed whatever same_screen says.
  if (gdk_x11_display_error_trap_pop(gdk_window_get_display(window)) || !same_screen) {
    return std::nullopt;
  }
  return PhysicalPosition{x, y};
}

FrameExtents x11_frame_extents(GdkWindow* window) {
  FrameExtents out;
  if (!window || !GDK_IS_X11_WINDOW(window)) return out;
  GdkDisplay* gdk_display = gdk_window_get_display(window);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_display);
  const int status =
      XGetWindowProperty(display, GDK_WINDOW_XID(window),
                         gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_FRAME_EXTENTS"),
                         0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining, &data);
  const bool failed = gdk_x11_display_error_trap_pop(gdk_display) || status != Success;
  // A window without the property still gives Success, but with type None, so these checks leave
  // the extents at zero.
  if (!failed && data && type == XA_CARDINAL && format == 32 && count == 4) {
    // Format 32 properties come as longs, whatever their size.
    const auto* values = reinterpret_cast<const long*>(data);
    out = {int(values[0]), int(values[1]), int(values[2]), int(values[3])};
  }
  // Xlib allocated the data, so it is freed even when the checks above turned it down.
  if (data) XFree(data);
  return out;
}

}  // namespace halverd::platform::gtk
