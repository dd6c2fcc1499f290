#pragma once

#include <nlohmann/json.hpp>

namespace halverd {

// Key order is part of several page-visible results, so the whole project uses the
// insertion-ordered flavour.
using Json = nlohmann::ordered_json;

}  // namespace halverd
