#pragma once

// The Content-Type of an embedded asset: the bytes' signature first, the path's extension second.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace halverd::shell {

// The type recognised from the leading bytes (magic numbers, HTML text), or nullopt.
std::optional<std::string_view> mime_type_from_signature(std::span<const std::uint8_t> bytes);

// The type for the text after the path's last ".", from a fixed table; anything else, and a path
// without ".", is "text/html".
std::string_view mime_type_from_extension(std::string_view path);

// A path ending in ".svg" goes by its extension alone (an SVG has no signature of its own).
// Otherwise a recognised signature other than "text/plain" wins over the extension.
std::string_view mime_type(std::span<const std::uint8_t> bytes, std::string_view path);

}  // namespace halverd::shell
