/*
 * Turns JSON from pages into ItemPayload trees by recursion: Decoder::item chooses a shape, fields
 * reads the members of that shape, and items sends each element of a submenu back through item one
 * level deeper. Failures travel up as Results and gain the member's name on the way. A shape that
 * fails to decode normally just gives the next one its turn; the depth limit is the exception,
 * remembered in fatal_ so that it ends every level, and the entry points return its bare message.
 * The reference, icon, position and kind decoders keep no state and can be called alone.
 */
#include "services/menu_payload.h"

#include <fmt/format.h>

#include <array>

#include "support/json_convert.h"

namespace halverd::services::menu {
namespace {

namespace json = support::json;
using Shape = ItemPayload::Shape;

// Names match exactly, case included. The same list is written out again in predefined_from for
// its error text, so a new item belongs in both. The size is fixed: fewer than 18 entries would
// compile and leave blank ones that match an empty name.
constexpr std::array<std::pair<std::string_view, platform::PredefinedItem>, 18> kPredefined = {{
    {"Separator", platform::PredefinedItem::Separator},
    {"Copy", platform::PredefinedItem::Copy},
    {"Cut", platform::PredefinedItem::Cut},
    {"Paste", platform::PredefinedItem::Paste},
    {"SelectAll", platform::PredefinedItem::SelectAll},
    {"Undo", platform::PredefinedItem::Undo},
    {"Redo", platform::PredefinedItem::Redo},
    {"Minimize", platform::PredefinedItem::Minimize},
    {"Maximize", platform::PredefinedItem::Maximize},
    {"Fullscreen", platform::PredefinedItem::Fullscreen},
    {"Hide", platform::PredefinedItem::Hide},
    {"HideOthers", platform::PredefinedItem::HideOthers},
    {"ShowAll", platform::PredefinedItem::ShowAll},
    {"CloseWindow", platform::PredefinedItem::CloseWindow},
    {"Quit", platform::PredefinedItem::Quit},
    {"About", platform::PredefinedItem::About},
    {"Services", platform::PredefinedItem::Services},
    {"BringAllToFront", platform::PredefinedItem::BringAllToFront},
}};

// The member, or null when it is absent or null.
const Json* member(const Json& object, std::string_view name) {
  // Lets callers ask about a value of any type; a string or an array simply has no members.
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  // The pointer leads into `object`, so it is good only while that value lives unchanged.
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Presence is tested, not truth: "checked": false counts as present, "checked": null does not.
bool has(const Json& object, std::string_view name) {
  return member(object, name) != nullptr;
}

// Names add up from the inside out: a bad width in an icon item's options ends in "(member
// `width`) (member `icon`)".
Unexpected<Error> in_member(std::string_view name, const Error& error) {
  return fail(fmt::format("{} (member `{}`)", error.message, name));
}

// An absent or null member is a success that leaves `out` as it was, so a caller that requires the
// member must check for it; only a present value of the wrong type is an error.
template <class T>
Result<void> read(const Json& object, std::string_view name, std::optional<T>& out) {
  const Json* value = member(object, name);
  if (!value) return {};
  auto converted = json::convert<T>(*value);
  if (!converted) return in_member(name, converted.error());
  out = std::move(*converted);
  return {};
}

// Keeps the contract of read, but goes through decode_icon because an icon has three possible
// forms.
Result<void> read_icon(const Json& object, std::string_view name, std::optional<IconValue>& out) {
  const Json* value = member(object, name);
  if (!value) return {};
  auto icon = decode_icon(*value);
  if (!icon) return in_member(name, icon.error());
  out = std::move(*icon);
  return {};
}

Result<platform::PredefinedItem> predefined_from(std::string_view name) {
  for (const auto& [text, item] : kPredefined) {
    if (text == name) return item;
  }
  return json::unknown_variant(
      name, {"Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo", "Minimize",
             "Maximize", "Fullscreen", "Hide", "HideOthers", "ShowAll", "CloseWindow", "Quit",
             "About", "Services", "BringAllToFront"});
}

// Null gives an empty payload rather than an error, so {"About": null} is accepted.
Result<AboutPayload> decode_about(const Json& value) {
  AboutPayload about;
  if (value.is_null()) return about;
  if (!value.is_object()) return json::invalid_type(value, "the About data");
  auto& m = about.metadata;
  std::optional<std::vector<std::string>> authors;
  // The braced list is evaluated in full, left to right, before the loop starts: every member is
  // read even after one fails, and the first failure in this order is the one reported.
  for (auto done : {read(value, "name", m.name), read(value, "version", m.version),
                    read(value, "shortVersion", m.short_version), read(value, "authors", authors),
                    read(value, "comments", m.comments), read(value, "copyright", m.copyright),
                    read(value, "license", m.license), read(value, "website", m.website),
                    read(value, "websiteLabel", m.website_label), read(value, "credits", m.credits),
                    read_icon(value, "icon", about.icon)}) {
    if (!done) return Unexpected{done.error()};
  }
  // decode_icon also accepts a name, which it returns as a string; here only a resource id or
  // pixels will do.
  if (about.icon && std::holds_alternative<std::string>(*about.icon)) {
    return fail("the About icon must be an image, not a native icon (member `icon`)");
  }
  m.authors = authors.value_or(std::vector<std::string>{});
  return about;
}

// "item" of a predefined item: one of the names, or {"About": data or null}.
Result<void> read_predefined(const Json& value, ItemPayload& out) {
  // The plain name "About" leaves out.about unset, while {"About": null} sets it to an empty
  // payload.
  if (value.is_string()) {
    auto item = predefined_from(value.get_ref<const std::string&>());
    if (!item) return Unexpected{item.error()};
    out.predefined = *item;
    return {};
  }
  // The object must hold "About" and nothing else; a second key makes it an invalid type.
  if (value.is_object() && value.size() == 1 && value.contains("About")) {
    auto about = decode_about(value["About"]);
    if (!about) return Unexpected{about.error()};
    out.predefined = platform::PredefinedItem::About;
    out.about = std::move(*about);
    return {};
  }
  return json::invalid_type(value, "a predefined item name or {\"About\": ...}");
}

// Serves one decoding only: fatal_ is never cleared, so a reused decoder would report an old
// failure for a later value.
class Decoder {
 public:
  explicit Decoder(const ChannelReader& channels) : channels_(channels) {}

  // An error is either this value's own (the caller may try another shape) or, once `fatal_` is
  // set, one that ends the whole decoding.
  Result<ItemPayload> item(const Json& value, std::size_t depth) {
    // Tested before anything else, which bounds the recursion. Without fatal_, the submenu around
    // the too deep items would fail as a submenu, then fit as a plain menu item by its "text", and
    // the nesting error would vanish along with the items.
    if (depth > shell::kMaxMenuDepth) {
      fatal_ = fmt::format("items nest more than {} submenus deep", shell::kMaxMenuDepth);
      return fail(*fatal_);
    }
    if (value.is_array() && value.size() == 2) {
      // A pair that is no valid reference is not reported as such: it falls through to the object
      // test and ends as kNoItemShape.
      if (auto reference = decode_reference(value)) {
        ItemPayload out;
        out.shape = Shape::Reference;
        out.reference = *reference;
        return out;
      }
    }
    if (!value.is_object()) return fail(std::string(kNoItemShape));
    struct Attempt {
      Shape shape;
      bool fits;
    };
    // Ordered from the most particular to the least. MenuItem must stay last, since it fits
    // everything that has a "text" and would hide the check, icon and submenu shapes.
    const Attempt attempts[] = {
        {Shape::Predefined, has(value, "item")},
        {Shape::Check, has(value, "text") && has(value, "checked")},
        {Shape::Icon, has(value, "text") && has(value, "icon")},
        {Shape::Submenu, has(value, "text") && has(value, "items")},
        {Shape::MenuItem, has(value, "text")},
    };
    for (const auto& attempt : attempts) {
      if (!attempt.fits) continue;
      auto decoded = fields(attempt.shape, value, depth);
      // An ordinary failure moves on to the next fitting shape: {"text": "A", "checked": "yes"}
      // fails as a check item and is then read as a menu item, with "checked" ignored. The failed
      // attempt's own message is lost.
      if (decoded || fatal_) return decoded;
    }
    return fail(std::string(kNoItemShape));
  }

  // `depth` is that of the elements, not of the array's owner. The first element that fails ends
  // the whole array; otherwise order is kept.
  Result<std::vector<ItemPayload>> items(const Json& value, std::size_t depth) {
    if (!value.is_array()) return json::invalid_type(value, "a sequence");
    std::vector<ItemPayload> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto decoded = item(element, depth);
      if (!decoded) return Unexpected{std::move(decoded).error()};
      out.push_back(std::move(*decoded));
    }
    return out;
  }

  // The members of a shape; required ones are checked by the caller.
  Result<ItemPayload> fields(Shape shape, const Json& value, std::size_t depth) {
    ItemPayload out;
    out.shape = shape;
    // The lambda gives the many early exits a single Result<void>, so `out` is returned in one
    // place and only when every step succeeded.
    auto done = [&]() -> Result<void> {
      if (shape == Shape::Predefined) {
        if (const Json* item = member(value, "item")) {
          if (auto read_item = read_predefined(*item, out); !read_item) {
            return in_member("item", read_item.error());
          }
        } else {
          return fail("missing field `item`");
        }
        // A predefined item ends here; its id, enabled, handler and accelerator are never looked
        // at.
        return read(value, "text", out.text);
      }
      for (auto step : {read(value, "id", out.id), read(value, "text", out.text),
                        read(value, "enabled", out.enabled)}) {
        if (!step) return step;
      }
      if (shape == Shape::Menu || shape == Shape::Submenu) {
        if (const Json* items = member(value, "items")) {
          // Only this call raises the depth. Elements given to decode_items start at 0, while the
          // items in the options of a new menu start at 1, because decode_options enters through
          // fields at depth 0.
          auto decoded = this->items(*items, depth + 1);
          if (!decoded) return in_member("items", decoded.error());
          out.items = std::move(*decoded);
        }
        // Menus and submenus leave here, before the handler and the accelerator are read.
        return shape == Shape::Submenu ? read_icon(value, "icon", out.icon) : Result<void>();
      }
      if (const Json* handler = member(value, "handler")) {
        // May run more than once for one value: a check item whose "checked" is malformed has its
        // handler read here, then again when it is tried as a menu item.
        auto channel = channels_(*handler);
        if (!channel) return in_member("handler", channel.error());
        out.handler = std::move(*channel);
      }
      if (auto step = read(value, "accelerator", out.accelerator); !step) return step;
      if (shape == Shape::Check) return read(value, "checked", out.checked);
      if (shape == Shape::Icon) return read_icon(value, "icon", out.icon);
      return {};
    }();
    if (!done) return Unexpected{std::move(done).error()};
    return out;
  }

  const std::optional<std::string>& fatal() const { return fatal_; }

 private:
  // Held by reference, so the reader must outlive the decoder; the entry points use decoders only
  // as locals.
  const ChannelReader& channels_;
  std::optional<std::string> fatal_;
};

}  // namespace

Result<ItemPayload> decode_item(const Json& value, const ChannelReader& channels) {
  Decoder decoder(channels);
  auto decoded = decoder.item(value, 0);
  // By now the returned error carries one "(member `items`)" for each level it came through; the
  // stored message replaces it.
  if (!decoded && decoder.fatal()) return fail(*decoder.fatal());
  return decoded;
}

Result<std::vector<ItemPayload>> decode_items(const Json& value, const ChannelReader& channels) {
  Decoder decoder(channels);
  auto decoded = decoder.items(value, 0);
  if (!decoded && decoder.fatal()) return fail(*decoder.fatal());
  return decoded;
}

// Goes straight to fields, so no shape is guessed: "text" may be missing, and a malformed member
// is an error instead of a reason to try another shape.
Result<ItemPayload> decode_options(shell::MenuKind kind, const Json& options,
                                   const ChannelReader& channels) {
  if (!options.is_null() && !options.is_object()) return json::invalid_type(options, "a map");
  static constexpr std::pair<shell::MenuKind, Shape> kShapes[] = {
      {shell::MenuKind::Menu, Shape::Menu},
      {shell::MenuKind::MenuItem, Shape::MenuItem},
      {shell::MenuKind::Predefined, Shape::Predefined},
      {shell::MenuKind::Submenu, Shape::Submenu},
      {shell::MenuKind::Check, Shape::Check},
      {shell::MenuKind::Icon, Shape::Icon},
  };
  Shape shape = Shape::MenuItem;
  for (const auto& [k, s] : kShapes) {
    if (k == kind) shape = s;
  }
  // The object's own handler is an argument of new beside the options, not one of them.
  Json fields = options.is_null() ? Json::object() : options;
  // Works on a copy, as the options are const. Only the top-level handler is removed; those of
  // nested items are still read.
  fields.erase("handler");
  Decoder decoder(channels);
  auto decoded = decoder.fields(shape, fields, 0);
  if (!decoded && decoder.fatal()) return fail(*decoder.fatal());
  return decoded;
}

Result<ItemReference> decode_reference(const Json& value) {
  if (!value.is_array()) return json::invalid_type(value, "an item reference [rid, kind]");
  // The length is settled before value[0] and value[1] are touched.
  if (value.size() != 2) {
    return fail(
        fmt::format("invalid length {}, expected an item reference [rid, kind]", value.size()));
  }
  auto rid = json::convert<shell::ResourceId>(value[0]);
  if (!rid) return Unexpected{std::move(rid).error()};
  auto kind = decode_kind(value[1]);
  if (!kind) return Unexpected{std::move(kind).error()};
  return ItemReference{*rid, *kind};
}

Result<IconValue> decode_icon(const Json& value) {
  constexpr std::string_view kExpected =
      "a native icon name, an image resource id or {\"rgba\", \"width\", \"height\"}";
  if (value.is_string()) return IconValue(value.get<std::string>());
  if (value.is_number()) {
    auto rid = json::convert<shell::ResourceId>(value);
    if (!rid) return Unexpected{std::move(rid).error()};
    return IconValue(*rid);
  }
  if (!value.is_object()) return json::invalid_type(value, kExpected);
  // The three members are optional only while reading, so that a wrong type names its member and a
  // missing one yields the general error below.
  std::optional<std::vector<std::uint8_t>> rgba;
  std::optional<std::uint32_t> width, height;
  for (auto done :
       {read(value, "rgba", rgba), read(value, "width", width), read(value, "height", height)}) {
    if (!done) return Unexpected{done.error()};
  }
  if (!rgba || !width || !height) return json::invalid_value(value, kExpected);
  return IconValue(platform::Image{std::move(*rgba), *width, *height});
}

Result<Position> decode_position(const Json& value) {
  constexpr std::string_view kExpected = "{\"Physical\": {x, y}} or {\"Logical\": {x, y}}";
  // Exactly one key is required, which makes begin() valid and its key the tag.
  if (!value.is_object() || value.size() != 1) return json::invalid_type(value, kExpected);
  const auto first = value.begin();
  const std::string& tag = first.key();
  const Json& point = first.value();
  if (tag != "Physical" && tag != "Logical")
    return json::unknown_variant(tag, {"Physical", "Logical"});
  Position out{.logical = tag == "Logical"};
  if (!point.is_object()) return json::invalid_type(point, "a map with x and y");
  // `slot` points into `out`, so each pass fills one coordinate: {"Logical": {"x": 10, "y": 20}}
  // gives logical true, x 10, y 20. It uses find rather than member, so a null coordinate is
  // passed to the conversion instead of counting as missing.
  for (auto [name, slot] : {std::pair{"x", &out.x}, std::pair{"y", &out.y}}) {
    auto found = point.find(name);
    if (found == point.end()) return fail(fmt::format("missing field `{}`", name));
    auto number = json::convert<double>(*found);
    if (!number) return Unexpected{std::move(number).error()};
    *slot = *number;
  }
  return out;
}

Result<shell::MenuKind> decode_kind(const Json& value) {
  auto name = json::convert<std::string>(value);
  // A value that is not text fails here with the conversion's error; text that names no kind gets
  // the list of accepted names.
  if (!name) return Unexpected{std::move(name).error()};
  if (auto kind = shell::menu_kind_from(*name)) return *kind;
  return json::unknown_variant(*name,
                               {"Menu", "MenuItem", "Predefined", "Submenu", "Check", "Icon"});
}

}  // namespace halverd::services::menu
