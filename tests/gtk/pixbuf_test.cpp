// Images handed to GTK as pixbufs: over the image's own pixels, kept alive by the pixbuf, scaled
// when asked, refused when their pixels and size disagree.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/gtk/gtk.image.h"

namespace halverd::platform::gtk {
namespace {

std::shared_ptr<const Image> image(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  auto out = std::make_shared<Image>();
  out->width = width;
  out->height = height;
  out->rgba.resize(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out->rgba[i] = std::uint8_t(i * 7);
  return out;
}

TEST(PixbufOf, ReadsTheImagesPixelsAndKeepsTheImageUntilReleased) {
  auto source = image(3, 2, 3 * 2 * 4);
  std::weak_ptr<const Image> watch = source;
  auto pixbuf = pixbuf_of(std::move(source));
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 2);
  ASSERT_FALSE(watch.expired());
  // No copy: the pixbuf's pixels are the image's bytes.
  EXPECT_EQ(gdk_pixbuf_read_pixels(pixbuf.get()), watch.lock()->rgba.data());
  pixbuf = {};
  EXPECT_TRUE(watch.expired());
}

TEST(PixbufOf, ScalesDownToTheLargestSideAskedFor) {
  struct Case {
    std::uint32_t width, height;
    int max_size;
    int want_width, want_height;
  } cases[] = {
      {600, 300, 128, 128, 64},  // wider than allowed: both sides scale
      {300, 600, 128, 64, 128},  // taller
      {16, 16, 128, 16, 16},     // already small enough: kept as it is
      {600, 300, 0, 600, 300},   // no limit
  };
  for (const auto& c : cases) {
    auto pixbuf =
        pixbuf_of(image(c.width, c.height, std::size_t(c.width) * c.height * 4), c.max_size);
    ASSERT_TRUE(pixbuf) << c.width << "x" << c.height;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), c.want_height) << c.width << "x" << c.height;
  }
}

TEST(PixbufOf, RefusesImagesWhosePixelsDoNotFitTheirSize) {
  struct Case {
    const char* name;
    std::shared_ptr<const Image> image;
  } cases[] = {
      {"no image", nullptr},
      {"a byte short", image(2, 2, 15)},
      {"a byte over", image(2, 2, 17)},
      {"no width", image(0, 2, 0)},
      {"wider than 32768", image(32769, 1, 32769 * 4)},
  };
  for (const auto& c : cases) EXPECT_FALSE(pixbuf_of(c.image)) << c.name;
}

}  // namespace
}  // namespace halverd::platform::gtk
