#pragma once

#include <memory>

#include "platform/toolkit.h"

namespace halverd::shell {

// The window icon compiled in from icons/icon.png: 512 x 512 pixels, 8-bit RGBA. Generated at
// build time by tools/embed_icon.
std::shared_ptr<const platform::Image> default_window_icon();

}  // namespace halverd::shell
