// Path texts are handled by hand rather than with std::filesystem::path: its lexically_normal
// and parent_path keep "." and trailing empty names, which pages do not expect, and never report
// "no parent" or "no file name" the way these commands must.

#include "services/path.h"

#include <fmt/format.h>

#include <system_error>

#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "bridge/scripts.h"
#include "shell/app.h"
#include "support/json_convert.h"
#include "support/utf8.h"

namespace halverd::services {

namespace os = platform::os;

namespace {

// A component of a POSIX path, with its place in the text. "." is a component only at the very
// start of a relative path ("./a", "."); anywhere else it is skipped, as are empty names.
struct Component {
  enum class Kind { Root, Current, Parent, Normal };
  Kind kind;
  // Byte offsets, `end` exclusive, into the very text given to components; they mean nothing for
  // another string.
  std::size_t begin;
  std::size_t end;
};

// A backslash counts here although components splits at "/" alone, so "a\b" is a single name.
bool ends_with_separator(std::string_view text) {
  return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// Reads "/a//./b" as Root, "a" at [1, 3 - 1) and "b" at [6, 7): the empty name at 3 and the "." at
// 4 yield nothing. ".." is reported as it stands; taking names away is left to the callers.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t at = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back({Component::Kind::Root, 0, 1});
    at = 1;
  }
  // `at` may equal the size, as after a trailing "/"; substr allows that and gives an empty name,
  // which is skipped. Each pass moves `at` past `end`, so the loop ends, and an empty path yields
  // no components.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    if (name == ".") {
      // Only offset 0 counts, so "./a" starts with Current while "a/." and "/." do not contain it.
      if (at == 0) out.push_back({Component::Kind::Current, at, end});
    } else if (name == "..") {
      out.push_back({Component::Kind::Parent, at, end});
    } else if (!name.empty()) {
      out.push_back({Component::Kind::Normal, at, end});
    }
    at = end + 1;
  }
  return out;
}

// Removes the last component of an already normalised text; nothing when only the root or
// nothing is left.
void pop_component(std::string& text) {
  // Leaves "/" alone, so ".." cannot climb above the root: "/.." stays "/".
  if (text.empty() || text == "/") return;
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) {
    text.clear();
  } else {
    // Cutting at the slash turns "/a/b" into "/a"; a slash at 0 is the root itself and is kept, so
    // "/a" becomes "/" and not an empty, relative text.
    text.resize(slash == 0 ? 1 : slash);
  }
}

// Components walked into text: "." dropped, ".." takes the previous name away. A name follows a
// "/" unless the text is empty or already ends in a separator ("/" or "\").
std::string normalize_components(std::string_view path) {
  // "/a/./b/../c" grows as "/", "/a", "/a/b", "/a", "/a/c". A trailing separator is not carried
  // over; normalize adds its own afterwards.
  std::string out;
  for (const Component& c : components(path)) {
    switch (c.kind) {
      case Component::Kind::Root:
        // Components puts Root first if at all, so this assignment never discards names.
        out = "/";
        break;
      case Component::Kind::Current:
        break;
      case Component::Kind::Parent:
        pop_component(out);
        break;
      case Component::Kind::Normal:
        if (!out.empty() && !ends_with_separator(out)) out += '/';
        out.append(path.substr(c.begin, c.end - c.begin));
        break;
    }
  }
  return out;
}

// Ordinary path joining: an absolute path replaces the base, anything else goes after a "/".
void push_path(std::string& base, std::string_view path) {
  if (!path.empty() && path.front() == '/') {
    base.assign(path);
    return;
  }
  // An empty `path` still adds the "/": pushing "" onto "a" gives "a/". Unlike
  // normalize_components, a base ending in a backslash gets a "/" too.
  if (!base.empty() && base.back() != '/') base += '/';
  base.append(path);
}

std::string to_text(const std::filesystem::path& path) {
  return support::utf8_lossy(path.native());
}

}  // namespace

