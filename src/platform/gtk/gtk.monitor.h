#pragma once

#include <gtk/gtk.h>

#include "platform/geometry.h"

namespace halverd::platform::gtk {

// GDK 3 measures monitors in logical pixels; these are turned into physical ones.
Monitor describe_monitor(GdkMonitor* monitor);

}  // namespace halverd::platform::gtk
