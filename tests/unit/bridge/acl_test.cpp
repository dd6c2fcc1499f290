/*
 * Checks the rule that turns a command, a window label, a webview label and a caller into the
 * grants that admit the call, or into a refusal. Policy sources are compiled into immutable tables
 * by build(), an AclCheck is constructed over them, and describe() flattens its answer into
 * pattern strings that can be compared in order. The tests of the shipped policy share two lazily
 * built checks, one with loopback origins and one with production origins. Others compile small
 * hand-written policies to reach denied entries, label wildcards and patterns that do not compile.
 * The last two tests fill or read scope values, which hang off the matched grants and the plugin
 * name.
 */
#include "bridge/acl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/access_tables.h"
#include "shell/deployment.h"

namespace halverd::bridge {
namespace {

using shell::AccessEntrySource;
using shell::AccessGrantSource;
using shell::AccessPolicySource;
using shell::AccessTables;

// The tables are moved into a shared pointer to const, so a test can keep its own handle next to
// the AclCheck that reads them, as PreparedAnswersAgreeWithTheGrantsOneByOne does.
std::shared_ptr<const AccessTables> build(const AccessPolicySource& source) {
  auto tables = shell::build_access_tables(source);
  EXPECT_TRUE(tables) << tables.error().message;
  return std::make_shared<const AccessTables>(std::move(*tables));
}

// The compiled-in tables of the executable the unit tests link: halverd-loopback's.
const AclCheck& loopback() {
  // A function-local static compiles the generated policy on the first call only. Later tests in
  // the same process get the same object, which is why it is handed out as const.
  static const AclCheck check(build(shell::resolved_access_policy()));
  return check;
}

// The same resolved policy with the production origins in place of the loopback ones, so that
// the production host names (a parent domain with sibling hosts under it) are tried against the
// same check. The production executable's own table is generated from the same sources.
const AclCheck& production() {
  // The sources hold views, not copies: a grant's pattern points into patterns, and an entry's
  // grant list points into grants. Static storage keeps all three vectors alive for as long as the
  // check may read them. Returning the struct from the lambda is harmless to the views, because a
  // moved vector keeps its heap buffer and so its elements stay at the same addresses.
  static const struct Rewritten {
    std::vector<std::string> patterns;
    std::vector<AccessGrantSource> grants;
    std::vector<AccessEntrySource> entries;
  } data = [] {
    const std::map<std::string, std::string> origins = {
        {"https://127.0.0.1:47443", "https://app.halverd.io"},
        {"https://127.0.0.2:47443", "https://halverd.io"},
        {"https://127.0.0.3:47443", "https://login.halverd.io"},
    };
    Rewritten out;
    const auto& policy = shell::resolved_access_policy();
    // The grants of the first entry stand for those of all entries. That holds because the
    // generated policy gives every command the same five grants, which
    // GeneratedTableHasTheGrantedCommands asserts; a policy with differing grants would need a
    // rewrite per entry.
    const auto& first = policy.allowed.front().grants;
    out.patterns.reserve(first.size());
    for (const auto& grant : first) {
      std::string pattern(grant.pattern);
      for (const auto& [loop, prod] : origins) {
        // At most one origin applies, since a rewritten pattern no longer starts with a loopback
        // address. The local grant matches none of them and passes through unchanged.
        if (pattern.starts_with(loop)) pattern = prod + pattern.substr(loop.size());
      }
      out.patterns.push_back(pattern);
    }
    // Runs only after patterns is completely filled, because growing that vector could move the
    // strings that the grants are about to point at.
    for (std::size_t i = 0; i < first.size(); ++i) {
      // Copying the whole grant carries over the local flag and the labels, so the pattern is the
      // only difference from the loopback policy.
      AccessGrantSource grant = first[i];
      grant.pattern = out.patterns[i];
      out.grants.push_back(grant);
    }
    // The entries come last for the same reason: they refer to out.grants, which must not grow any
    // more once the first entry has been made.
    for (const auto& entry : policy.allowed) out.entries.push_back({entry.command, out.grants});
    return out;
  }();
  static const AclCheck check(build(AccessPolicySource{.allowed = data.entries}));
  return check;
}

// Accepts the word "local", a bare origin as an Origin header carries it, or a full page URL. The
// test tables can therefore name any caller with a plain string.
Caller caller_of(const std::string& who) {
  if (who == "local") return Caller::local();
  auto url = support::Url::parse(who);
  EXPECT_TRUE(url) << who;
  return Caller::remote(*url);
}

// "local" for a local grant, the pattern text for a remote one.
std::vector<std::string> describe(const std::optional<Grants>& grants) {
  // A refusal becomes an empty list, which makes it comparable with kRefused. An engaged optional
  // holding no grants would look the same here, so GrantsOrRefuses checks has_value() separately.
  std::vector<std::string> out;
  if (!grants) return out;
  for (const Grant& grant : *grants) {
    const auto* remote = std::get_if<Grant::Remote>(&grant.origin);
    out.push_back(remote ? remote->pattern : "local");
  }
  return out;
}

constexpr const char* kDash = "https://127.0.0.1:47443";
constexpr const char* kProdDash = "https://app.halverd.io";

// The check is a function pointer, not a reference, so building the parameter list does not
// compile any tables; that happens when a test body first calls it.
struct Case {
  const AclCheck& (*check)();
  const char* command;
  const char* window;
  std::string caller;
  // The grants that come back, in order; empty for a refusal.
  std::vector<std::string> grants;
};

const std::vector<std::string> kRefused = {};
const std::vector<std::string> kDashboardGrants = {kDash, std::string(kDash) + "/*"};
const std::vector<std::string> kProdDashboardGrants = {kProdDash, std::string(kProdDash) + "/*"};

class AclCheckCase : public ::testing::TestWithParam<Case> {};

// The window label doubles as the webview label, which models a webview that fills its window.
// Differing labels are tried in PreparedAnswersAgreeWithTheGrantsOneByOne.
TEST_P(AclCheckCase, GrantsOrRefuses) {
  const Case& c = GetParam();
  const auto grants = c.check().resolve(c.command, c.window, c.window, caller_of(c.caller));
  EXPECT_EQ(describe(grants), c.grants) << c.command << " in " << c.window << " from " << c.caller;
  EXPECT_EQ(grants.has_value(), !c.grants.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AclCheckCase,
    ::testing::Values(
        // The app origin's pages, in main.
        Case{loopback, "plugin:app|version", "main", "local", {"local"}},
        Case{loopback, "plugin:window|start_dragging", "main", "local", {"local"}},
        // The dashboard: the Origin header (no path) and full page URLs at any path, query and
        // fragment reach the same two grants, the bare-origin pattern and its "/*" twin.
        Case{loopback, "plugin:app|version", "main", kDash, kDashboardGrants},
        Case{loopback, "plugin:app|version", "main", "https://127.0.0.1:47443/", kDashboardGrants},
        Case{loopback, "plugin:app|version", "main", "https://127.0.0.1:47443/x/y",
             kDashboardGrants},
        Case{loopback, "plugin:app|version", "main", "https://127.0.0.1:47443/x?y#z",
             kDashboardGrants},
        Case{loopback, "plugin:shell|open", "main", "https://127.0.0.1:47443/app/x?tab=2&q=%20#top",
             kDashboardGrants},
        // The parent-domain and sign-in origins, each through its own grant.
        Case{loopback,
             "plugin:updater|check",
             "main",
             "https://127.0.0.2:47443/account",
             {"https://127.0.0.2:47443/*"}},
        Case{loopback,
             "plugin:updater|check",
             "main",
             "https://127.0.0.3:47443/?next=/#x",
             {"https://127.0.0.3:47443/*"}},
        // Plain http, a host outside the policy, another port, another name for the host.
        Case{loopback, "plugin:app|version", "main", "http://127.0.0.1:47443/", kRefused},
        Case{loopback, "plugin:app|version", "main", "https://127.0.0.4:47443/", kRefused},
        Case{loopback, "plugin:app|version", "main", "https://127.0.0.1:47444/", kRefused},
        Case{loopback, "plugin:app|version", "main", "https://localhost:47443/", kRefused},
        // Another window, for the dashboard and for a local page; labels are case-sensitive.
        Case{loopback, "plugin:app|version", "other", kDash, kRefused},
        Case{loopback, "plugin:app|version", "other", "local", kRefused},
        Case{loopback, "plugin:app|version", "Main", kDash, kRefused},
        // Commands that exist but are not granted, and names that are not exactly a key.
        Case{loopback, "plugin:log|log", "main", "local", kRefused},
        Case{loopback, "plugin:log|log", "main", kDash, kRefused},
        Case{loopback, "plugin:webview|print", "main", "local", kRefused},
        Case{loopback, "plugin:webview|print", "main", kDash, kRefused},
        Case{loopback, "plugin:window|close", "main", "local", kRefused},
        Case{loopback, "plugin:window|close", "main", kDash, kRefused},
        Case{loopback, "plugin:shell|execute", "main", kDash, kRefused},
        Case{loopback, "plugin:nosuchplugin|x", "main", "local", kRefused},
        Case{loopback, "plugin:app|VERSION", "main", kDash, kRefused},
        Case{loopback, "plugin:window|start_dragging|extra", "main", kDash, kRefused},
        Case{loopback, "version", "main", "local", kRefused},
        // Production host names: siblings under the parent domain are not the parent domain.
        Case{production, "plugin:app|version", "main", "https://app.halverd.io/x?y#z",
             kProdDashboardGrants},
        Case{production, "plugin:app|version", "main", kProdDash, kProdDashboardGrants},
        Case{production, "plugin:app|version", "main", "https://APP.halverd.io/",
             kProdDashboardGrants},
        Case{production,
             "plugin:app|version",
             "main",
             "https://halverd.io/pricing",
             {"https://halverd.io/*"}},
        Case{production,
             "plugin:app|version",
             "main",
             "https://login.halverd.io/callback?code=1",
             {"https://login.halverd.io/*"}},
        Case{production, "plugin:app|version", "main", "https://evil.halverd.io/", kRefused},
        Case{production, "plugin:app|version", "main", "https://app.halverd.io.evil.example/",
             kRefused},
        Case{production, "plugin:app|version", "main", "http://app.halverd.io/", kRefused},
        Case{production, "plugin:app|version", "main", "https://app.halverd.io:8443/", kRefused},
        Case{production, "plugin:app|version", "other", kProdDash, kRefused}));

TEST(AclCheck, EveryGrantedCommandServesMainAndNoOtherWindow) {
  const auto& policy = shell::resolved_access_policy();
  // Without this stop an empty policy would pass, as the loop below would have nothing to check.
  ASSERT_FALSE(policy.allowed.empty());
  for (const auto& entry : policy.allowed) {
    const std::string command(entry.command);
    EXPECT_EQ(describe(loopback().resolve(command, "main", "main", Caller::local())),
              std::vector<std::string>{"local"})
        << command;
    // The path, query and fragment must not matter for the dashboard, whichever command is asked
    // for.
    EXPECT_EQ(describe(loopback().resolve(command, "main", "main",
                                          caller_of("https://127.0.0.1:47443/app?x#y"))),
              kDashboardGrants)
        << command;
    // "settings" is a label that no grant names. Both kinds of caller are tried, because a local
    // page is bound to the window label just as a remote one is.
    EXPECT_FALSE(loopback().resolve(command, "settings", "settings", caller_of(kDash))) << command;
    EXPECT_FALSE(loopback().resolve(command, "settings", "settings", Caller::local())) << command;
  }
}

TEST(AclCheck, CopiesTheGrantsThatMatched) {
  const auto grants = loopback().resolve("plugin:window|set_focus", "main", "main",
                                         caller_of("https://127.0.0.1:47443/deep/page"));
  ASSERT_TRUE(grants);
  ASSERT_EQ(grants->size(), 2u);
  for (const Grant& grant : *grants) {
    // The answer carries the label patterns as text, not in compiled form, and leaves the webview
    // list and the scope id empty when the policy sets neither.
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_FALSE(grant.scope_id);
  }
}

// The generated table: 99 commands, per plugin as the policy grants them, each with the same five
// grants in the same order.
TEST(AccessTables, GeneratedTableHasTheGrantedCommands) {
  const AccessTables& tables = loopback().tables();
  // This is the sum of the per-plugin counts expected below: 8+4+5+22+8+1+1+12+4+4+30 = 99.
  // Granting or withdrawing a command means changing both.
  EXPECT_EQ(tables.allowed.size(), 99u);
  std::map<std::string, int> per_plugin;
  for (const auto& [command, grants] : tables.allowed) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    const auto bar = command.find('|');
    ASSERT_NE(bar, std::string::npos) << command;
    // "plugin:" is 7 characters long. In "plugin:app|version" the bar is at index 10, so the slice
    // starts at 7, has length 3 and yields "app". The assertion above matters because a missing
    // bar would make the length wrap round to nearly npos and count the whole rest as a plugin
    // name.
    ++per_plugin[command.substr(7, bar - 7)];

    ASSERT_EQ(grants.size(), 5u) << command;
    // The empty string at index 0 stands for the local grant, which has no pattern.
    const std::vector<std::string> expected = {
        "", "https://127.0.0.1:47443", "https://127.0.0.1:47443/*", "https://127.0.0.2:47443/*",
        "https://127.0.0.3:47443/*"};
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const auto* remote = std::get_if<shell::AccessGrant::Remote>(&grants[i].origin);
      EXPECT_EQ(remote ? remote->pattern : "", expected[i]) << command << " grant " << i;
      // Needed beside the pattern comparison: a remote grant with an empty pattern would also
      // compare equal to "", and only the variant's alternative tells the two apart.
      EXPECT_EQ(remote == nullptr, i == 0) << command << " grant " << i;
      // Asserted, not merely expected, since the next line indexes the list.
      ASSERT_EQ(grants[i].windows.size(), 1u);
      EXPECT_EQ(grants[i].windows[0].source(), "main");
      EXPECT_TRUE(grants[i].webviews.empty());
      EXPECT_FALSE(grants[i].scope_id);
    }
  }
  const std::map<std::string, int> expected = {
      {"app", 8},   {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},   {"resources", 1},
      {"shell", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 30}};
  EXPECT_EQ(per_plugin, expected);