namespace path_text {

std::string normalize(std::string_view path) {
  std::string out = normalize_components(path);
  // Both would otherwise come out empty. Other paths that cancel out, such as "a/..", do stay
  // empty.
  if (out.empty() && (path == "." || path == "..")) return std::string(path);
  if (ends_with_separator(path)) {
    // Kept relative: "a/../" names the current directory, not the root.
    if (out.empty()) return "./";
    // The walk dropped the trailing separator, so it is put back: "a/b/../" becomes "a" and then
    // "a/".
    out += '/';
  }
  return out;
}

// Elements are strung together, so a leading "/" in a later one does not start over as it does in
// resolve: {"a", "/b"} gives "a/b". The separator added after the last element disappears in the
// normalising, and if nothing remains the answer is ".".
std::string join(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& element : paths) {
    // An empty element adds nothing; with a "/" of its own it would make the path absolute.
    if (element.empty()) continue;
    joined += element;
    if (!ends_with_separator(element)) joined += '/';
  }
  std::string out = normalize_components(joined);
  return out.empty() ? "." : out;
}

std::string resolve(std::string_view cwd, const std::vector<std::string>& paths) {
  std::string joined(cwd);
  // A later absolute element discards all before it, the working directory included: "/home/u"
  // with {"x", "/etc", "../var"} becomes "/etc/../var", and the walk below makes that "/var".
  for (const auto& element : paths) push_path(joined, element);
  std::string out;
  for (const Component& c : components(joined)) {
    switch (c.kind) {
      case Component::Kind::Root:
        out = "/";
        break;
      case Component::Kind::Current:
        break;
      case Component::Kind::Parent:
        pop_component(out);
        break;
      case Component::Kind::Normal:
        // A component never contains "/", so push_path can only append here. This walk is not
        // interchangeable with normalize_components, which joins without a "/" after a name ending
        // in a backslash.
        push_path(out, joined.substr(c.begin, c.end - c.begin));
        break;
    }
  }
  return out;
}

Result<std::string> dirname(std::string_view path) {
  const auto parts = components(path);
  // Also guarantees that front() and back() below have an element to refer to.
  if (parts.empty() || parts.back().kind == Component::Kind::Root) {
    return fail("path does not have a parent");
  }
  // The text before the last component, less the separators and "." names it ends with; the
  // root or a leading "." stays.
  const bool has_lead =
      parts.front().kind == Component::Kind::Root || parts.front().kind == Component::Kind::Current;
  // Both possible leads, "/" and ".", are one character long.
  const std::size_t lead = has_lead ? 1 : 0;
  // Nothing is resolved here: ".." is a last component like any other, so "a/.." gives "a". A
  // single name such as "a" gives an empty text, not an error.
  std::string_view rest = path.substr(0, parts.back().begin);
  // For "/a/./b" the rest starts as "/a/./", loses the empty name and its slash, then "." and its
  // slash, and stops at "/a". Each pass removes at least one character, and the lead is never
  // touched, so "/a" gives "/".
  while (rest.size() > lead) {
    const std::string_view body = rest.substr(lead);
    const auto slash = body.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? body : body.substr(slash + 1);
    if (!name.empty() && name != ".") break;
    rest.remove_suffix(name.size() + (slash == std::string_view::npos ? 0 : 1));
  }
  return std::string(rest);
}

namespace {

// The name is a view into `path`, so it must not outlive it. Trailing separators and "." do not
// matter: "/a/b.txt/" gives "b.txt". A path ending in "..", the root or a lone "." has no name.
std::optional<std::string_view> file_name(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back().kind != Component::Kind::Normal) return std::nullopt;
  return path.substr(parts.back().begin, parts.back().end - parts.back().begin);
}

}  // namespace

Result<std::string> extname(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return fail("path does not have an extension");
  const auto dot = name->rfind('.');
  // No dot, or only a leading one (".profile").
  if (dot == std::string_view::npos || dot == 0) return fail("path does not have an extension");
  // Only the part after the last dot: "a.tar.gz" gives "gz". A name ending in a dot succeeds with
  // an empty extension.
  return std::string(name->substr(dot + 1));
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  auto name = file_name(path);
  if (!name) return fail("path does not have a basename");
  // `ext` is a plain suffix, dot included or not: "b.txt" loses ".txt" to become "b", or "txt" to
  // become "b.". A name equal to the suffix becomes empty.
  if (ext && name->ends_with(*ext)) name->remove_suffix(ext->size());
  return std::string(*name);
}

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace path_text

Result<std::string> current_dir() {
  std::error_code error;
  // The overload with an error_code reports failure through `error` instead of throwing.
  auto cwd = std::filesystem::current_path(error);
  if (error) {
    return fail(fmt::format("failed to read current dir: {} (os error {})", error.message(),
                            error.value()));
  }
  return to_text(cwd);
}

