/*
 * Keeps raw RGBA pixels for pages in the calling webview's resource table and gives back their
 * bytes or dimensions by resource id. Storing an image checks nothing about its size; check_icon
 * is the separate test for when one is to serve as an icon. The two commands that would need a
 * decoder reject with fixed messages.
 */
#include "services/image.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "shell/window.h"

namespace halverd::services {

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
  // The division is exact, since a remainder was refused above. A 16x16 icon needs 256 pixels, so
  // 1024 bytes pass and 1020 bytes, which hold 255, do not.
  if (pixels != bytes / 4) {
    return fail(fmt::format("An icon of {}x{} needs {} pixels, but the `rgba` argument holds {}.",
                            image.width, image.height, pixels, bytes / 4));
  }
  return {};
}

namespace {

using bridge::Arg;
using WebviewRecord = std::shared_ptr<shell::Webview>;

// Stored as given: the pixel count is checked where the image becomes an icon.
shell::ResourceId new_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                            std::uint32_t height, const WebviewRecord& webview) {
  auto image = std::make_shared<platform::Image>(
      platform::Image{.rgba = std::move(rgba), .width = width, .height = height});
  // The resource holds the image as const, so whoever takes the pointer from it shares these
  // pixels and cannot alter them.
  return webview->resources().add(std::make_shared<ImageResource>(std::move(image)));
}

// Answers with what `answer` makes of the image behind the rid.
template <class Answer>
void with_image(const bridge::Call& c, shell::ResourceId rid, const WebviewRecord& webview,
                Answer answer) {
  auto found = webview->resources().get<ImageResource>(rid);
  if (!found) return c.invoke.reject(found.error());
  // `found` keeps the image alive only until this call returns, so `answer` must not store the
  // reference it gets.
  answer(*(*found)->image());
}

void image_rgba(const bridge::Call& c, shell::ResourceId rid, const WebviewRecord& webview) {
  with_image(c, rid, webview,
             [&](const platform::Image& image) { c.invoke.resolver().resolve_bytes(image.rgba); });
}

void image_size(const bridge::Call& c, shell::ResourceId rid, const WebviewRecord& webview) {
  with_image(c, rid, webview, [&](const platform::Image& image) {
    c.invoke.resolve(Json{{"width", image.width}, {"height", image.height}});
  });
}

const Arg<std::vector<std::uint8_t>> kRgba{"rgba"};
const Arg<std::uint32_t> kWidth{"width"};
const Arg<std::uint32_t> kHeight{"height"};

// The argument keys stand in the order of the function's parameters: with_args matches them by
// position, so swapping width and height here would compile and mix them up.
constexpr bridge::Command<bridge::Call> kImageCommands[] = {
    {"new", &bridge::with_args<&new_image, kRgba, kWidth, kHeight, bridge::kCallerWebview>},
    {"from_bytes", [](const bridge::Call& c) { c.invoke.reject(Json(kNoDecoderFromBytes)); }},
    {"from_path", [](const bridge::Call& c) { c.invoke.reject(Json(kNoDecoderFromPath)); }},
    {"rgba", &bridge::with_args<&image_rgba, bridge::kRid, bridge::kCallerWebview>},
    {"size", &bridge::with_args<&image_size, bridge::kRid, bridge::kCallerWebview>},
};
// A command name entered twice stops the build.
static_assert(bridge::names_are_unique(kImageCommands));

}  // namespace

bool ImagePlugin::on_command(bridge::Invoke& invoke) {
  return bridge::serve_command(kImageCommands, invoke);
}

}  // namespace halverd::services
