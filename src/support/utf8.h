#pragma once

// UTF-8 helpers shared by the URL code and everyone who turns outside bytes into text.

#include <string>
#include <string_view>

namespace halverd::support {

// WHATWG Encoding "UTF-8 decode without BOM", re-encoded as UTF-8: every invalid sequence becomes
// U+FFFD the way the standard's decoder counts them (maximal subparts), so the result is valid.
std::string utf8_lossy(std::string_view bytes);

// Whether bytes are well-formed UTF-8 (no surrogates, no overlongs, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes to code points with the same replacement rule as utf8_lossy.
std::u32string utf8_to_code_points(std::string_view bytes);

// Appends the UTF-8 form of one code point; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
std::string code_points_to_utf8(std::u32string_view code_points);

}  // namespace halverd::support