Result<std::string> resolve_directory(const os::Profile& profile, const os::Inputs& inputs,
                                      os::BaseDirectory directory,
                                      const std::optional<std::string>& path) {
  auto base = profile.base_directory(directory, inputs);
  if (!base) return Unexpected{std::move(base).error()};
  // Joining works on the native bytes; the conversion to UTF-8 comes once, at the end.
  std::string out = base->native();
  if (path) {
    // For resources, the root and ".." become ordinary names: "../icons/a.png" turns into
    // "_up_/icons/a.png" and "/etc/x" into "_root_/etc/x". `inside` therefore never starts with
    // "/", and the push below appends it instead of replacing the base.
    if (directory == os::BaseDirectory::Resource) {
      std::string inside;
      for (const Component& c : components(*path)) {
        switch (c.kind) {
          case Component::Kind::Root:
            push_path(inside, "_root_");
            break;
          case Component::Kind::Parent:
            push_path(inside, "_up_");
            break;
          case Component::Kind::Current:
            break;
          case Component::Kind::Normal:
            push_path(inside, std::string_view(*path).substr(c.begin, c.end - c.begin));
            break;
        }
      }
      push_path(out, inside);
    } else {
      // Ordinary joining without normalising: an absolute path replaces the base directory, and
      // ".." stays in the text.
      push_path(out, *path);
    }
  }
  return support::utf8_lossy(out);
}

Result<os::BaseDirectory> base_directory_from_json(const Json& value) {
  auto number = support::json::convert<std::uint16_t>(value);
  if (!number) return Unexpected{std::move(number).error()};
  // Must come before the cast. Only the two ends are compared, so the numbering of BaseDirectory
  // has to stay without gaps between them.
  if (*number < os::kFirstBaseDirectory || *number > os::kLastBaseDirectory) {
    std::string expected;
    for (int n = os::kFirstBaseDirectory; n <= os::kLastBaseDirectory; ++n) {
      if (!expected.empty()) expected += ", ";
      expected += std::to_string(n);
    }
    return fail(fmt::format("invalid value: {}, expected one of: {}", *number, expected));
  }
  return static_cast<os::BaseDirectory>(*number);
}

// Plugin -----------------------------------------------------------------------------------------

std::string PathPlugin::page_script() const {
  return bridge::scripts::path_plugin_script();
}

namespace {

using bridge::Arg;
using Paths = std::vector<std::string>;
const Arg<std::string> kPathText{"path"};
const Arg<Paths> kPathTexts{"paths"};
const Arg<std::optional<std::string>> kSubpath{"path"};
const Arg<std::optional<std::string>> kExtension{"ext"};
const Arg<os::BaseDirectory> kBaseDirectory{"directory", &base_directory_from_json};

Result<std::string> resolve_directory_command(const bridge::Call& c, os::BaseDirectory directory,
                                              const std::optional<std::string>& path) {
  const auto inputs = os::Inputs::current(c.invoke.app().config().identifier);
  return resolve_directory(os::current_profile(), inputs, directory, path);
}

Result<std::string> resolve_command(const Paths& paths) {
  auto cwd = current_dir();
  if (!cwd) return Unexpected{std::move(cwd).error()};
  return path_text::resolve(*cwd, paths);
}

Result<std::string> basename_command(const std::string& path,
                                     const std::optional<std::string>& ext) {
  return path_text::basename(path, ext ? std::optional<std::string_view>(*ext) : std::nullopt);
}

constexpr bridge::Command<bridge::Call> kPathCommands[] = {
    {"resolve_directory", &bridge::with_args<&resolve_directory_command, kBaseDirectory, kSubpath>},
    {"resolve", &bridge::with_args<&resolve_command, kPathTexts>},
    {"normalize", &bridge::with_args<&path_text::normalize, kPathText>},
    {"join", &bridge::with_args<&path_text::join, kPathTexts>},
    {"dirname", &bridge::with_args<&path_text::dirname, kPathText>},
    {"extname", &bridge::with_args<&path_text::extname, kPathText>},
    {"basename", &bridge::with_args<&basename_command, kPathText, kExtension>},
    {"is_absolute", &bridge::with_args<&path_text::is_absolute, kPathText>},
};
static_assert(bridge::names_are_unique(kPathCommands));

}  // namespace

bool PathPlugin::on_command(bridge::Invoke& invoke) {
  return bridge::serve_command(kPathCommands, invoke);
}

}  // namespace halverd::services