  EXPECT_TRUE(tables.allowed.contains("plugin:app|cairn_version"));
  EXPECT_TRUE(tables.allowed.contains("plugin:window|internal_toggle_maximize"));
  // With nothing denied, the refusals that AclCheckCase expects from the loopback table come from
  // the lack of a matching grant, not from a deny entry. The denied path is covered by hand-built
  // tables further down.
  EXPECT_TRUE(tables.denied.empty());
  EXPECT_TRUE(tables.command_scopes.empty());
  EXPECT_TRUE(tables.global_scopes.empty());
  EXPECT_FALSE(tables.app_has_manifest);
}

// The manifests ride along for reference: every plugin's commands each with its allow and deny
// permission, the ungranted ones included.
TEST(AccessTables, ManifestsNameEveryCommand) {
  // The pointers lead into the tables of the static loopback check, so they stay valid throughout
  // the test.
  std::map<std::string, const shell::PermissionManifest*> manifests;
  for (const auto& manifest : loopback().tables().manifests) {
    manifests[std::string(manifest.key)] = &manifest;
  }
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests) keys.push_back(key);
  // The map sorts its keys, so this list has to be in byte order: "core" precedes "core:app", and
  // "core:window" precedes "log".
  EXPECT_EQ(keys,
            (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "log", "shell", "updater"}));

  // Yields null when the identifier is absent, which the callers test before dereferencing. An
  // unknown manifest key is a different failure: at() throws. If an identifier occurred twice, the
  // last one would be returned, as the loop does not stop early.
  const auto find = [&](const std::string& key, std::string_view id) {
    const shell::PermissionSource* found = nullptr;
    for (const auto& permission : manifests.at(key)->permissions) {
      if (permission.identifier == id) found = &permission;
    }
    return found;
  };
  // Permission identifiers are written with hyphens and command names with underscores, so
  // "deny-stdin-write" lists "stdin_write". A deny permission leaves its allow list empty.
  const auto* deny_stdin = find("shell", "deny-stdin-write");
  ASSERT_NE(deny_stdin, nullptr);
  EXPECT_TRUE(deny_stdin->allow.empty());
  EXPECT_EQ(std::vector<std::string_view>(deny_stdin->deny.begin(), deny_stdin->deny.end()),
            std::vector<std::string_view>{"stdin_write"});
  const auto* allow_drag = find("core:window", "allow-start-dragging");
  ASSERT_NE(allow_drag, nullptr);
  EXPECT_EQ(std::vector<std::string_view>(allow_drag->allow.begin(), allow_drag->allow.end()),
            std::vector<std::string_view>{"start_dragging"});
  // Being named in a manifest grants nothing. "plugin:shell|execute" belongs to this list and is
  // still refused to the dashboard in AclCheckCase.
  for (const char* id : {"allow-execute", "allow-spawn", "allow-kill", "allow-stdin-write"}) {
    EXPECT_NE(find("shell", id), nullptr) << id;
  }
  EXPECT_NE(find("log", "allow-log"), nullptr);
  EXPECT_NE(find("core:webview", "deny-print"), nullptr);
  EXPECT_NE(find("core:app", "allow-cairn-version"), nullptr);
  // The "core" manifest has no permissions of its own, only one set with nine members, the same
  // number as the "core:" keys listed above.
  EXPECT_TRUE(manifests.at("core")->permissions.empty());
  ASSERT_EQ(manifests.at("core")->sets.size(), 1u);
  EXPECT_EQ(manifests.at("core")->sets[0].permissions.size(), 9u);
}

