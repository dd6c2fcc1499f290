/*
 * Turns a pattern source string into a compiled URL pattern in two stages: splitting it into
 * components and widening them, then compiling. A failure in either stage is reported with the
 * source text and a reason.
 */
#include "support/remote_pattern.h"

#include <fmt/format.h>

namespace halverd::support {
namespace {

Unexpected<Error> invalid(std::string_view source, std::string_view reason) {
  return fail(fmt::format("invalid remote URL pattern `{}`: {}", source, reason));
}

// `slash_too` is set for the pathname alone, where "/" counts as unspecified; "/admin" stays as
// written.
void widen(std::optional<std::string>& component, bool slash_too) {
  if (!component || component->empty() || (slash_too && *component == "/"))
    component.emplace(1, '*');
}

}  // namespace

Result<UrlPatternInit> remote_pattern_init(std::string_view source) {
  auto init = parse_url_pattern_constructor_string(source);
  if (!init) return invalid(source, init.error().message);
  // As new URLPattern(string) without a base URL: a relative pattern is refused.
  if (!init->protocol) return invalid(source, "a relative pattern needs a base URL");
  widen(init->search, false);
  widen(init->hash, false);
  widen(init->pathname, true);
  return std::move(*init);
}

Result<UrlPattern> compile_remote_pattern(std::string_view source) {
  auto init = remote_pattern_init(source);
  // Passed on unwrapped, because `remote_pattern_init` has already put the prefix on the message.
  if (!init) return Unexpected{std::move(init).error()};
  auto pattern = UrlPattern::create(*init);
  if (!pattern) return invalid(source, pattern.error().message);
  return std::move(*pattern);
}

}  // namespace halverd::support
