// Build-time generator: resolves the access policy sources into the allowed-command and
// denied-command tables of one deployment and writes them as a C++ source that defines
// shell::resolved_access_policy().
//
//   acl_tables --dir capabilities --output FILE.cpp [--deployment NAME] [--define NAME=VALUE]...
//
// DIR/permissions/*.json are the plugins' permission manifests; DIR/*.json are capabilities. In
// a capability's remote URLs each "@NAME@" of a --define is replaced by its value. Any fault in
// the sources (unreadable JSON, an unknown key, an unknown manifest or permission, a set that
// includes itself, a label or URL pattern that does not compile, a placeholder without a value)
// stops the build with one message naming the file and the culprit.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ascii.h"
#include "support/json.h"
#include "support/remote_pattern.h"
#include "support/wildcard.h"

namespace fs = std::filesystem;
using halverd::Json;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "acl_tables: " << message << "\n";
  std::exit(1);
}

struct Options {
  fs::path dir;
  fs::path output;
  std::string deployment;
  std::vector<std::pair<std::string, std::string>> defines;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) die("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--output") {
      options.output = value;
    } else if (arg == "--deployment") {
      options.deployment = value;
    } else if (arg == "--define") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) die("--define wants NAME=VALUE, got " + value);
      options.defines.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      die("unknown option " + arg);
    }
  }
  if (options.dir.empty() || options.output.empty()) {
    die("usage: acl_tables --dir DIR --output FILE.cpp [--deployment NAME] "
        "[--define NAME=VALUE]...");
  }
  return options;
}

// --- Reading the sources.

