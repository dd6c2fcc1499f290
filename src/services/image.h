#pragma once

// The plugin "image": RGBA images held natively and handed to pages by resource id, in the
// calling webview's resource table. Decoding PNG or ICO is not part of this build.

#include <memory>
#include <string>
#include <string_view>

#include "platform/toolkit.h"
#include "shell/plugin.h"
#include "shell/resource_table.h"
#include "support/result.h"

namespace halverd::services {

// An image a page created or was given; window and menu icons take theirs from here.
class ImageResource final : public shell::Resource {
 public:
  explicit ImageResource(std::shared_ptr<const platform::Image> image) : image_(std::move(image)) {}
  std::string_view name() const override { return "image"; }
  const std::shared_ptr<const platform::Image>& image() const { return image_; }

 private:
  std::shared_ptr<const platform::Image> image_;
};

// Whether an image can serve as a window or menu icon: its bytes a whole number of RGBA pixels,
// its dimensions non-zero and matching the pixel count.
Result<void> check_icon(const platform::Image& image);

// What from_bytes and from_path answer in this build.
inline constexpr std::string_view kNoDecoderFromBytes =
    "Creating an image from encoded bytes needs PNG or ICO support, which this build does not "
    "include.";
inline constexpr std::string_view kNoDecoderFromPath =
    "Loading an image from a file needs PNG or ICO support, which this build does not include.";

class ImagePlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "image";

  std::string_view name() const override { return kName; }
  bool on_command(bridge::Invoke& invoke) override;
};

}  // namespace halverd::services
