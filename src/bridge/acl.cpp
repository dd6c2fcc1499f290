#include "bridge/acl.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

namespace halverd::bridge {

bool admits_caller(const shell::AccessGrant& grant, const Caller& caller) {
  const auto* remote = std::get_if<shell::AccessGrant::Remote>(&grant.origin);
  if (!remote) return caller.is_local();
  return !caller.is_local() && remote->compiled.test(caller.url());
}

bool admits_labels(const shell::AccessGrant& grant, std::string_view window,
                   std::string_view webview) {
  const auto any = [](const std::vector<support::Wildcard>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const support::Wildcard& pattern) { return pattern.matches(label); });
  };
  return any(grant.webviews, webview) || any(grant.windows, window);
}

Grant to_grant(const shell::AccessGrant& grant) {
  Grant out;
  if (const auto* remote = std::get_if<shell::AccessGrant::Remote>(&grant.origin)) {
    out.origin = Grant::Remote{remote->pattern};
  }
  out.windows.reserve(grant.windows.size());
  for (const auto& pattern : grant.windows) out.windows.push_back(pattern.source());
  out.webviews.reserve(grant.webviews.size());
  for (const auto& pattern : grant.webviews) out.webviews.push_back(pattern.source());
  out.scope_id = grant.scope_id;
  return out;
}

namespace {

// Whether a normalised URLPattern component is plain text: no wildcard, group, modifier or
// escape, so the component matches exactly its own text.
bool is_plain_text(std::string_view component) {
  return component.find_first_of("*+?:{}()\\") == std::string_view::npos;
}

bool is_special_scheme(std::string_view scheme) {
  for (std::string_view special : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (scheme == special) return true;
  }
  return false;
}

// How one grant's origin context is tested.
class OriginTest {
 public:
  explicit OriginTest(const shell::AccessGrant& grant) {
    const auto* remote = std::get_if<shell::AccessGrant::Remote>(&grant.origin);
    if (!remote) return;
    kind_ = Kind::Pattern;
    pattern_ = &remote->compiled;
    source_ = &remote->pattern;
    const support::UrlPattern& p = *pattern_;
    // A pattern that names one origin and takes any credentials, path, query and fragment. The
    // full wildcard cannot fail on a parsed URL (its serialisation has no line terminator), and
    // the path of a URL with a special scheme always starts with "/", so there "/*" takes any
    // path too: comparing the three origin parts answers exactly as the pattern would.
    const bool any_path =
        p.pathname() == "*" || (p.pathname() == "/*" && is_special_scheme(p.protocol()));
    const bool rest_is_any = p.username() == "*" && p.password() == "*" && any_path &&
                             p.search() == "*" && p.hash() == "*";
    if (!rest_is_any || !is_plain_text(p.protocol()) || !is_plain_text(p.hostname()) ||
        !is_plain_text(p.port())) {
      return;
    }
    if (!p.port().empty()) {
      std::uint16_t port = 0;
      const std::string& text = p.port();
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (error != std::errc() || end != text.data() + text.size()) return;
      port_ = port;
    }
    kind_ = Kind::ExactOrigin;
    scheme_ = p.protocol();
    host_ = p.hostname();
  }

  // Whether both answer alike for every caller.
  bool operator==(const OriginTest& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
      case Kind::Local:
        return true;
      case Kind::ExactOrigin:
        return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
      case Kind::Pattern:
        return *source_ == *other.source_;
    }
    return false;
  }

  bool admits(const Caller& caller) const {
    switch (kind_) {
      case Kind::Local:
        return caller.is_local();
      case Kind::ExactOrigin: {
        if (caller.is_local()) return false;
        const support::Url& url = caller.url();
        // The hosts of one policy tend to share their first characters (sibling subdomains,
        // loopback addresses), so their last ones turn most of them away before a comparison.
        const std::string_view host = url.host();
        if (host.size() != host_.size() || (!host.empty() && host.back() != host_.back())) {
          return false;
        }
        return url.port() == port_ && host == host_ && url.scheme() == scheme_;
      }
      case Kind::Pattern:
        return !caller.is_local() && pattern_->test(caller.url());
    }
    return false;
  }

 private:
  enum class Kind { Local, ExactOrigin, Pattern };
  Kind kind_ = Kind::Local;
  const support::UrlPattern* pattern_ = nullptr;
  const std::string* source_ = nullptr;  // the pattern's text
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;  // none: the scheme's default port
};

bool same_labels(const shell::AccessGrant& a, const shell::AccessGrant& b) {
  const auto same = [](const std::vector<support::Wildcard>& x,
                       const std::vector<support::Wildcard>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](const auto& p, const auto& q) { return p.source() == q.source(); });
  };
  return same(a.windows, b.windows) && same(a.webviews, b.webviews);
}

// The grants of one capability follow each other in a table and share their labels, and often
// their origin too ("https://host" and "https://host/*"): a test that repeats the grant before's
// takes its answer instead of running again.
struct Repeats {
  bool origin = false;
  bool labels = false;
};

// The grants of a command, ready to test. Commands with the same grants share one.
struct GrantSet {
  std::vector<const shell::AccessGrant*> grants;
  std::vector<OriginTest> origins;
  std::vector<Repeats> repeats;
  // Indexed by the bit set of the grants that matched: each answer the set can give, built once
  // and handed out without an owner. Empty when the set is too large to prepare every answer;
  // those are then built per call.
  std::vector<Grants> answers;
};