// A JSON document and the name it is reported under ("capabilities/dashboard.json").
class Source {
 public:
  Source(const fs::path& path, const fs::path& root) : name_(path.lexically_relative(root)) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
      json_ = Json::parse(text);
    } catch (const Json::exception& e) {
      fail(e.what());
    }
    if (!json_.is_object()) fail("the document is not a JSON object");
  }

  [[noreturn]] void fail(const std::string& message) const { die(name_ + ": " + message); }
  const std::string& name() const { return name_; }
  const Json& json() const { return json_; }

  // Refuses members outside `known`, so that a misspelt key is not silently ignored.
  void only(const Json& object, std::initializer_list<std::string_view> known,
            std::string_view where) const {
    for (const auto& [key, value] : object.items()) {
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        fail(std::string(where) + " has an unknown key \"" + key + "\"");
      }
    }
  }

  std::string string(const Json& object, const char* key, bool required = true) const {
    if (!object.contains(key)) {
      if (required) fail(std::string("missing \"") + key + "\"");
      return {};
    }
    if (!object[key].is_string()) fail(std::string("\"") + key + "\" must be a string");
    return object[key].get<std::string>();
  }

  std::vector<std::string> strings(const Json& object, const char* key) const {
    std::vector<std::string> out;
    if (!object.contains(key)) return out;
    if (!object[key].is_array()) fail(std::string("\"") + key + "\" must be an array of strings");
    for (const Json& item : object[key]) {
      if (!item.is_string()) fail(std::string("\"") + key + "\" must be an array of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

 private:
  std::string name_;
  Json json_;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // as written: "allow-x" or "<manifest>:<permission>"
};

struct Manifest {
  std::string file;
  std::string key;     // "core:window"
  std::string plugin;  // "window"
  std::string description;
  std::vector<std::string> commands;
  std::vector<PermissionSet> sets;
};

struct Capability {
  std::string file;
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = false;
  std::vector<std::string> remote_urls;  // placeholders filled in
  std::vector<std::string> permissions;
};

bool is_command_name(std::string_view name) {
  using namespace halverd::support::ascii;
  if (name.empty() || !is_lower(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_lower(c) || is_digit(c) || c == '_'; });
}

// The naming rule: `start_dragging` is allowed by `allow-start-dragging`.
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string out(prefix);
  for (char c : command) out.push_back(c == '_' ? '-' : c);
  return out;
}

Manifest read_manifest(const fs::path& path, const fs::path& root) {
  const Source source(path, root);
  const Json& json = source.json();
  source.only(json, {"key", "description", "commands", "sets"}, "the manifest");
  Manifest out;
  out.file = source.name();
  out.key = source.string(json, "key");
  out.description = source.string(json, "description", false);
  if (out.key.empty() || out.key.front() == ':' || out.key.back() == ':') {
    source.fail("\"key\" must be a plugin name, or core:<plugin>");
  }
  out.plugin = out.key.starts_with("core:") ? out.key.substr(5) : out.key;
  out.commands = source.strings(json, "commands");
  std::set<std::string> seen;
  for (const auto& command : out.commands) {
    if (!is_command_name(command)) {
      source.fail("command \"" + command + "\" is not a lower-case name with underscores");
    }
    if (!seen.insert(command).second) source.fail("command \"" + command + "\" is listed twice");
  }
  if (json.contains("sets") && !json["sets"].is_array()) source.fail("\"sets\" must be an array");
  for (const Json& set : json.value("sets", Json::array())) {
    if (!set.is_object()) source.fail("each of \"sets\" must be an object");
    source.only(set, {"identifier", "description", "permissions"}, "a set");
    PermissionSet parsed{source.string(set, "identifier"), source.string(set, "description", false),
                         source.strings(set, "permissions")};
    if (parsed.identifier.starts_with("allow-") || parsed.identifier.starts_with("deny-") ||
        parsed.identifier.find(':') != std::string::npos) {
      source.fail("set \"" + parsed.identifier + "\" takes a name reserved for permissions");
    }
    if (!seen.insert("set " + parsed.identifier).second) {
      source.fail("set \"" + parsed.identifier + "\" is defined twice");
    }
    out.sets.push_back(std::move(parsed));
  }
  return out;
}

std::string fill_placeholders(std::string text, const Options& options, const Source& source) {
  for (const auto& [name, value] : options.defines) {
    const std::string placeholder = "@" + name + "@";
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  static const std::regex left(R"(@[A-Za-z0-9_]+@)");
  if (std::smatch match; std::regex_search(text, match, left)) {
    source.fail("remote URL \"" + text + "\" has the placeholder " + match.str() +
                ", which this build gives no value");
  }
  return text;
}

Capability read_capability(const fs::path& path, const fs::path& root, const Options& options) {
  const Source source(path, root);
  const Json& json = source.json();
  source.only(
      json, {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"},
      "the capability");
  Capability out;
  out.file = source.name();
  out.identifier = source.string(json, "identifier");
  out.description = source.string(json, "description", false);
  out.windows = source.strings(json, "windows");
  out.webviews = source.strings(json, "webviews");
  if (json.contains("local") && !json["local"].is_boolean())
    source.fail("\"local\" must be true or false");
  out.local = json.value("local", false);
  if (json.contains("remote")) {
    const Json& remote = json["remote"];
    if (!remote.is_object()) source.fail("\"remote\" must be an object");
    source.only(remote, {"urls"}, "\"remote\"");
    for (auto& url : source.strings(remote, "urls")) {
      out.remote_urls.push_back(fill_placeholders(std::move(url), options, source));
    }
  }
  out.permissions = source.strings(json, "permissions");

  for (const auto* labels : {&out.windows, &out.webviews}) {
    for (const auto& label : *labels) {
      if (auto parsed = halverd::support::Wildcard::parse(label); !parsed) {
        source.fail(parsed.error().message);
      }
    }
  }
  for (const auto& url : out.remote_urls) {
    if (auto compiled = halverd::support::compile_remote_pattern(url); !compiled) {
      source.fail(compiled.error().message);
    }
  }
  if (out.windows.empty() && out.webviews.empty()) {
    source.fail("capability \"" + out.identifier + "\" names no window and no webview");
  }
  if (!out.local && out.remote_urls.empty()) {
    source.fail("capability \"" + out.identifier +
                "\" reaches no caller: not local, no remote URL");
  }
  return out;
}

std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") out.push_back(entry.path());
  }
  if (error) die("cannot list " + dir.string() + ": " + error.message());
  std::sort(out.begin(), out.end());
  return out;
}

// --- Resolving permissions to commands.

struct Commands {
  std::set<std::string> allow;  // full command strings
  std::set<std::string> deny;
};

class Resolver {
 public:
  explicit Resolver(const std::vector<Manifest>& manifests) {
    for (const Manifest& manifest : manifests) {
      if (!by_key_.emplace(manifest.key, &manifest).second) {
        die(manifest.file + ": manifest \"" + manifest.key + "\" is defined twice");
      }
    }
  }

  // `reference` is "<manifest key>:<permission or set>", or, inside a set of `context`, the bare
  // name of a permission or set of that manifest.
  void resolve(const std::string& reference, const Manifest* context, const std::string& culprit,
               Commands& out) {
    const Manifest* manifest = context;
    std::string name = reference;
    if (const auto colon = reference.rfind(':'); colon != std::string::npos) {
      const auto found = by_key_.find(reference.substr(0, colon));
      if (found == by_key_.end()) {
        die(culprit + ": unknown manifest \"" + reference.substr(0, colon) + "\" in permission \"" +
            reference + "\"");
      }
      manifest = found->second;
      name = reference.substr(colon + 1);
    } else if (!manifest) {
      die(culprit + ": permission \"" + reference +
          "\" must name its manifest, as <manifest>:<permission>");
    }

    for (const std::string& command : manifest->commands) {
      const std::string full = "plugin:" + manifest->plugin + "|" + command;
      if (name == permission_name("allow-", command)) {
        out.allow.insert(full);
        return;
      }
      if (name == permission_name("deny-", command)) {
        out.deny.insert(full);
        return;
      }
    }
    for (const PermissionSet& set : manifest->sets) {
      if (set.identifier != name) continue;
      const std::string id = manifest->key + ":" + set.identifier;
      if (!active_.insert(id).second) die(manifest->file + ": set \"" + id + "\" includes itself");
      for (const std::string& member : set.permissions) {
        resolve(member, manifest, manifest->file + " (set \"" + set.identifier + "\")", out);
      }
      active_.erase(id);
      return;
    }
    die(culprit + ": unknown permission \"" + name + "\" of manifest \"" + manifest->key + "\"");
  }

 private:
  std::map<std::string, const Manifest*> by_key_;
  std::set<std::string> active_;
};

// --- The resolved tables.

struct Grant {
  bool local = false;
  std::string pattern;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  auto operator<=>(const Grant&) const = default;
};
using GrantList = std::vector<Grant>;
using Table = std::map<std::string, GrantList>;

GrantList grants_of(const Capability& capability) {
  GrantList out;
  if (capability.local) out.push_back({true, "", capability.windows, capability.webviews});
  for (const auto& url : capability.remote_urls) {
    out.push_back({false, url, capability.windows, capability.webviews});
  }
  return out;
}

// --- Writing C++.

// A string literal; bytes outside printable ASCII as three-digit octal escapes, which cannot run
// into the character after them.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

class Writer {
 public:
  // The name of a constant array of strings with these values, written once per distinct list.
  std::string strings(const std::vector<std::string>& values) {
    if (values.empty()) return "{}";
    auto [it, added] =
        string_arrays_.emplace(values, "kStrings" + std::to_string(string_arrays_.size()));
    if (added) {
      body_ << "constexpr std::string_view " << it->second << "[] = {";
      for (std::size_t i = 0; i < values.size(); ++i)
        body_ << (i ? ", " : "") << literal(values[i]);
      body_ << "};\n";
    }
    return it->second;
  }

  std::string grants(const GrantList& list) {
    auto found = grant_arrays_.find(list);
    if (found != grant_arrays_.end()) return found->second;
    std::vector<std::string> rows;
    for (const Grant& grant : list) {
      rows.push_back("{.local = " + std::string(grant.local ? "true" : "false") + ", .pattern = " +
                     literal(grant.pattern) + ", .windows = " + strings(grant.windows) +
                     ", .webviews = " + strings(grant.webviews) + ", .scope_id = std::nullopt}");
    }
    const std::string name = "kGrants" + std::to_string(grant_arrays_.size());
    body_ << "constexpr AccessGrantSource " << name << "[] = {\n";
    for (const auto& row : rows) body_ << "    " << row << ",\n";
    body_ << "};\n";
    grant_arrays_.emplace(list, name);
    return name;
  }

  std::string table(const char* name, const Table& table) {
    if (table.empty()) return "{}";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [command, list] : table) rows.emplace_back(command, grants(list));
    body_ << "constexpr AccessEntrySource " << name << "[] = {\n";
    for (const auto& [command, array] : rows) {
      body_ << "    {" << literal(command) << ", " << array << "},\n";
    }
    body_ << "};\n";
    return name;
  }

  std::string manifests(const std::vector<Manifest>& manifests) {
    std::vector<std::string> rows;
    for (std::size_t m = 0; m < manifests.size(); ++m) {
      const Manifest& manifest = manifests[m];
      const std::string commands = strings(manifest.commands);
      std::string permissions = "{}";
      if (!manifest.commands.empty()) {
        permissions = "kPermissions" + std::to_string(m);
        body_ << "constexpr PermissionSource " << permissions << "[] = {\n";
        for (std::size_t i = 0; i < manifest.commands.size(); ++i) {
          const std::string& command = manifest.commands[i];
          const std::string one = "{" + commands + " + " + std::to_string(i) + ", 1}";
          body_ << "    {" << literal(permission_name("allow-", command)) << ", "
                << literal("Allows the " + command + " command.") << ", " << one << ", {}},\n";
          body_ << "    {" << literal(permission_name("deny-", command)) << ", "
                << literal("Denies the " + command + " command.") << ", {}, " << one << "},\n";
        }
        body_ << "};\n";
      }
      std::string sets = "{}";
      if (!manifest.sets.empty()) {
        std::vector<std::string> set_rows;
        for (const PermissionSet& set : manifest.sets) {
          set_rows.push_back("{" + literal(set.identifier) + ", " + literal(set.description) +
                             ", " + strings(set.permissions) + "}");
        }
        sets = "kSets" + std::to_string(m);
        body_ << "constexpr PermissionSetSource " << sets << "[] = {\n";
        for (const auto& row : set_rows) body_ << "    " << row << ",\n";
        body_ << "};\n";
      }
      rows.push_back("{" + literal(manifest.key) + ", " + literal(manifest.description) + ", " +
                     permissions + ", " + sets + "}");
    }
    if (rows.empty()) return "{}";
    body_ << "constexpr PermissionManifest kManifests[] = {\n";
    for (const auto& row : rows) body_ << "    " << row << ",\n";
    body_ << "};\n";
    return "kManifests";
  }

  std::string body() const { return body_.str(); }

 private:
  std::ostringstream body_;
  std::map<std::vector<std::string>, std::string> string_arrays_;
  std::map<GrantList, std::string> grant_arrays_;
};

