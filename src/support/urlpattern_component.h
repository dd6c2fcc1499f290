#pragma once

// A URLPattern component: one pattern string compiled to a regular expression (PCRE2, from the
// ECMAScript form the WHATWG URLPattern Standard generates), with its group names.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/urlpattern_parser.h"

namespace halverd::support::urlpattern {

class Regex;

// The values of a match's groups, in group-name order; nullopt for a group that took no part.
using GroupValues = std::vector<std::optional<std::string>>;

class Component {
 public:
  // Compile a component.
  static Result<Component> compile(std::string_view input, EncodingCallback encoding_callback,
                                   const PatternOptions& options);

  const std::string& pattern_string() const { return pattern_string_; }
  const std::vector<std::string>& group_names() const { return group_names_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

  // RegExpBuiltinExec on the component's regular expression: nullopt for no match. A match that
  // exceeds the engine's backtracking limits counts as no match.
  std::optional<GroupValues> exec(std::string_view input) const;
  bool test(std::string_view input) const;

  // Protocol component matches a special scheme.
  bool matches_special_scheme() const;

 private:
  // Components that need no regular expression to match: "*" alone, and plain text.
  enum class Shape { General, FullWildcard, FixedText };

  std::string pattern_string_;
  std::vector<std::string> group_names_;
  std::vector<int> group_indices_;  // PCRE2 capture number of each named group, -1 for none
  bool has_regexp_groups_ = false;
  Shape shape_ = Shape::General;
  std::string fixed_text_;
  std::shared_ptr<const Regex> regex_;
};

}  // namespace halverd::support::urlpattern