// Tables built by hand: a denied entry, label patterns, scopes, patterns that do not compile.
constexpr std::string_view kMain[] = {"main"};
constexpr std::string_view kOther[] = {"other"};
// The same five grants in the same order as the generated table, so kDashboardGrants is the right
// expectation for the dashboard here too. The arrays are constexpr at namespace scope, which keeps
// the views to them valid for as long as a table source needs them.
constexpr AccessGrantSource kFiveGrants[] = {
    {.local = true, .windows = kMain},
    {.pattern = "https://127.0.0.1:47443", .windows = kMain},
    {.pattern = "https://127.0.0.1:47443/*", .windows = kMain},
    {.pattern = "https://127.0.0.2:47443/*", .windows = kMain},
    {.pattern = "https://127.0.0.3:47443/*", .windows = kMain},
};

TEST(AclCheck, DeniedEntryRefusesMatchingCallersOnly) {
  // The deny entry names another window: labels play no part in a refusal.
  static constexpr AccessGrantSource kDenyParent[] = {
      {.pattern = "https://127.0.0.2:47443/*", .windows = kOther}};
  static constexpr AccessGrantSource kDenyLocal[] = {{.local = true, .windows = kOther}};
  static constexpr AccessEntrySource kAllowed[] = {{"plugin:window|set_title", kFiveGrants},
                                                   {"plugin:window|hide", kFiveGrants}};
  static constexpr AccessEntrySource kDenied[] = {{"plugin:window|set_title", kDenyParent},
                                                  {"plugin:window|hide", kDenyLocal}};
  const AclCheck check(build({.allowed = kAllowed, .denied = kDenied}));

  const auto set_title = [&](const std::string& who) {
    return describe(check.resolve("plugin:window|set_title", "main", "main", caller_of(who)));
  };
  // kFiveGrants would admit this origin in "main", so only the deny entry can cause the refusal,
  // even though that entry names the window "other".
  EXPECT_EQ(set_title("https://127.0.0.2:47443/"), kRefused);
  EXPECT_EQ(set_title("https://127.0.0.2:47443/any/path?q#h"), kRefused);
  // A deny entry for the command does not close it to everyone. Callers it does not match go on to
  // the allowed grants and receive their usual answer.
  EXPECT_EQ(set_title("https://127.0.0.1:47443/page"), kDashboardGrants);
  EXPECT_EQ(set_title("https://127.0.0.3:47443/"),
            (std::vector<std::string>{"https://127.0.0.3:47443/*"}));
  EXPECT_EQ(set_title("local"), (std::vector<std::string>{"local"}));

  const auto hide = [&](const std::string& who) {
    return describe(check.resolve("plugin:window|hide", "main", "main", caller_of(who)));
  };
  // The mirror image: denying the local caller leaves the dashboard's grants for the same command
  // untouched.
  EXPECT_EQ(hide("local"), kRefused);
  EXPECT_EQ(hide("https://127.0.0.1:47443/"), kDashboardGrants);
}

