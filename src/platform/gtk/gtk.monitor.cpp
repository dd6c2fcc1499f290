/*
 * Copies a GDK monitor's geometry into a plain Monitor, which the toolkit's monitor queries return
 * and test points against.
 */
#include "platform/gtk/gtk.monitor.h"

namespace halverd::platform::gtk {

Monitor describe_monitor(GdkMonitor* monitor) {
  Monitor out;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK returns null for an unknown model; the name then keeps its default.
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  // At scale 2, logical x 1920 and width 1280 become 3840 and 2560.
  out.position = {geometry.x * scale, geometry.y * scale};
  out.size = {std::uint32_t(geometry.width * scale), std::uint32_t(geometry.height * scale)};
  out.work_area = {{work.x * scale, work.y * scale},
                   {std::uint32_t(work.width * scale), std::uint32_t(work.height * scale)}};
  out.scale_factor = scale;
  return out;
}

}  // namespace halverd::platform::gtk
