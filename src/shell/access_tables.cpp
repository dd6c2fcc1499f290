/*
 * Compiles the textual access policy into tables that map a command to its grants, with window,
 * webview and remote origin patterns ready for matching. A build runs the allowed entries and then
 * the denied ones through one pattern cache, and the first pattern that fails to compile abandons
 * the whole result.
 */
#include "shell/access_tables.h"

#include <fmt/format.h>

#include "support/remote_pattern.h"

namespace halverd::shell {
namespace {

// Every command of a build has the same few grants, so each distinct pattern is compiled once and
// the compiled form shared (a UrlPattern is a handle to immutable compiled components).
class PatternCache {
 public:
  // Failures are not stored, so a bad pattern is compiled again if asked for again.
  Result<support::UrlPattern> url(std::string_view source) {
    if (auto found = urls_.find(source); found != urls_.end()) return found->second;
    auto compiled = support::compile_remote_pattern(source);
    if (!compiled) return compiled;
    return urls_.emplace(std::string(source), std::move(*compiled)).first->second;
  }

  Result<support::Wildcard> label(std::string_view source) {
    if (auto found = labels_.find(source); found != labels_.end()) return found->second;
    auto compiled = support::Wildcard::parse(source);
    if (!compiled) return compiled;
    return labels_.emplace(std::string(source), std::move(*compiled)).first->second;
  }

 private:
  // std::less<> lets find take a string_view without building a string; the keys are owned copies,
  // independent of the source's lifetime.
  std::map<std::string, support::UrlPattern, std::less<>> urls_;
  std::map<std::string, support::Wildcard, std::less<>> labels_;
};

// Keeps the order of the sources; an empty list gives an empty vector, not an error.
Result<std::vector<support::Wildcard>> labels(PatternCache& cache,
                                              std::span<const std::string_view> sources) {
  std::vector<support::Wildcard> out;
  out.reserve(sources.size());
  for (std::string_view source : sources) {
    auto compiled = cache.label(source);
    if (!compiled) return Unexpected{std::move(compiled).error()};
    out.push_back(std::move(*compiled));
  }
  return out;
}

Result<AccessGrant> grant(PatternCache& cache, const AccessGrantSource& source) {
  AccessGrant out;
  // For a local grant the pattern is never read or compiled, and the origin keeps its default
  // value.
  if (!source.local) {
    auto compiled = cache.url(source.pattern);
    if (!compiled) return Unexpected{std::move(compiled).error()};
    out.origin = AccessGrant::Remote{std::string(source.pattern), std::move(*compiled)};
  }
  auto windows = labels(cache, source.windows);
  if (!windows) return Unexpected{std::move(windows).error()};
  auto webviews = labels(cache, source.webviews);
  if (!webviews) return Unexpected{std::move(webviews).error()};
  out.windows = std::move(*windows);
  out.webviews = std::move(*webviews);
  out.scope_id = source.scope_id;
  return out;
}

Result<AccessTable> table(PatternCache& cache, std::span<const AccessEntrySource> entries) {
  AccessTable out;
  for (const AccessEntrySource& entry : entries) {
    // Creates the command's entry even when it has no grants. Entries that repeat a command add to
    // the same list instead of replacing it.
    auto& grants = out[std::string(entry.command)];
    for (const AccessGrantSource& source : entry.grants) {
      auto compiled = grant(cache, source);
      if (!compiled) {
        // Names the command here because the pattern errors from below don't know which entry they
        // belong to.
        return fail(
            fmt::format("access policy entry `{}`: {}", entry.command, compiled.error().message));
      }
      grants.push_back(std::move(*compiled));
    }
  }
  return out;
}

}  // namespace

// Uses a cache of its own that lives for this call, and its errors carry no command name.
Result<AccessGrant> make_access_grant(const AccessGrantSource& source) {
  PatternCache cache;
  return grant(cache, source);
}

Result<AccessTables> build_access_tables(const AccessPolicySource& source) {
  // Shared by both tables, so a pattern used in allowed and denied entries is compiled once.
  PatternCache cache;
  AccessTables out;
  auto allowed = table(cache, source.allowed);
  if (!allowed) return Unexpected{std::move(allowed).error()};
  auto denied = table(cache, source.denied);
  if (!denied) return Unexpected{std::move(denied).error()};
  out.allowed = std::move(*allowed);
  out.denied = std::move(*denied);
  out.manifests = source.manifests;
  out.app_has_manifest = source.app_has_manifest;
  return out;
}

}  // namespace halverd::shell
