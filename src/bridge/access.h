#pragma once

// The access check as dispatch sees it: one question per call, asked through one interface.
// The compiled-in policy implements it; until it is installed nothing is granted.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/url.h"

namespace halverd::bridge {

// Who made a call: a page of the app origin, or a remote page with the URL the check tests.
class Caller {
 public:
  static Caller local() { return Caller(std::nullopt); }
  static Caller remote(support::Url url) { return Caller(std::move(url)); }

  bool is_local() const { return !url_; }
  // Remote callers only.
  const support::Url& url() const { return *url_; }

 private:
  explicit Caller(std::optional<support::Url> url) : url_(std::move(url)) {}
  std::optional<support::Url> url_;
};

// One row of a resolved access table.
struct Grant {
  struct Local {};
  struct Remote {
    std::string pattern;  // the URL pattern's source text
  };
  std::variant<Local, Remote> origin = Local{};
  std::vector<std::string> windows;   // wildcard patterns
  std::vector<std::string> webviews;  // wildcard patterns
  std::optional<std::uint64_t> scope_id;
};
using Grants = std::vector<Grant>;

class AccessCheck {
 public:
  virtual ~AccessCheck() = default;
  // The grants that allow this call, or nullopt when it is refused. Any thread.
  virtual std::optional<Grants> resolve(std::string_view command, std::string_view window,
                                        std::string_view webview, const Caller& caller) const = 0;
  // The same answer without a copy per call: null when refused. The default wraps resolve(). A
  // check that keeps its answers ready may hand them out without an owner (use_count() 0, so a
  // copy costs no atomic operation); such an answer lives as long as the check, and whoever keeps
  // it past the call keeps the check too (see `keep_with_check`).
  virtual std::shared_ptr<const Grants> resolve_shared(std::string_view command,
                                                       std::string_view window,
                                                       std::string_view webview,
                                                       const Caller& caller) const {
    auto grants = resolve(command, window, webview, caller);
    if (!grants) return nullptr;
    return std::make_shared<const Grants>(std::move(*grants));
  }
};

// An answer of `check` that outlives the call on its own: one without an owner is tied to the
// check, one with an owner is returned as it is.
inline std::shared_ptr<const Grants> keep_with_check(std::shared_ptr<const AccessCheck> check,
                                                     std::shared_ptr<const Grants> grants) {
  if (!grants || grants.use_count() > 0) return grants;
  return std::shared_ptr<const Grants>(std::move(check), grants.get());
}

// Refuses every call: the bridge's policy until a real one is installed.
class DenyAll final : public AccessCheck {
 public:
  std::optional<Grants> resolve(std::string_view, std::string_view, std::string_view,
                                const Caller&) const override {
    return std::nullopt;
  }
};

// An explicit list of commands, each allowed for exact window labels and for callers that are
// local or whose origin is listed. For tests and the e2e executable, never for production.
class GrantList final : public AccessCheck {
 public:
  struct Entry {
    std::vector<std::string> windows;
    bool local = true;
    std::vector<std::string> remote_origins;  // serialised origins, "https://127.0.0.1:47443"
  };
  GrantList& allow(std::string command, Entry entry);

  std::optional<Grants> resolve(std::string_view command, std::string_view window,
                                std::string_view webview, const Caller& caller) const override;

 private:
  std::map<std::string, std::vector<Entry>, std::less<>> entries_;
};

}  // namespace halverd::bridge
