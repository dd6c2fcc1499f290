#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "platform/gtk/gobject_ptr.h"
#include "platform/toolkit.h"

namespace halverd::platform::gtk {

// A pixbuf over the image's own pixels, which it keeps alive rather than copies (a window icon
// is often the 1 MiB default one, which the application context holds anyway); scaled down to
// max_size a side when that is given and the image is larger. Null for an image whose pixel count
// does not match its size or that is wider or taller than 32768 pixels.
GObjectPtr<GdkPixbuf> pixbuf_of(std::shared_ptr<const Image> image, int max_size = 0);

}  // namespace halverd::platform::gtk