// The prepared check against the grants' own patterns and labels, tested one by one: exact-origin
// grants next to patterns that need the full URL, default and explicit ports, credentials, labels
// that do not match, local callers, a denied entry, commands that share their grants and a set too
// large for prepared answers. Callers alternate between origins, so an answer kept for one caller
// that leaked to the next would show.
TEST(AclCheck, PreparedAnswersAgreeWithTheGrantsOneByOne) {
  static constexpr std::string_view kPanel[] = {"panel-*"};
  static constexpr std::string_view kInspector[] = {"inspector"};
  static constexpr AccessGrantSource kMixed[] = {
      {.pattern = "https://127.0.0.1:47443/*", .windows = kMain},
      {.local = true, .windows = kPanel},
      {.pattern = "https://example.com:443", .windows = kMain},
      {.pattern = "https://*.example.com/*", .windows = kMain},
      {.pattern = "https://127.0.0.2:47443/app/*", .windows = kMain, .webviews = kInspector},
      {.pattern = "custom://app/*", .windows = kPanel},
  };
  static constexpr AccessGrantSource kSeven[] = {
      {.pattern = "https://a.example/*", .windows = kMain},
      {.pattern = "https://b.example/*", .windows = kMain},
      {.pattern = "https://c.example/*", .windows = kMain},
      {.pattern = "https://d.example/*", .windows = kMain},
      {.pattern = "https://127.0.0.1:47443", .windows = kMain},
      {.pattern = "https://127.0.0.1:47443/x/*", .windows = kMain},
      {.local = true, .windows = kMain},
  };
  // Origins and labels that repeat the grant before, alike and apart.
  static constexpr AccessGrantSource kRepeats[] = {
      {.pattern = "https://127.0.0.1:47443", .windows = kMain},
      {.pattern = "https://127.0.0.1:47443/*", .windows = kPanel},
      {.pattern = "https://127.0.0.1:47443/*", .windows = kPanel, .webviews = kInspector},
      {.local = true, .windows = kMain},
      {.local = true, .windows = kMain},
      {.pattern = "https://example.com:443", .windows = kMain},
  };
  static constexpr AccessGrantSource kDenyParent[] = {
      {.pattern = "https://127.0.0.2:47443/*", .windows = kOther}};
  static constexpr AccessGrantSource kDenyRepeated[] = {
      {.pattern = "https://127.0.0.2:47443/*", .windows = kOther},
      {.pattern = "https://127.0.0.2:47443/*", .windows = kMain},
      {.pattern = "https://d.example:444/*", .windows = kMain}};
  static constexpr AccessEntrySource kAllowed[] = {{"plugin:app|name", kMixed},
                                                   {"plugin:app|version", kMixed},
                                                   {"plugin:window|hide", kFiveGrants},
                                                   {"plugin:window|show", kSeven},
                                                   {"plugin:window|close", kRepeats}};
  static constexpr AccessEntrySource kDenied[] = {{"plugin:app|version", kDenyParent},
                                                  {"plugin:window|close", kDenyRepeated}};
  // The shared handle is kept so that one_by_one reads exactly the tables the check was made from.
  const auto tables = build({.allowed = kAllowed, .denied = kDenied});
  const AclCheck check(tables);

  // The reference answer, written as a plain walk with nothing prepared. Denied grants are
  // consulted first and by caller alone; then the allowed grants are kept, in table order, when
  // both the caller and the labels fit. A command without an entry gives an empty list.
  const auto one_by_one = [&](const std::string& command, const std::string& window,
                              const std::string& webview, const Caller& caller) {
    std::vector<std::string> out;
    if (const auto denied = tables->denied.find(command); denied != tables->denied.end()) {
      for (const auto& grant : denied->second) {
        if (admits_caller(grant, caller)) return out;
      }
    }
    const auto allowed = tables->allowed.find(command);
    if (allowed == tables->allowed.end()) return out;
    for (const auto& grant : allowed->second) {
      if (admits_caller(grant, caller) && admits_labels(grant, window, webview)) {
        out.push_back(describe(std::vector{to_grant(grant)}).front());
      }
    }
    return out;
  };

  const std::vector<std::string> callers = {
      "https://127.0.0.1:47443/",
      "local",
      "https://127.0.0.2:47443/app/page?x#y",
      "https://example.com/",
      "https://127.0.0.1:47443/x/y",
      "https://example.com:443/deep?q",
      "https://example.com:8443/",
      "https://user:pw@example.com/",
      "https://shop.example.com/cart",
      "https://example.com.evil.test/",
      "http://127.0.0.1:8080/",
      "http://127.0.0.1/",
      "https://127.0.0.2:47443/other",
      "https://a.example/",
      "https://d.example:444/",
      "wss://127.0.0.1:47443/",
      "custom://app",
      "custom://app/x",
      "custom://app?q",
  };
  // Covers a match through the window, through the webview only ("other" with "inspector"), a
  // label in the wrong case, and "panel-", where the `*` of "panel-*" has no characters left to
  // match.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"main", "main"},       {"panel-1", "panel-1"}, {"main", "inspector"},
      {"other", "inspector"}, {"Main", "main"},       {"panel-", "x"}};
  const std::vector<std::string> commands = {"plugin:app|name", "plugin:app|version",
                                             "plugin:window|hide", "plugin:window|show",
                                             "plugin:window|close"};
  // Counts the combinations that were granted something, out of 5 commands × 6 label pairs × 19
  // callers = 570.
  int granted = 0;
  for (const auto& command : commands) {
    for (const auto& [window, webview] : labels) {
      for (const auto& who : callers) {
        const Caller caller = caller_of(who);
        const auto expected = one_by_one(command, window, webview, caller);
        EXPECT_EQ(describe(check.resolve(command, window, webview, caller)), expected)
            << command << " in " << window << "/" << webview << " from " << who;
        // The second entry point must give the same answer. An empty result means a refusal and
        // has no list to describe, so it is mapped to kRefused.
        const auto shared = check.resolve_shared(command, window, webview, caller);
        EXPECT_EQ(shared ? describe(*shared) : kRefused, expected) << command << " from " << who;
        granted += expected.empty() ? 0 : 1;
      }
    }
  }
  // The comparison means something only if both answers occur often.
  EXPECT_GT(granted, 40);

  // A few answers spelled out.
  const auto name = [&](const char* window, const char* webview, const std::string& who) {
    return describe(check.resolve("plugin:app|name", window, webview, caller_of(who)));
  };
  EXPECT_EQ(name("main", "main", "https://example.com/a?b#c"),
            (std::vector<std::string>{"https://example.com:443"}));
  EXPECT_EQ(name("main", "main", "https://shop.example.com/a?b#c"),
            (std::vector<std::string>{"https://*.example.com/*"}));
  EXPECT_EQ(name("main", "main", "https://example.com:8443/"), kRefused);
  // The window "other" fits no window pattern, yet the webview label "inspector" is enough by
  // itself. The two lines after the next break one condition each: first the webview label, then
  // the path, which is no longer under "/app/".
  EXPECT_EQ(name("other", "inspector", "https://127.0.0.2:47443/app/x"),
            (std::vector<std::string>{"https://127.0.0.2:47443/app/*"}));
  EXPECT_EQ(name("other", "main", "https://127.0.0.2:47443/app/x"), kRefused);
  EXPECT_EQ(name("other", "inspector", "https://127.0.0.2:47443/other"), kRefused);
  EXPECT_EQ(name("panel-2", "panel-2", "local"), (std::vector<std::string>{"local"}));
  EXPECT_EQ(name("main", "main", "local"), kRefused);
  // The labels and the path satisfy a grant in kMixed; the refusal comes from kDenyParent alone.
  EXPECT_EQ(describe(check.resolve("plugin:app|version", "main", "inspector",
                                   caller_of("https://127.0.0.2:47443/app/x"))),
            kRefused);
  EXPECT_EQ(describe(check.resolve("plugin:window|show", "main", "main",
                                   caller_of("https://127.0.0.1:47443/x/1"))),
            (std::vector<std::string>{"https://127.0.0.1:47443", "https://127.0.0.1:47443/x/*"}));
}

