#pragma once

// The pattern parser of the WHATWG URLPattern Standard: a pattern string to a part list, and a
// part list to a regular expression (ECMAScript syntax) and back to a normalised pattern string.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace halverd::support::urlpattern {

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  PartModifier modifier = PartModifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// Options of a component: the delimiter and prefix code points ("" when none, else one ASCII
// character) and whether matching ignores case.
struct PatternOptions {
  std::string delimiter_code_point;
  std::string prefix_code_point;
  bool ignore_case = false;
};

PatternOptions default_options();
PatternOptions hostname_options();
PatternOptions pathname_options();

// An encoding callback canonicalises the fixed text of one component.
using EncodingCallback = Result<std::string> (*)(std::string_view value);

// Parse a pattern string.
Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encoding_callback);

// Generate a regular expression and name list.
struct RegularExpressionAndNames {
  std::string regular_expression;
  std::vector<std::string> names;
};
RegularExpressionAndNames generate_regular_expression_and_name_list(const std::vector<Part>& parts,
                                                                    const PatternOptions& options);

// Generate a pattern string.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
std::string generate_segment_wildcard_regexp(const PatternOptions& options);
inline constexpr std::string_view kFullWildcardRegexpValue = ".*";

}  // namespace halverd::support::urlpattern
