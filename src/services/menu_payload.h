#pragma once

// What pages send the menu commands to describe items: item payloads (an element of "items"),
// the options of new, item references and icons, read from JSON into plain values. Nothing here
// touches a menu: the commands create the objects from these values on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/channel.h"
#include "platform/toolkit.h"
#include "shell/menu.h"
#include "shell/resource_table.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::services::menu {

// The text when an element of "items" fits none of the accepted shapes.
inline constexpr std::string_view kNoItemShape =
    "The value matches no `MenuItemPayload` shape: an item reference [rid, kind], or a "
    "predefined, check, icon, submenu or menu item object.";

// An icon as a page gives it: a native icon's name, an image's resource id (of the image
// plugin), or the pixels themselves as {"rgba": [bytes], "width": n, "height": n}.
using IconValue = std::variant<std::string, shell::ResourceId, platform::Image>;

// [rid, kind]: an object the page already holds.
struct ItemReference {
  shell::ResourceId rid = 0;
  shell::MenuKind kind = shell::MenuKind::MenuItem;
};

struct AboutPayload {
  platform::AboutMetadata metadata;  // without its icon
  std::optional<IconValue> icon;     // an image
};

// One object to create, or a reference to one. Members the shape does not use stay empty.
struct ItemPayload {
  enum class Shape { Reference, Predefined, Check, Icon, Submenu, MenuItem, Menu };
  Shape shape = Shape::MenuItem;
  ItemReference reference;                 // Reference
  platform::PredefinedItem predefined{};   // Predefined
  std::optional<AboutPayload> about;       // Predefined About with data
  std::optional<bridge::Channel> handler;  // items
  std::optional<std::string> id;           // all but Predefined
  std::optional<std::string> text;
  std::optional<bool> enabled;
  std::optional<std::string> accelerator;  // MenuItem, Check, Icon
  std::optional<bool> checked;             // Check
  std::optional<IconValue> icon;           // Icon, Submenu
  std::vector<ItemPayload> items;          // Submenu, Menu
};

// Reads a channel argument as the bridge does.
using ChannelReader = std::function<Result<bridge::Channel>(const Json&)>;

// One element of "items": the first shape the value fits, in the order item reference,
// predefined item (has "item"), check item (has "text" and "checked"), icon item ("text" and
// "icon"), submenu ("text" and "items"), menu item ("text"). Members a shape does not know are
// ignored. kNoItemShape when none fits.
Result<ItemPayload> decode_item(const Json& value, const ChannelReader& channels);
// An array of them.
Result<std::vector<ItemPayload>> decode_items(const Json& value, const ChannelReader& channels);
// The options of new for an object of the kind: every member optional but a predefined item's
// "item"; members the kind does not use are ignored, "handler" among them (the object's own
// handler is an argument of new).
Result<ItemPayload> decode_options(shell::MenuKind kind, const Json& options,
                                   const ChannelReader& channels);
Result<ItemReference> decode_reference(const Json& value);
Result<IconValue> decode_icon(const Json& value);
// A position argument: {"Physical": {"x", "y"}} or {"Logical": {"x", "y"}}.
struct Position {
  bool logical = false;
  double x = 0;
  double y = 0;
};
Result<Position> decode_position(const Json& value);

Result<shell::MenuKind> decode_kind(const Json& value);

}  // namespace halverd::services::menu
