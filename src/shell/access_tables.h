#pragma once

// The access policy as the shell carries it. The build resolves capabilities/ into two tables,
// allowed commands and denied commands, each mapping a full command string to its grants, and
// compiles them in as constant text (tools/acl_tables.cpp). Start-up turns that text into
// AccessTables, compiling each URL pattern and label pattern once; nothing is read from disk and
// nothing is re-resolved afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "support/urlpattern.h"
#include "support/wildcard.h"

namespace halverd::shell {

// --- As generated: one deployment's resolved policy, as constant data.

struct AccessGrantSource {
  bool local = false;
  // The remote URL pattern's source text; empty for a local grant.
  std::string_view pattern;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct AccessEntrySource {
  std::string_view command;  // "plugin:window|start_dragging"
  std::span<const AccessGrantSource> grants;
};

// A plugin's permission manifest, kept for reference; the check never reads it.
struct PermissionSource {
  std::string_view identifier;  // "allow-start-dragging"
  std::string_view description;
  std::span<const std::string_view> allow;  // command names
  std::span<const std::string_view> deny;
};
struct PermissionSetSource {
  std::string_view identifier;  // "default"
  std::string_view description;
  std::span<const std::string_view> permissions;
};
struct PermissionManifest {
  std::string_view key;  // "core:window"
  std::string_view description;
  std::span<const PermissionSource> permissions;
  std::span<const PermissionSetSource> sets;
};

struct AccessPolicySource {
  std::span<const AccessEntrySource> allowed;
  std::span<const AccessEntrySource> denied;
  std::span<const PermissionManifest> manifests;
  // Whether the application has an access manifest of its own (commands outside any plugin).
  bool app_has_manifest = false;
};

// This executable's policy; each deployment links exactly one generated definition.
const AccessPolicySource& resolved_access_policy();

// --- At run time.

struct AccessGrant {
  struct Local {};
  struct Remote {
    std::string pattern;  // source text
    support::UrlPattern compiled;
  };
  std::variant<Local, Remote> origin = Local{};
  std::vector<support::Wildcard> windows;
  std::vector<support::Wildcard> webviews;
  // Key into AccessTables::command_scopes.
  std::optional<std::uint64_t> scope_id;
};

// Full command string to its grants, in table order.
using AccessTable = std::map<std::string, std::vector<AccessGrant>, std::less<>>;

// Values a scope attaches to a command: what it allows and what it denies.
struct ScopeValues {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct AccessTables {
  AccessTable allowed;
  AccessTable denied;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  // Plugin name ("window", "shell") to the values every command of that plugin sees.
  std::map<std::string, ScopeValues, std::less<>> global_scopes;
  std::span<const PermissionManifest> manifests;
  bool app_has_manifest = false;
};

// Compiles every pattern of `source`. The first pattern that does not compile fails the whole,
// naming the command and the pattern.
Result<AccessTables> build_access_tables(const AccessPolicySource& source);

// One grant from its parts, its patterns compiled: for tables built by hand (tests, tools).
Result<AccessGrant> make_access_grant(const AccessGrantSource& source);

}  // namespace halverd::shell
