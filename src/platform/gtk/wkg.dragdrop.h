#pragma once

// File drag and drop taken over from the web engine: drags from other applications are reported
// through the callback (positions in the widget's own logical coordinates) and always answered
// as handled, so the engine never sees them and never navigates to a dropped file. Drags that
// start inside this application (the page's own drag and drop) are left to the engine.

#include <gtk/gtk.h>

#include <functional>

#include "platform/toolkit.h"

namespace halverd::platform::gtk {

void take_over_drag_and_drop(GtkWidget* widget, std::function<void(DragDrop)> report);

}  // namespace halverd::platform::gtk
