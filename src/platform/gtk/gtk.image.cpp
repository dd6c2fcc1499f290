/*
 * Turns an RGBA image into a GdkPixbuf that borrows the image's pixels, shrunk on request to fit a
 * square.
 */
#include "platform/gtk/gtk.image.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace halverd::platform::gtk {

GObjectPtr<GdkPixbuf> pixbuf_of(std::shared_ptr<const Image> image, int max_size) {
  // The side limit keeps width * 4 within int, and the size check keeps GDK from reading past the
  // pixels.
  if (!image || image->width == 0 || image->height == 0 || image->width > 1u << 15 ||
      image->height > 1u << 15 ||
      image->rgba.size() != std::size_t(image->width) * image->height * 4) {
    return {};
  }
  const int width = int(image->width);
  const int height = int(image->height);
  // This heap-held reference keeps the pixels alive until the pixbuf is destroyed and its callback
  // deletes it.
  auto* owner = new std::shared_ptr<const Image>(std::move(image));
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      (*owner)->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
      [](guchar*, gpointer data) { delete static_cast<std::shared_ptr<const Image>*>(data); },
      owner));
  if (!pixbuf || max_size <= 0) return pixbuf;
  const int largest = std::max(width, height);
  if (largest <= max_size) return pixbuf;
  // The scaled copy has its own pixels. With max_size 16, 400x100 becomes 16x4; 1000x10 would
  // round to height 0, so it is raised to 1.
  return GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_scale_simple(pixbuf.get(), std::max(1, width * max_size / largest),
                              std::max(1, height * max_size / largest), GDK_INTERP_BILINEAR));
}

}  // namespace halverd::platform::gtk
