#pragma once

// Wording shared by the readers of the updater's JSON documents (configuration and manifest).

#include <string>

#include "support/json.h"

namespace halverd::update::json_read {

// "null", "boolean `true`", "integer `3`", "floating point `1.5`", "string \"x\"", "an array",
// "an object": what a value is, for "invalid type" messages.
std::string describe(const Json& value);

// "invalid type: integer `3`, expected a string"
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace halverd::update::json_read
