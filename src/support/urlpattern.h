#pragma once

// A URL pattern as the WHATWG URLPattern Standard defines it: eight components (protocol,
// username, password, hostname, port, pathname, search, hash), each compiled to a regular
// expression, tested against URLs. Errors are values: what the standard throws as a TypeError
// comes back as an Error.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.h"
#include "support/url.h"
#include "support/urlpattern_init.h"

namespace halverd::support {

namespace urlpattern {
class Component;
}

struct UrlPatternOptions {
  bool ignore_case = false;
};

// What a test or exec is given: a URL string or a URLPatternInit.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponentResult {
  std::string input;
  // Group name and value, in pattern order; nullopt for a group that took no part in the match.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

// Parse a constructor string into a URLPatternInit (pattern syntax kept), so a caller can
// adjust components before compiling it with UrlPattern::create.
Result<UrlPatternInit> parse_url_pattern_constructor_string(std::string_view input);

class UrlPattern {
 public:
  using Options = UrlPatternOptions;

  // new URLPattern(constructor string, base URL, options).
  static Result<UrlPattern> create(std::string_view constructor_string,
                                   std::optional<std::string_view> base = std::nullopt,
                                   Options options = {});
  // new URLPattern(init, options).
  static Result<UrlPattern> create(const UrlPatternInit& init, Options options = {});

  // test(): whether the input matches. An error only when a base URL comes with an init.
  Result<bool> test(const UrlPatternInput& input,
                    std::optional<std::string_view> base = std::nullopt) const;
  // test() for a URL already parsed.
  bool test(const Url& url) const;

  // exec(): the match with each component's groups, or nullopt.
  Result<std::optional<UrlPatternResult>> exec(
      const UrlPatternInput& input, std::optional<std::string_view> base = std::nullopt) const;

  // The normalised pattern string of each component.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

 private:
  struct Components;
  explicit UrlPattern(std::shared_ptr<const Components> components)
      : components_(std::move(components)) {}

  struct ComponentInputs;
  // The inputs of match, or nullopt when the input is no URL.
  static Result<std::optional<ComponentInputs>> component_inputs(
      const UrlPatternInput& input, std::optional<std::string_view> base,
      std::vector<UrlPatternInput>* inputs);

  std::shared_ptr<const Components> components_;
};

}  // namespace halverd::support
