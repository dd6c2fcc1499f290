// Arbitrary event names and targets as pages send them. A name that passes the check must be
// safe to write between single quotes into a page script: no quote, backslash, line break or
// other character that ends or escapes a JavaScript string.

#include "bridge/event_name.h"
#include "bridge/event_target.h"
#include "fuzz_util.h"
#include "support/json_parse.h"

using namespace halverd;
using halverd::fuzzing::require;

namespace {

void check_name(std::string_view text) {
  const auto name = bridge::EventName::parse(text);
  require(name.ok() == bridge::is_valid_event_name(text));
  if (!name) return;
  require(name->str() == text);
  for (unsigned char c : text) {
    require(c != '\'' && c != '\\' && c != '\n' && c != '\r' && c != '<' && c >= 0x20 && c != 0x7f);
  }
  // U+2028 and U+2029 end a line in older script engines.
  require(text.find("\xe2\x80\xa8") == std::string_view::npos);
  require(text.find("\xe2\x80\xa9") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_name(text);
  const auto value = support::json::parse_bounded(text);
  if (!value) return 0;
  if (const auto name = bridge::EventName::from_page(*value)) check_name(name->str());
  if (const auto target = bridge::event_target_from_json(*value)) {
    // What a page stores is read back as the same target.
    const auto again = bridge::event_target_from_json(target->to_json());
    require(again.ok() && *again == *target);
    (void)bridge::delivers(*target, bridge::EventTarget::any());
    (void)bridge::delivers(bridge::EventTarget::window("main"), *target);
    (void)bridge::delivers_to_window("main", *target);
    (void)bridge::delivers_to_webview("main", *target);
  }
  return 0;
}