// Shows that a grant with both lists admits a call when either one matches: the window label
// against the window patterns or the webview label against the webview patterns. Both need not
// hold.
TEST(AclCheck, WebviewPatternFirstThenWindowPattern) {
  static constexpr std::string_view kPanels[] = {"panel-*", "side[0-9]"};
  static constexpr std::string_view kWebviews[] = {"inspector?"};
  static constexpr AccessGrantSource kGrants[] = {
      {.local = true, .windows = kPanels, .webviews = kWebviews}};
  static constexpr AccessEntrySource kAllowed[] = {{"plugin:app|name", kGrants}};
  const AclCheck check(build({.allowed = kAllowed}));

  const auto allowed = [&](const char* window, const char* webview) {
    return check.resolve("plugin:app|name", window, webview, Caller::local()).has_value();
  };
  // The window matches "panel-*" while "x" matches no webview pattern, and the call is still
  // admitted.
  EXPECT_TRUE(allowed("panel-left", "x"));
  EXPECT_TRUE(allowed("side7", "x"));
  EXPECT_TRUE(allowed("main", "inspector2"));
  // `?` stands for exactly one character: "inspector2" has it, "inspector" has none and
  // "inspector22" has one too many.
  EXPECT_FALSE(allowed("main", "inspector"));
  // "[0-9]" takes a single digit, so "side7" fits and "sidebar" does not. In the next line "panel"
  // fails for want of the hyphen that "panel-*" demands.
  EXPECT_FALSE(allowed("sidebar", "x"));
  EXPECT_FALSE(allowed("panel", "inspector22"));
}

