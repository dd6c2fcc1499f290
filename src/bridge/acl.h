#pragma once

// The compiled-in access policy as the bridge's access check, and the scope values command
// handlers may read. The tables come from the application context (shell::AccessTables); their
// patterns were compiled when the context was built. The check prepares itself once more on top:
// commands in hash maps, grants whose pattern names one exact origin tested by comparing the
// caller's scheme, host and port, and every answer a command's grants can give built once and
// handed out without a reference count, so a check is a hash lookup, a few string comparisons,
// no allocation and no atomic operation.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/access.h"
#include "bridge/invoke.h"
#include "shell/access_tables.h"
#include "shell/app.h"
#include "support/json_convert.h"
#include "support/result.h"

namespace halverd::bridge {

class AclCheck final : public AccessCheck {
 public:
  explicit AclCheck(std::shared_ptr<const shell::AccessTables> tables);
  ~AclCheck() override;
  AclCheck(AclCheck&&) noexcept;
  AclCheck& operator=(AclCheck&&) noexcept;

  // A denied entry that applies to the caller refuses the call, whatever the labels. Otherwise
  // the allowed entry of the exact command string: its grants whose origin admits the caller and
  // whose webview (else window) patterns admit the labels, in table order, or null when none is
  // left. The tables never change after construction, so no lock is taken: any thread may check.
  std::shared_ptr<const Grants> resolve_shared(std::string_view command, std::string_view window,
                                               std::string_view webview,
                                               const Caller& caller) const override;
  // The same, copied.
  std::optional<Grants> resolve(std::string_view command, std::string_view window,
                                std::string_view webview, const Caller& caller) const override;

  const shell::AccessTables& tables() const { return *tables_; }

 private:
  struct Prepared;
  std::shared_ptr<const shell::AccessTables> tables_;
  std::unique_ptr<const Prepared> prepared_;
};

// Whether a grant's origin context admits the caller: a local grant a local caller, a remote
// grant a remote caller whose full URL its pattern matches.
bool admits_caller(const shell::AccessGrant& grant, const Caller& caller);

// Whether one of the grant's webview patterns matches the webview label or, failing that, one of
// its window patterns the window label.
bool admits_labels(const shell::AccessGrant& grant, std::string_view window,
                   std::string_view webview);

// The bridge's copy of a table row.
Grant to_grant(const shell::AccessGrant& grant);

// Scope values, converted to the type the command expects.
template <class T>
struct ScopeList {
  std::vector<T> allows;
  std::vector<T> denies;
};

namespace detail {
template <class T>
Result<void> append_scope(const std::vector<Json>& values, std::vector<T>& out) {
  for (const Json& value : values) {
    auto converted = support::json::convert<T>(value);
    if (!converted) {
      return fail(fmt::format("error deserializing scope: {}", converted.error().message));
    }
    out.push_back(std::move(*converted));
  }
  return {};
}

template <class T>
Result<void> append_scope(const shell::ScopeValues& values, ScopeList<T>& out) {
  if (auto r = append_scope(values.allow, out.allows); !r) return r;
  return append_scope(values.deny, out.denies);
}
}  // namespace detail

// The scope of one call: the values attached, through their scope ids, to the grants that
// matched it, in grant order. A value that does not convert to T fails the whole with
// "error deserializing scope: {}".
template <class T>
Result<ScopeList<T>> command_scope(const shell::AccessTables& tables, const Grants& grants) {
  ScopeList<T> out;
  for (const Grant& grant : grants) {
    if (!grant.scope_id) continue;
    const auto found = tables.command_scopes.find(*grant.scope_id);
    if (found == tables.command_scopes.end()) continue;
    if (auto r = detail::append_scope(found->second, out); !r) {
      return Unexpected{std::move(r).error()};
    }
  }
  return out;
}

// The values every command of `plugin` ("shell", "window") sees, whatever its grants.
template <class T>
Result<ScopeList<T>> global_scope(const shell::AccessTables& tables, std::string_view plugin) {
  ScopeList<T> out;
  const auto found = tables.global_scopes.find(plugin);
  if (found == tables.global_scopes.end()) return out;
  if (auto r = detail::append_scope(found->second, out); !r) {
    return Unexpected{std::move(r).error()};
  }
  return out;
}

// The same for the call in hand, from its grants and its application's tables.
template <class T>
Result<ScopeList<T>> command_scope(const Invoke& invoke) {
  const auto& tables = invoke.app().context().access;
  if (!tables) return ScopeList<T>{};
  return command_scope<T>(*tables, invoke.grants());
}
template <class T>
Result<ScopeList<T>> global_scope(const Invoke& invoke, std::string_view plugin) {
  const auto& tables = invoke.app().context().access;
  if (!tables) return ScopeList<T>{};
  return global_scope<T>(*tables, plugin);
}

}  // namespace halverd::bridge
