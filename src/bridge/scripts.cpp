#include "bridge/scripts.h"

#include "platform/os/profile.h"
#include "platform/toolkit.h"
#include "support/json.h"

namespace halverd::bridge {
namespace embedded {
// Generated from scripts/*.js at build time.
extern const std::string_view combined, core, drag_region, event_emit, event_plugin,
    freeze_prototype, invoke, ipc, metadata, path_plugin, pattern, presence, print, zoom;
}  // namespace embedded

namespace scripts {
namespace {

std::string literal(std::string_view text) {
  return Json(text).dump();
}

}  // namespace

std::string fill(std::string_view source, const Slots& slots) {
  struct Kind {
    std::string_view prefix;
    const std::map<std::string, std::string, std::less<>>& table;
  };
  const Kind kinds[] = {{"__TEMPLATE_", slots.values}, {"__RAW_", slots.raw}};
  std::string out;
  out.reserve(source.size());
  // pos is the first source character not yet copied to out. It moves only when a slot is
  // replaced, so text that was merely scanned is copied later in one piece.
  std::size_t pos = 0;
  for (std::size_t at = source.find("__"); at != std::string_view::npos;
       at = source.find("__", at)) {
    std::size_t next = at + 2;
    for (const Kind& kind : kinds) {
      if (!source.substr(at).starts_with(kind.prefix)) continue;
      const std::size_t name = at + kind.prefix.size();
      const std::size_t end = source.find("__", name);
      if (end == std::string_view::npos) break;
      auto found = kind.table.find(source.substr(name, end - name));
      // An unknown name leaves next just past the opening underscores, so the marker stays in the
      // output and the search goes on inside it.
      if (found == kind.table.end()) break;
      out.append(source.substr(pos, at - pos));
      out.append(found->second);
      // In "a=__TEMPLATE_x__;" with x set to 1, at is 2, name is 13 and end is 14. "a=" and "1"
      // are appended, and both positions move to 16, where the ";" remains.
      pos = next = end + 2;
      break;
    }
    at = next;
  }
  out.append(source.substr(pos));
  return out;
}

std::string_view os_name() {
  return platform::os::current_profile().os_name();
}

std::vector<std::string> page_scripts(const PageInputs& inputs) {
  std::vector<std::string> out;
  // The presence flag and the bridge object.
  out.emplace_back(embedded::presence);
  // The invoke script, holding the key in a closure.
  out.push_back(
      fill(embedded::invoke, {.values = {{"invoke_key", literal(inputs.invoke_key)},
                                         {"call_function", literal(platform::kCallFunction)}}}));
  // The labels of the window and webview the page is in.
  out.push_back(fill(embedded::metadata, {.values = {
                                              {"window_label", literal(inputs.window_label)},
                                              {"webview_label", literal(inputs.webview_label)},
                                          }}));
  // One closure: prototype freezing when asked for, the pattern, ipc, the core, event emit.
  const std::string pattern =
      fill(embedded::pattern, {.values = {{"pattern", R"({"pattern":"brownfield"})"}}});
  out.push_back(fill(embedded::combined,
                     {.raw = {
                          {"freeze_prototype",
                           inputs.freeze_prototype ? std::string(embedded::freeze_prototype) : ""},
                          {"pattern_script", pattern},
                          {"ipc_script", std::string(embedded::ipc)},
                          {"core_script", std::string(embedded::core)},
                          {"event_emit_script", std::string(embedded::event_emit)},
                      }}));
  // The plugins' scripts in registry order.
  for (const auto& script : inputs.plugin_scripts) {
    if (!script.empty()) out.push_back(script);
  }
  // Zoom keys, last.
  if (inputs.zoom_hotkeys) {
    out.push_back(fill(embedded::zoom, {.values = {{"os_name", literal(os_name())}}}));
  }
  return out;
}

std::string window_plugin_script(std::string_view os) {
  return fill(embedded::drag_region, {.values = {{"os_name", literal(os)}}});
}

std::string webview_plugin_script() {
  return std::string(embedded::print);
}

std::string event_plugin_script() {
  return std::string(embedded::event_plugin);
}

std::string path_plugin_script() {
  // Both systems that os_name can report use these POSIX separators, so they are fixed here.
  return fill(embedded::path_plugin,
              {.values = {{"sep", literal("/")}, {"delimiter", literal(":")}}});
}

}  // namespace scripts
}  // namespace halverd::bridge
