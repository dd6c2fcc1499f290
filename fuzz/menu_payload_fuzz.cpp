// Arbitrary JSON as the menu commands' item payloads, options of new, references, icons,
// positions and kinds, and every accelerator text the payloads carry.

#include "bridge/channel.h"
#include "fuzz_util.h"
#include "services/menu_payload.h"
#include "shell/accelerator.h"
#include "support/json_parse.h"

using namespace halverd;
namespace menu = halverd::services::menu;

namespace {

// Reads channel ids as the bridge does; no page holds the channel here.
Result<bridge::Channel> read_channel(const Json& value) {
  if (!value.is_string()) return fail("not a channel");
  auto id = bridge::parse_channel_id(value.get_ref<const std::string&>());
  if (!id) return Unexpected{std::move(id).error()};
  return fail("no page to hold the channel");
}

void visit(const menu::ItemPayload& item, int depth) {
  if (item.accelerator) (void)shell::parse_accelerator(*item.accelerator);
  for (const auto& child : item.items) visit(child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = support::json::parse_bounded({reinterpret_cast<const char*>(data), size});
  if (!value) return 0;
  const menu::ChannelReader channels = read_channel;
  if (auto item = menu::decode_item(*value, channels)) visit(*item, 0);
  if (auto items = menu::decode_items(*value, channels)) {
    for (const auto& item : *items) visit(item, 0);
  }
  for (auto kind : {shell::MenuKind::Menu, shell::MenuKind::MenuItem, shell::MenuKind::Predefined,
                    shell::MenuKind::Submenu, shell::MenuKind::Check, shell::MenuKind::Icon}) {
    if (auto options = menu::decode_options(kind, *value, channels)) visit(*options, 0);
  }
  (void)menu::decode_reference(*value);
  (void)menu::decode_icon(*value);
  (void)menu::decode_position(*value);
  (void)menu::decode_kind(*value);
  return 0;
}
