/*
 * Keeps RGBA images in the calling webview's resource table: "new" stores the pixels and answers a
 * resource id, and "rgba" and "size" read them back through that id. The from_bytes and from_path
 * commands reject with a fixed message. check_icon stands apart from the commands and tests an
 * image at the point where it is to be used as an icon.
 */
#include "services/image.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "bridge/invoke.h"
#include "shell/window.h"

namespace halverd::services {

// The tests run from the cheapest fact to the full match, and the first to fail gives the message.
Result<void> check_icon(const platform::Image& image) {
  const std::size_t bytes = image.rgba.size();
  if (bytes % 4 != 0) {
    return fail(fmt::format(
        "The length of the `rgba` argument ({}) isn't divisible by 4, making it impossible to "
        "interpret as 32bpp RGBA pixels.",
        bytes));
  }
  if (image.width == 0 || image.height == 0) {
    return fail(fmt::format("An icon needs a width and a height above zero, not {}x{}.",
                            image.width, image.height));
  }
  // Fits: (2^32 - 1)^2 < 2^64.
  const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
  // A 2x2 icon needs 4 pixels, so 16 bytes pass and 12 bytes fail with "needs 4 pixels, but the
  // `rgba` argument holds 3".
  if (pixels != bytes / 4) {
    return fail(fmt::format("An icon of {}x{} needs {} pixels, but the `rgba` argument holds {}.",
                            image.width, image.height, pixels, bytes / 4));
  }
  return {};
}

bool ImagePlugin::on_command(bridge::Invoke& invoke) {
  using bridge::Arg;
  using bridge::CallerWebview;
  const std::string& command = invoke.command();
  if (command == "new") {
    auto args =
        invoke.take_args(Arg<std::vector<std::uint8_t>>{"rgba"}, Arg<std::uint32_t>{"width"},
                         Arg<std::uint32_t>{"height"}, CallerWebview{});
    if (!args) return true;
    // Bound by reference so that the pixel buffer can be moved out of the argument tuple.
    auto& [rgba, width, height, webview] = *args;
    // Stored as given: the pixel count is checked where the image becomes an icon.
    auto image = std::make_shared<platform::Image>(
        platform::Image{.rgba = std::move(rgba), .width = width, .height = height});
    invoke.resolve(webview->resources().add(std::make_shared<ImageResource>(std::move(image))));
  } else if (command == "from_bytes") {
    invoke.reject(Json(kNoDecoderFromBytes));
  } else if (command == "from_path") {
    invoke.reject(Json(kNoDecoderFromPath));
  } else if (command == "rgba" || command == "size") {
    auto args = invoke.take_args(Arg<shell::ResourceId>{"rid"}, CallerWebview{});
    if (!args) return true;
    const auto& [rid, webview] = *args;
    auto found = webview->resources().get<ImageResource>(rid);
    // An id that does not lead to an ImageResource rejects with the table's error.
    if (!found) {
      invoke.reject(found.error());
      return true;
    }
    // This refers into the resource held by found, so it must not be used beyond found's scope.
    const platform::Image& image = *(*found)->image();
    if (command == "rgba") {
      invoke.resolver().resolve_bytes(image.rgba);
    } else {
      invoke.resolve(Json{{"width", image.width}, {"height", image.height}});
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace halverd::services