void write_atomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + temporary.string());
    out << text;
    if (!out.flush()) die("cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error)
    die("cannot move " + temporary.string() + " to " + path.string() + ": " + error.message());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const fs::path root =
      options.dir.parent_path().empty() ? fs::path(".") : options.dir.parent_path();

  std::vector<Manifest> manifests;
  for (const auto& path : json_files(options.dir / "permissions")) {
    manifests.push_back(read_manifest(path, root));
  }
  std::vector<Capability> capabilities;
  for (const auto& path : json_files(options.dir)) {
    capabilities.push_back(read_capability(path, root, options));
  }
  if (capabilities.empty()) die("no capability in " + options.dir.string());

  Resolver resolver(manifests);
  // Every set is resolved, used or not, so that a broken one fails the build now.
  for (const Manifest& manifest : manifests) {
    for (const PermissionSet& set : manifest.sets) {
      Commands ignored;
      resolver.resolve(manifest.key + ":" + set.identifier, nullptr, manifest.file, ignored);
    }
  }

  Table allowed;
  Table denied;
  std::set<std::string> identifiers;
  for (const Capability& capability : capabilities) {
    if (!identifiers.insert(capability.identifier).second) {
      die(capability.file + ": capability \"" + capability.identifier + "\" is defined twice");
    }
    Commands commands;
    for (const auto& permission : capability.permissions) {
      resolver.resolve(permission, nullptr, capability.file, commands);
    }
    const GrantList grants = grants_of(capability);
    for (const auto& command : commands.allow) {
      auto& list = allowed[command];
      list.insert(list.end(), grants.begin(), grants.end());
    }
    for (const auto& command : commands.deny) {
      auto& list = denied[command];
      list.insert(list.end(), grants.begin(), grants.end());
    }
  }

  Writer writer;
  const std::string allowed_name = writer.table("kAllowed", allowed);
  const std::string denied_name = writer.table("kDenied", denied);
  const std::string manifests_name = writer.manifests(manifests);

  std::ostringstream out;
  out << "// Generated by tools/acl_tables.cpp from capabilities/"
      << (options.deployment.empty() ? "" : " for the " + options.deployment + " deployment")
      << ". Do not edit.\n"
      << "// " << allowed.size() << " allowed commands, " << denied.size() << " denied commands.\n"
      << "#include \"shell/access_tables.h\"\n\n"
      << "namespace halverd::shell {\nnamespace {\n\n"
      << writer.body() << "\n}  // namespace\n\n"
      << "const AccessPolicySource& resolved_access_policy() {\n"
      << "  static constexpr AccessPolicySource policy{\n"
      << "      .allowed = " << allowed_name << ",\n"
      << "      .denied = " << denied_name << ",\n"
      << "      .manifests = " << manifests_name << ",\n"
      << "      .app_has_manifest = false,\n"
      << "  };\n  return policy;\n}\n\n}  // namespace halverd::shell\n";
  write_atomically(options.output, out.str());
  return 0;
}
