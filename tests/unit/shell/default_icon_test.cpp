#include "shell/default_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace halverd::shell {
namespace {

std::array<int, 4> pixel(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

TEST(DefaultWindowIconTest, IsIconPngAs512By512Rgba) {
  const auto icon = default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 512u);
  EXPECT_EQ(icon->height, 512u);
  ASSERT_EQ(icon->rgba.size(), 1'048'576u);
  // Pixels of icons/icon.png, as ImageMagick reads them: transparent corner, the gradient's two
  // ends, the white mark.
  EXPECT_EQ(pixel(*icon, 0, 0), (std::array{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*icon, 100, 100), (std::array{104, 101, 242, 255}));
  EXPECT_EQ(pixel(*icon, 411, 411), (std::array{134, 93, 245, 255}));
  EXPECT_EQ(pixel(*icon, 194, 256), (std::array{255, 255, 255, 255}));
}

}  // namespace
}  // namespace halverd::shell