// 2^6 answers per distinct set at most. The compiled-in policy has five grants per command.
constexpr std::size_t kMaxPreparedGrants = 6;

// The identity of a grant list, for sharing: each grant's origin, labels and scope.
std::string signature(const std::vector<shell::AccessGrant>& grants) {
  std::string out;
  for (const auto& grant : grants) {
    const auto* remote = std::get_if<shell::AccessGrant::Remote>(&grant.origin);
    out += remote ? "R" + remote->pattern : std::string("L");
    for (const auto& w : grant.windows) out += "\x1fw" + w.source();
    for (const auto& w : grant.webviews) out += "\x1fv" + w.source();
    if (grant.scope_id) out += "\x1fs" + std::to_string(*grant.scope_id);
    out += '\x1e';
  }
  return out;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// A command's allowed and denied grants, either possibly missing: one lookup finds both.
struct CommandSets {
  const GrantSet* allowed = nullptr;
  const GrantSet* denied = nullptr;
};
using CommandMap = std::unordered_map<std::string, CommandSets, StringHash, std::equal_to<>>;

}  // namespace

struct AclCheck::Prepared {
  std::vector<std::unique_ptr<GrantSet>> sets;
  CommandMap commands;

  explicit Prepared(const shell::AccessTables& tables) {
    std::map<std::string, const GrantSet*> by_signature;
    const auto prepare = [&](const shell::AccessTable& table, const GrantSet* CommandSets::*side) {
      for (const auto& [command, grants] : table) {
        auto& shared = by_signature[signature(grants)];
        if (!shared) shared = make_set(grants);
        commands[command].*side = shared;
      }
    };
    prepare(tables.allowed, &CommandSets::allowed);
    prepare(tables.denied, &CommandSets::denied);
  }

  const GrantSet* make_set(const std::vector<shell::AccessGrant>& grants) {
    auto set = std::make_unique<GrantSet>();
    for (const auto& grant : grants) {
      set->origins.emplace_back(grant);
      Repeats repeats;
      if (!set->grants.empty()) {
        repeats.origin = set->origins.back() == set->origins[set->origins.size() - 2];
        repeats.labels = same_labels(grant, *set->grants.back());
      }
      set->grants.push_back(&grant);
      set->repeats.push_back(repeats);
    }
    if (grants.size() <= kMaxPreparedGrants) {
      const std::size_t count = std::size_t{1} << grants.size();
      set->answers.resize(count);
      for (std::size_t mask = 1; mask < count; ++mask) {
        Grants answer;
        for (std::size_t i = 0; i < grants.size(); ++i) {
          if (mask & (std::size_t{1} << i)) answer.push_back(to_grant(grants[i]));
        }
        set->answers[mask] = std::move(answer);
      }
    }
    sets.push_back(std::move(set));
    return sets.back().get();
  }
};

AclCheck::AclCheck(std::shared_ptr<const shell::AccessTables> tables)
    : tables_(std::move(tables)), prepared_(std::make_unique<const Prepared>(*tables_)) {}

AclCheck::~AclCheck() = default;
AclCheck::AclCheck(AclCheck&&) noexcept = default;
AclCheck& AclCheck::operator=(AclCheck&&) noexcept = default;

std::shared_ptr<const Grants> AclCheck::resolve_shared(std::string_view command,
                                                       std::string_view window,
                                                       std::string_view webview,
                                                       const Caller& caller) const {
  // The exact command string.
  const auto found = prepared_->commands.find(command);
  if (found == prepared_->commands.end()) return nullptr;
  const auto [allowed, denied] = found->second;
  // Refusals first; labels play no part in them.
  if (denied) {
    for (std::size_t i = 0; i < denied->origins.size(); ++i) {
      // A repeated test answered no the first time.
      if (!denied->repeats[i].origin && denied->origins[i].admits(caller)) return nullptr;
    }
  }
  if (!allowed) return nullptr;
  const GrantSet& set = *allowed;
  // Calls `matched(i)` for each grant that admits the call, in order.
  const auto each_match = [&](auto matched) {
    bool origin = false;
    std::optional<bool> labels;  // of the grant before, once tested
    for (std::size_t i = 0; i < set.grants.size(); ++i) {
      if (!set.repeats[i].origin) origin = set.origins[i].admits(caller);
      if (!set.repeats[i].labels) labels.reset();
      if (!origin) continue;
      if (!labels) labels = admits_labels(*set.grants[i], window, webview);
      if (*labels) matched(i);
    }
  };
  if (set.answers.empty()) {
    Grants out;
    each_match([&](std::size_t i) { out.push_back(to_grant(*set.grants[i])); });
    if (out.empty()) return nullptr;
    return std::make_shared<const Grants>(std::move(out));
  }
  std::size_t mask = 0;
  each_match([&](std::size_t i) { mask |= std::size_t{1} << i; });
  if (mask == 0) return nullptr;
  // No owner: the answer lives as long as this check (dispatch keeps the check with the call).
  return std::shared_ptr<const Grants>(std::shared_ptr<const void>(), &set.answers[mask]);
}

std::optional<Grants> AclCheck::resolve(std::string_view command, std::string_view window,
                                        std::string_view webview, const Caller& caller) const {
  const auto grants = resolve_shared(command, window, webview, caller);
  if (!grants) return std::nullopt;
  return *grants;
}

}  // namespace halverd::bridge