TEST(AccessTables, PatternThatDoesNotCompileFailsTheBuild) {
  static constexpr AccessGrantSource kBadUrl[] = {
      {.pattern = "https://127.0.0.1:47443/(", .windows = kMain}};
  static constexpr AccessEntrySource kUrlEntry[] = {{"plugin:app|name", kBadUrl}};
  auto tables = shell::build_access_tables({.allowed = kUrlEntry});
  ASSERT_FALSE(tables);
  // Only the start of the message is fixed. What follows the colon is the pattern compiler's own
  // explanation, which this test leaves open but prints on failure.
  EXPECT_TRUE(tables.error().message.starts_with(
      "access policy entry `plugin:app|name`: invalid remote URL pattern "
      "`https://127.0.0.1:47443/(`: "))
      << tables.error().message;

  static constexpr std::string_view kBadLabel[] = {"main["};
  static constexpr AccessGrantSource kBadWindow[] = {{.local = true, .windows = kBadLabel}};
  static constexpr AccessEntrySource kLabelEntry[] = {{"plugin:app|name", kBadWindow}};
  // The faulty label is placed in the denied list this time, which shows that deny entries are
  // compiled too and report errors in the same form.
  tables = shell::build_access_tables({.denied = kLabelEntry});
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().message,
            "access policy entry `plugin:app|name`: wildcard pattern `main[` has a `[` without "
            "its closing `]`");
}

