#pragma once

// The scripts injected into every page, built from the templates in scripts/*.js. Value slots
// (__TEMPLATE_name__) receive a JSON literal; raw slots (__RAW_name__) receive script text.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halverd::bridge::scripts {

struct Slots {
  std::map<std::string, std::string, std::less<>> values;  // name -> JSON literal
  std::map<std::string, std::string, std::less<>> raw;     // name -> script text
};

// Replaces each slot of the template in one pass, so that filled-in text is never rescanned.
// A slot the template names but `slots` lacks is left as it is.
std::string fill(std::string_view source, const Slots& slots);

// "macos" or "linux": the page-visible name of the operating system of this build.
std::string_view os_name();

struct PageInputs {
  std::string invoke_key;
  std::string window_label;
  std::string webview_label;
  bool freeze_prototype = false;
  bool zoom_hotkeys = false;
  // The page scripts of the registered plugins, in registry order (empty ones skipped).
  std::vector<std::string> plugin_scripts;
};

// The injected scripts in order: presence flag and bridge object, the invoke script, metadata,
// the combined script, the plugins' scripts, and the zoom keys when enabled.
std::vector<std::string> page_scripts(const PageInputs& inputs);

// Page scripts that belong to built-in plugins; each plugin returns its own from page_script().
// Drag regions, for the operating system named as os_name() answers it: on "macos" a double
// press maximises on release.
std::string window_plugin_script(std::string_view os = os_name());
std::string webview_plugin_script();  // window.print
std::string event_plugin_script();    // the event-plugin object
std::string path_plugin_script();     // plugins.path

}  // namespace halverd::bridge::scripts
