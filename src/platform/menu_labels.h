#pragma once

// The labels of the predefined menu items, kept here, the lowest layer that shows them: the
// shell gives them to items made without a text, and a backend to an entry that arrives
// without one.

#include <optional>
#include <string>

#include "platform/toolkit.h"

namespace halverd::platform {

// "Copy", "About Halverd" (the about metadata's name), "About" without one; empty for a
// separator.
std::string predefined_label(PredefinedItem item, const std::optional<AboutMetadata>& about);

}  // namespace halverd::platform