TEST(AclScope, ValuesOfTheMatchedGrantsAndOfThePlugin) {
  AccessTables tables;
  tables.command_scopes[7] = {.allow = {Json("/docs/*")}, .deny = {Json("/docs/secret")}};
  tables.command_scopes[9] = {.allow = {Json("/img/*")}};
  tables.global_scopes["shell"] = {.allow = {Json("https://*")}};

  Grants grants(3);
  grants[0].scope_id = 9;
  grants[2].scope_id = 7;
  auto scope = command_scope<std::string>(tables, grants);
  ASSERT_TRUE(scope) << scope.error().message;
  EXPECT_EQ(scope->allows, (std::vector<std::string>{"/img/*", "/docs/*"}));
  EXPECT_EQ(scope->denies, std::vector<std::string>{"/docs/secret"});

  // Global values are looked up by plugin name and do not depend on which grants matched.
  auto global = global_scope<std::string>(tables, "shell");
  ASSERT_TRUE(global) << global.error().message;
  EXPECT_EQ(global->allows, std::vector<std::string>{"https://*"});
  EXPECT_TRUE(global->denies.empty());

  // One value that cannot be read as a string fails the whole call, even though the other values
  // would still convert. An ignored deny value would silently widen what is permitted.
  tables.command_scopes[9].deny = {Json::object({{"path", 1}})};
  scope = command_scope<std::string>(tables, grants);
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error().message,
            "error deserializing scope: invalid type: map, expected a string");
}

TEST(AclScope, EmptyInThisBuild) {
  // Uses grants from a real resolve, not hand-made ones. They carry no scope id, so the result is
  // a success with empty lists, not an error.
  const auto grants = loopback().resolve("plugin:shell|open", "main", "main", caller_of(kDash));
  ASSERT_TRUE(grants);
  auto scope = command_scope<Json>(loopback().tables(), *grants);
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->allows.empty());
  EXPECT_TRUE(scope->denies.empty());
  auto global = global_scope<Json>(loopback().tables(), "shell");
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->allows.empty());
}

}  // namespace
}  // namespace halverd::bridge
