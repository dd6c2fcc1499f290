// Arbitrary JSON as the window records pages send (create, the webview window commands): every
// key in both spellings, nested records, colours, effects, title-bar styles.

#include "fuzz_util.h"
#include "shell/window_settings_reader.h"
#include "support/json_parse.h"

using namespace halverd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = support::json::parse_bounded({reinterpret_cast<const char*>(data), size});
  if (!value) return 0;
  (void)shell::read_window_settings(*value);
  (void)shell::color_from_json(*value);
  (void)shell::title_bar_style_from_json(*value);
  (void)shell::window_effects_from_json(*value);
  if (value->is_object()) {
    for (const auto& [key, member] : value->items()) {
      (void)shell::color_from_json(member);
      (void)shell::window_effects_from_json(member);
    }
  }
  return 0;
}
