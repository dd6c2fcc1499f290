/*
 * Lets pages build, change and show native menus through resource ids. MenuPlugin::on_command
 * finds the entry for a command and passes it a Call; the command reads its arguments, then does
 * its work inside Call::answer, whose result becomes the reply. Maker turns decoded payloads into
 * menu objects and collects their handler channels, which enter MenuChannels only once the whole
 * creation has succeeded. In the other direction, on_event flips the state of an activated check
 * item and sends the item's id to the channel stored under it.
 */
#include "services/menu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "platform/menu_labels.h"
#include "platform/os/native_icons.h"
#include "services/image.h"
#include "services/menu_payload.h"
#include "shell/accelerator.h"
#include "shell/app.h"
#include "shell/default_menu.h"
#include "shell/window.h"

namespace halverd::services {

namespace {

using menu::IconValue;
using menu::ItemPayload;
using shell::MenuKind;
using Object = std::shared_ptr<shell::MenuObject>;
using Kinds = std::initializer_list<MenuKind>;

constexpr std::string_view kUnexpectedKind = "unexpected menu item kind";

// These lists decide which kinds a command accepts. An initializer_list only refers to its array,
// which at namespace scope lives as long as the program, so passing the lists by value is fine.
constexpr Kinds kHoldsItems = {MenuKind::Menu, MenuKind::Submenu};
// Menu is left out: it can hold items but cannot be one, so it is refused as a child and by the
// text commands.
constexpr Kinds kItems = {MenuKind::MenuItem, MenuKind::Predefined, MenuKind::Submenu,
                          MenuKind::Check, MenuKind::Icon};
constexpr Kinds kHasText = kItems;
// Predefined items are left out, so a page can neither read nor set their enabled state.
constexpr Kinds kCanBeDisabled = {MenuKind::MenuItem, MenuKind::Submenu, MenuKind::Check,
                                  MenuKind::Icon};
constexpr Kinds kHasAccelerator = {MenuKind::MenuItem, MenuKind::Check, MenuKind::Icon};
constexpr Kinds kHasIcon = {MenuKind::Icon, MenuKind::Submenu};

bool one_of(MenuKind kind, Kinds kinds) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

// Marks errors from the menu operations and the accelerator parser; those from resource lookups
// and icon checks go back without the prefix.
Unexpected<Error> menu_error(const Error& error) {
  return fail(fmt::format("menu error: {}", error.message));
}

// The object behind a rid of the caller's table, if it is of the kind the page named and that
// kind is one the command works on.
Result<Object> lookup(shell::Webview& webview, shell::ResourceId rid, MenuKind kind,
                      Kinds accepted) {
  auto resource = webview.resources().get<MenuResource>(rid);
  if (!resource) return Unexpected{resource.error()};
  Object object = (*resource)->object();
  // Both tests are needed. A check item named as a MenuItem is refused although kItems holds both
  // kinds, and a Menu named correctly is still refused where only items are accepted.
  if (object->kind() != kind || !one_of(kind, accepted)) return fail(std::string(kUnexpectedKind));
  return object;
}

// For the commands that take a rid alone.
Result<Object> lookup(shell::Webview& webview, shell::ResourceId rid, MenuKind kind) {
  auto resource = webview.resources().get<MenuResource>(rid);
  if (!resource) return Unexpected{resource.error()};
  Object object = (*resource)->object();
  if (object->kind() != kind) return fail(std::string(kUnexpectedKind));
  return object;
}

// Each reference handed to the page is a new entry of the caller's table.
Json menu_reference(shell::Webview& webview, const Object& object) {
  // No object is answered as null, for instance when there was no previous menu to hand back.
  if (!object) return nullptr;
  return Json::array(
      {webview.resources().add(std::make_shared<MenuResource>(object)), object->id()});
}

// Adds the kind as a third element, since a page that gets an item by position or id does not know
// what it will receive. Callers of menu_reference already know the kind.
Json item_reference(shell::Webview& webview, const Object& object) {
  if (!object) return nullptr;
  return Json::array({webview.resources().add(std::make_shared<MenuResource>(object)), object->id(),
                      to_string(object->kind())});
}

// "window": absent, null or empty names the caller's window.
Result<std::shared_ptr<shell::Window>> window_named(shell::App& app, shell::Webview& caller,
                                                    const std::optional<std::string>& label) {
  auto window = !label || label->empty() ? caller.window() : app.window(*label);
  // A window without a native side counts as not found, so callers may dereference native()
  // without a test of their own.
  if (!window || !window->native()) return fail("window not found");
  return window;
}

// The objects of item payloads, made in the caller's name. Handlers are collected rather than
// registered, so that a failure part-way registers none.
class Maker {
 public:
  Maker(shell::Menus& menus, shell::Webview& webview) : menus_(menus), webview_(webview) {}

  // Pairs of object id and handler. Whoever uses the Maker passes them to MenuChannels::add after
  // success; on failure they go away with the Maker.
  std::vector<std::pair<std::string, bridge::Channel>> channels;

  // Keeps the order of the payloads and stops at the first failure, letting go of the objects
  // gathered so far.
  Result<std::vector<Object>> items(std::vector<ItemPayload>& payloads) {
    std::vector<Object> out;
    out.reserve(payloads.size());
    for (auto& payload : payloads) {
      auto made = item(payload);
      if (!made) return Unexpected{std::move(made).error()};
      out.push_back(std::move(*made));
    }
    return out;
  }

  Result<Object> item(ItemPayload& payload) {
    using Shape = ItemPayload::Shape;
    switch (payload.shape) {
      case Shape::Reference:
        // No new object here: the page refers to one it already has, and that same object goes
        // into the menu.
        return lookup(webview_, payload.reference.rid, payload.reference.kind, kItems);
      case Shape::Predefined:
        return object(MenuKind::Predefined, payload);
      case Shape::Check:
        return object(MenuKind::Check, payload);
      case Shape::Icon:
        return object(MenuKind::Icon, payload);
      case Shape::Submenu:
        return object(MenuKind::Submenu, payload);
      case Shape::MenuItem:
        return object(MenuKind::MenuItem, payload);
      case Shape::Menu:
        return fail(std::string(kUnexpectedKind));
    }
    // Each case above returns, so this is reached only by a value outside the enumeration.
    return fail(std::string(kUnexpectedKind));
  }

  // Everything that can fail is read before the object is made.
  Result<Object> object(MenuKind kind, ItemPayload& payload) {
    std::optional<platform::Accelerator> accelerator;
    // An accelerator on a kind that cannot have one, such as a submenu, is ignored without an
    // error and is not even parsed.
    if (payload.accelerator && one_of(kind, kHasAccelerator)) {
      auto parsed = shell::parse_accelerator(*payload.accelerator);
      if (!parsed) return menu_error(parsed.error());
      accelerator = std::move(*parsed);
    }
    std::optional<platform::MenuIcon> shown_icon;
    // Likewise an icon on a plain menu item is passed over, and a bad one there does not fail the
    // creation.
    if (payload.icon && one_of(kind, kHasIcon)) {
      auto resolved = icon(*payload.icon);
      if (!resolved) return Unexpected{std::move(resolved).error()};
      shown_icon = std::move(*resolved);
    }
    std::optional<platform::AboutMetadata> about;
    // The icon travels beside the metadata because it may still be a resource id; it is resolved
    // here and then put in place. A native icon's name fails in image().
    if (kind == MenuKind::Predefined && payload.about) {
      about = payload.about->metadata;
      if (payload.about->icon) {
        auto image = this->image(*payload.about->icon);
        if (!image) return Unexpected{std::move(image).error()};
        about->icon = std::move(*image);
      }
    }
    std::vector<Object> children;
    if (kind == MenuKind::Menu || kind == MenuKind::Submenu) {
      // Recurses through item() back into object(), so a submenu's whole content exists before the
      // submenu does, and the children's handlers are collected ahead of its own.
      auto made = items(payload.items);
      if (!made) return Unexpected{std::move(made).error()};
      children = std::move(*made);
    }

    // An id given for a predefined item is dropped; create then gets none, as it does when a page
    // leaves the id out.
    Object object = menus_.create(kind, kind == MenuKind::Predefined ? std::nullopt : payload.id);
    object->text = payload.text.value_or("");
    object->enabled = payload.enabled.value_or(true);
    // Only a check item can start out checked; for other kinds the field of the payload has no
    // effect.
    object->checked = kind == MenuKind::Check && payload.checked.value_or(false);
    object->accelerator = std::move(accelerator);
    object->icon = std::move(shown_icon);
    if (kind == MenuKind::Predefined) {
      object->predefined = payload.predefined;
      object->about = std::move(about);
      // The label is derived from the action and the about data, so both must be set by now. What
      // counts is whether a text was given: an empty one is kept and does not bring the default
      // label back.
      if (!payload.text)
        object->text = platform::predefined_label(object->predefined, object->about);
    }
    if (!children.empty()) {
      // This can still fail after the object is made. The object is then let go of with its
      // children, and the error makes the command skip registering the handlers already collected.
      if (auto added = menus_.insert(*object, 0, std::move(children)); !added) {
        return menu_error(added.error());
      }
    }
    // Uses the id of the object and not that of the payload, which may be absent. Activations are
    // looked up by this id.
    if (payload.handler) channels.emplace_back(object->id(), *payload.handler);
    return object;
  }

  Result<platform::MenuIcon> icon(const IconValue& value) {
    // A string is the name of a native icon and is checked against the platform profile; the other
    // forms are pictures and go through image().
    if (const auto* name = std::get_if<std::string>(&value)) {
      if (auto usable = platform::os::check_native_icon(platform::os::current_profile(), *name);
          !usable) {
        return Unexpected{usable.error()};
      }
      return platform::MenuIcon(platform::NativeIcon{*name});
    }
    auto picture = image(value);
    if (!picture) return Unexpected{std::move(picture).error()};
    return platform::MenuIcon(std::move(*picture));
  }

  // An image resource of the caller's, or the pixels given; checked as icons are.
  Result<std::shared_ptr<const platform::Image>> image(const IconValue& value) {
    std::shared_ptr<const platform::Image> picture;
    if (const auto* rid = std::get_if<shell::ResourceId>(&value)) {
      auto resource = webview_.resources().get<ImageResource>(*rid);
      if (!resource) return Unexpected{resource.error()};
      // Shares the pixels of the resource, whereas pixels given inline are copied into a new image
      // below.
      picture = (*resource)->image();
    } else if (const auto* pixels = std::get_if<platform::Image>(&value)) {
      picture = std::make_shared<const platform::Image>(*pixels);
    } else {
      return fail("a native icon cannot serve as an image here");
    }
    // Needed for resources too, because the image plugin stores what it is given. A 2x2 image with
    // 12 bytes can sit in the table, but it fails here: 12 / 4 is 3 pixels, not 4.
    if (auto usable = check_icon(*picture); !usable) return Unexpected{usable.error()};
    return picture;
  }

 private:
  // Held by reference, so a Maker must not outlive the command that made it.
  shell::Menus& menus_;
  shell::Webview& webview_;
};

// State every command needs.
struct Call {
  // The two references are good only while the command is being served; the shared pointers below
  // can be kept longer.
  bridge::Invoke& invoke;
  shell::App& app;
  std::shared_ptr<shell::Menus> menus;
  std::shared_ptr<MenuChannels> channels;

  menu::ChannelReader channel_reader() const {
    // Captures the invocation itself and not this Call, so the reader stays usable for as long as
    // the invocation does.
    return [&invoke = invoke](const Json& value) { return invoke.channel_from(value); };
  }

  // Commands arrive on the main thread, which owns the menus, so the work is done at once: a
  // hop through the runtime would let calls the page made one after the other overtake each
  // other (two appends ending up in the wrong order).
  template <class Work>
  void answer(Work work) const {
    // The work has finished when this returns, which is why the commands may capture the
    // application by reference in it.
    invoke.resolver().respond(work());
  }
};

using bridge::Arg;
using bridge::CallerWebview;
using bridge::kRid;
const Arg<MenuKind> kKind{"kind", &menu::decode_kind};

void new_object(const Call& c) {
  auto args = c.invoke.take_args(kKind, Arg<std::optional<Json>>{"options"},
                                 Arg<std::optional<bridge::Channel>>{"handler"}, CallerWebview{});
  if (!args) return;
  auto& [kind, options, handler, webview] = *args;
  // Missing options are decoded as a JSON null. Decoding needs the invocation to turn channel
  // values into channels, so it happens before the work starts.
  auto payload = menu::decode_options(kind, options.value_or(Json()), c.channel_reader());
  if (!payload)
    return c.invoke.reject(c.invoke.invalid_args("options", payload.error().message).error);
  // The outermost handler comes as an argument of its own; placed in the payload, it is collected
  // by Maker like those of nested items.
  payload->handler = std::move(handler);
  c.answer([menus = c.menus, channels = c.channels, webview = webview, kind = kind,
            payload = std::move(*payload)]() mutable -> Result<Json> {
    Maker make(*menus, *webview);
    auto object = make.object(kind, payload);
    if (!object) return Unexpected{std::move(object).error()};
    // Has to come while `object` is still held: add also sweeps out channels whose id is no longer
    // in use, and would drop the new one if its object were gone.
    channels->add(std::move(make.channels), *menus);
    return menu_reference(*webview, *object);
  });
}

void create_default(const Call& c) {
  auto args = c.invoke.take_args(CallerWebview{});
  if (!args) return;
  const auto& package = c.app.package();
  shell::DefaultMenuInputs inputs{
      .package_name = package.name,
      .product_name = package.name,
      .version = package.version.to_string(),
      .authors = package.authors,
      .description = package.description,
      .icon = c.app.context().default_window_icon,
  };
  // The menu is built from the application's own data; the page supplies nothing but the table
  // that receives the reference.
  c.answer([menus = c.menus, webview = std::get<0>(*args), inputs]() -> Result<Json> {
    return menu_reference(*webview, shell::default_menu(*menus, inputs));
  });
}

// Where new items go: Start becomes position 0, End the largest position there is, and Position
// the number the page sends.
enum class Where { End, Start, Position };

void add_items(const Call& c, Where where) {
  auto common = c.invoke.take_args(kRid, kKind, Arg<Json>{"items"}, CallerWebview{});
  if (!common) return;
  auto& [rid, kind, items_json, webview] = *common;
  std::size_t position = 0;
  if (where == Where::Position) {
    auto at = c.invoke.take_args(Arg<std::uint64_t>{"position"});
    if (!at) return;
    // Clamped because std::size_t may be narrower than the page's number. With 32 bits, a plain
    // cast would turn 2^32 into 0 and put the items at the front instead of the end.
    position = std::size_t(
        std::min<std::uint64_t>(std::get<0>(*at), std::numeric_limits<std::size_t>::max()));
  } else if (where == Where::End) {
    // Relies on Menus::insert taking a position past the last item as the end.
    position = std::numeric_limits<std::size_t>::max();
  }
  auto payloads = menu::decode_items(items_json, c.channel_reader());
  if (!payloads)
    return c.invoke.reject(c.invoke.invalid_args("items", payloads.error().message).error);
  c.answer([menus = c.menus, channels = c.channels, webview = webview, rid = rid, kind = kind,
            position, payloads = std::move(*payloads)]() mutable -> Result<void> {
    // Looked up before anything is made, so a wrong rid or kind costs no objects.
    auto menu = lookup(*webview, rid, kind, kHoldsItems);
    if (!menu) return Unexpected{std::move(menu).error()};
    Maker make(*menus, *webview);
    auto items = make.items(payloads);
    if (!items) return Unexpected{std::move(items).error()};
    if (auto added = menus->insert(**menu, position, std::move(*items)); !added) {
      return menu_error(added.error());
    }
    // Comes after the insertion: if that fails, no handler is registered, and once it succeeds the
    // menu holds the items, so their ids are in use when add sweeps.
    channels->add(std::move(make.channels), *menus);
    return {};
  });
}

void remove(const Call& c) {
  auto args = c.invoke.take_args(
      kRid, kKind, Arg<menu::ItemReference>{"item", &menu::decode_reference}, CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, args = std::move(*args)]() -> Result<void> {
    const auto& [rid, kind, reference, webview] = args;
    auto menu = lookup(*webview, rid, kind, kHoldsItems);
    if (!menu) return Unexpected{std::move(menu).error()};
    auto item = lookup(*webview, reference.rid, reference.kind, kItems);
    if (!item) return Unexpected{std::move(item).error()};
    // Takes the item out of the menu only. Its entry in the resource table stays, so the page can
    // insert the same object again.
    if (auto removed = menus->remove(**menu, **item); !removed) return menu_error(removed.error());
    return {};
  });
}

void remove_at(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, Arg<std::uint64_t>{"position"}, CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, args = std::move(*args)]() -> Result<Json> {
    const auto& [rid, kind, position, webview] = args;
    auto menu = lookup(*webview, rid, kind, kHoldsItems);
    if (!menu) return Unexpected{std::move(menu).error()};
    // The same clamp as in add_items: a huge position must not wrap round to a small index and
    // remove the wrong item.
    const std::size_t index =
        std::size_t(std::min<std::uint64_t>(position, std::numeric_limits<std::size_t>::max()));
    auto removed = menus->remove_at(**menu, index);
    if (!removed) return menu_error(removed.error());
    // The removed item goes back to the page under a new resource id, so it can be placed
    // elsewhere.
    return item_reference(*webview, *removed);
  });
}

void items(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, CallerWebview{});
  if (!args) return;
  c.answer([args = std::move(*args)]() -> Result<Json> {
    const auto& [rid, kind, webview] = args;
    auto menu = lookup(*webview, rid, kind, kHoldsItems);
    if (!menu) return Unexpected{std::move(menu).error()};
    Json out = Json::array();
    // Each call makes new table entries: asking twice for a menu of three items leaves six, all of
    // them referring to the same three objects.
    for (const auto& item : (*menu)->items()) out.push_back(item_reference(*webview, item));
    return out;
  });
}

void get(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, Arg<std::string>{"id"}, CallerWebview{});
  if (!args) return;
  c.answer([args = std::move(*args)]() -> Result<Json> {
    const auto& [rid, kind, id, webview] = args;
    auto menu = lookup(*webview, rid, kind, kHoldsItems);
    if (!menu) return Unexpected{std::move(menu).error()};
    // When there is no item with that id, a null from find is answered as JSON null and not as an
    // error.
    return item_reference(*webview, shell::Menus::find(**menu, id));
  });
}

void popup(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, Arg<std::optional<std::string>>{"window"},
                                 Arg<std::optional<menu::Position>>{"at", &menu::decode_position},
                                 CallerWebview{});
  if (!args) return;
  c.answer([&app = c.app, menus = c.menus, args = std::move(*args)]() -> Result<void> {
    const auto& [rid, kind, label, at, webview] = args;
    auto menu = lookup(*webview, rid, kind, kHoldsItems);
    if (!menu) return Unexpected{std::move(menu).error()};
    auto window = window_named(app, *webview, label);
    if (!window) return Unexpected{std::move(window).error()};
    // Cannot be null, since window_named refuses a window without a native side.
    platform::Window& native = *(*window)->native();
    std::optional<platform::PhysicalPosition> where;
    if (at) {
      // Logical coordinates are scaled by the window that shows the menu; physical ones are taken
      // as they are. At a scale of 1.5, a logical 100.5 gives 150.75 and rounds to 151.
      const double scale = at->logical ? native.scale_factor() : 1.0;
      auto pixel = [scale](double v) {
        // The limits of 2^30 either way keep the rounded value within std::int32_t, so the cast
        // cannot change it.
        return std::int32_t(std::clamp(std::lround(v * scale), -(1L << 30), 1L << 30));
      };
      where = platform::PhysicalPosition{pixel(at->x), pixel(at->y)};
    }
    // Without a position `where` stays empty, and the placement is left to Menus::popup.
    if (auto shown = menus->popup(**menu, native, where); !shown) return menu_error(shown.error());
    return {};
  });
}

void set_as_app_menu(const Call& c) {
  auto args = c.invoke.take_args(kRid, CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, args = std::move(*args)]() -> Result<Json> {
    const auto& [rid, webview] = args;
    // The page sends no kind here, because nothing but a Menu can take this role; a submenu's rid
    // is refused.
    auto menu = lookup(*webview, rid, MenuKind::Menu);
    if (!menu) return Unexpected{std::move(menu).error()};
    auto previous = menus->set_app_menu(*menu);
    if (!previous) return menu_error(previous.error());
    // Hands back the menu that was replaced, so the page can restore it later, or null if there
    // was none.
    return menu_reference(*webview, *previous);
  });
}

void set_as_window_menu(const Call& c) {
  auto args = c.invoke.take_args(kRid, Arg<std::optional<std::string>>{"window"}, CallerWebview{});
  if (!args) return;
  c.answer([&app = c.app, menus = c.menus, args = std::move(*args)]() -> Result<Json> {
    const auto& [rid, label, webview] = args;
    auto menu = lookup(*webview, rid, MenuKind::Menu);
    if (!menu) return Unexpected{std::move(menu).error()};
    auto window = window_named(app, *webview, label);
    if (!window) return Unexpected{std::move(window).error()};
    // The window is found before the menu is set, so an unknown label leaves the current menu in
    // place.
    auto previous = menus->set_window_menu(*window, *menu);
    if (!previous) return menu_error(previous.error());
    return menu_reference(*webview, *previous);
  });
}

void text(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, CallerWebview{});
  if (!args) return;
  c.answer([args = std::move(*args)]() -> Result<std::string> {
    const auto& [rid, kind, webview] = args;
    auto item = lookup(*webview, rid, kind, kHasText);
    if (!item) return Unexpected{std::move(item).error()};
    // Read from the menu object, which holds the state that set_text and the other setters write.
    return (*item)->text;
  });
}

void set_text(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, Arg<std::string>{"text"}, CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, args = std::move(*args)]() -> Result<void> {
    const auto& [rid, kind, text, webview] = args;
    auto item = lookup(*webview, rid, kind, kHasText);
    if (!item) return Unexpected{std::move(item).error()};
    (*item)->text = text;
    // The new text must be stored before this call, which is given the object alone and takes the
    // value from it. The other setters follow the same order.
    return menus->changed(**item);
  });
}

void is_enabled(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, CallerWebview{});
  if (!args) return;
  c.answer([args = std::move(*args)]() -> Result<bool> {
    const auto& [rid, kind, webview] = args;
    // A predefined item is refused here and not reported as enabled.
    auto item = lookup(*webview, rid, kind, kCanBeDisabled);
    if (!item) return Unexpected{std::move(item).error()};
    return (*item)->enabled;
  });
}

void set_enabled(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, Arg<bool>{"enabled"}, CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, args = std::move(*args)]() -> Result<void> {
    const auto& [rid, kind, enabled, webview] = args;
    auto item = lookup(*webview, rid, kind, kCanBeDisabled);
    if (!item) return Unexpected{std::move(item).error()};
    (*item)->enabled = enabled;
    return menus->changed(**item);
  });
}

void set_accelerator(const Call& c) {
  auto args = c.invoke.take_args(kRid, kKind, Arg<std::optional<std::string>>{"accelerator"},
                                 CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, args = std::move(*args)]() -> Result<void> {
    const auto& [rid, kind, text, webview] = args;
    auto item = lookup(*webview, rid, kind, kHasAccelerator);
    if (!item) return Unexpected{std::move(item).error()};
    std::optional<platform::Accelerator> accelerator;
    // An absent accelerator removes the present one. A text that does not parse returns before the
    // assignment below, so the item keeps its old accelerator.
    if (text) {
      auto parsed = shell::parse_accelerator(*text);
      if (!parsed) return menu_error(parsed.error());
      accelerator = std::move(*parsed);
    }
    (*item)->accelerator = std::move(accelerator);
    return menus->changed(**item);
  });
}

// Takes no kind, since only check items have this state.
void is_checked(const Call& c) {
  auto args = c.invoke.take_args(kRid, CallerWebview{});
  if (!args) return;
  c.answer([args = std::move(*args)]() -> Result<bool> {
    const auto& [rid, webview] = args;
    auto item = lookup(*webview, rid, MenuKind::Check);
    if (!item) return Unexpected{std::move(item).error()};
    return (*item)->checked;
  });
}

// Sets the state outright, unlike an activation by the user, which flips it in on_event.
void set_checked(const Call& c) {
  auto args = c.invoke.take_args(kRid, Arg<bool>{"checked"}, CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, args = std::move(*args)]() -> Result<void> {
    const auto& [rid, checked, webview] = args;
    auto item = lookup(*webview, rid, MenuKind::Check);
    if (!item) return Unexpected{std::move(item).error()};
    (*item)->checked = checked;
    return menus->changed(**item);
  });
}

void set_icon(const Call& c) {
  auto args = c.invoke.take_args(
      kRid, kKind, Arg<std::optional<IconValue>>{"icon", &menu::decode_icon}, CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, args = std::move(*args)]() -> Result<void> {
    const auto& [rid, kind, icon, webview] = args;
    auto item = lookup(*webview, rid, kind, kHasIcon);
    if (!item) return Unexpected{std::move(item).error()};
    // Left empty when the page sends no icon, which clears the one shown. An icon that fails its
    // checks returns before the assignment, so the old one stays.
    std::optional<platform::MenuIcon> shown;
    if (icon) {
      // Used only to resolve the icon; no objects are made, so there are no handlers to register.
      Maker make(*menus, *webview);
      auto resolved = make.icon(*icon);
      if (!resolved) return Unexpected{std::move(resolved).error()};
      shown = std::move(*resolved);
    }
    (*item)->icon = std::move(shown);
    return menus->changed(**item);
  });
}

// The macOS application's Window and Help menus: recorded here, shown nowhere else.
void register_submenu(const Call& c, bool help) {
  auto args = c.invoke.take_args(kRid, CallerWebview{});
  if (!args) return;
  c.answer([menus = c.menus, help, args = std::move(*args)]() -> Result<void> {
    const auto& [rid, webview] = args;
    // Only a submenu can take either role, so the page sends no kind.
    auto submenu = lookup(*webview, rid, MenuKind::Submenu);
    if (!submenu) return Unexpected{std::move(submenu).error()};
    if (help) {
      menus->set_help_menu(*submenu);
    } else {
      menus->set_windows_menu(*submenu);
    }
    return {};
  });
}

// The names are those a page calls. The lambdas merely fix the second argument, by which commands
// that differ in one detail share a function.
constexpr bridge::Command<Call> kCommands[] = {
    {"new", &new_object},
    {"create_default", &create_default},
    {"append", [](const Call& c) { add_items(c, Where::End); }},
    {"prepend", [](const Call& c) { add_items(c, Where::Start); }},
    {"insert", [](const Call& c) { add_items(c, Where::Position); }},
    {"remove", &remove},
    {"remove_at", &remove_at},
    {"items", &items},
    {"get", &get},
    {"popup", &popup},
    {"set_as_app_menu", &set_as_app_menu},
    {"set_as_window_menu", &set_as_window_menu},
    {"text", &text},
    {"set_text", &set_text},
    {"is_enabled", &is_enabled},
    {"set_enabled", &set_enabled},
    {"set_accelerator", &set_accelerator},
    {"is_checked", &is_checked},
    {"set_checked", &set_checked},
    {"set_icon", &set_icon},
    {"set_as_windows_menu_for_nsapp", [](const Call& c) { register_submenu(c, false); }},
    {"set_as_help_menu_for_nsapp", [](const Call& c) { register_submenu(c, true); }},
};
// A name entered twice fails the build, where a lookup by name could serve only one of the two.
static_assert(bridge::names_are_unique(kCommands));

}  // namespace

void MenuChannels::add(std::vector<std::pair<std::string, bridge::Channel>> channels,
                       const shell::Menus& menus) {
  std::vector<bridge::Channel> dropped;  // let go of after the lock: dropping one may send
  // Must stay declared below `dropped`: locals are destroyed in reverse order, so the mutex is
  // released before the channels gathered there are let go of.
  std::lock_guard lock(mutex_);
  for (auto& entry : channels)
    channels_.insert_or_assign(std::move(entry.first), std::move(entry.second));
  // Channels of items that no longer exist are cleared out whenever new ones are added, so one may
  // linger until then. The new entries are swept as well, which is why their objects must be
  // alive.
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (menus.id_in_use(it->first)) {
      ++it;
    } else {
      dropped.push_back(std::move(it->second));
      // erase returns the next entry, so the loop steps forward by itself only in the other
      // branch.
      it = channels_.erase(it);
    }
  }
}

// Returns a copy, so the caller sends on the channel after the lock has been released.
std::optional<bridge::Channel> MenuChannels::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = channels_.find(std::string(id));
  if (found == channels_.end()) return std::nullopt;
  return found->second;
}

std::size_t MenuChannels::size() const {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

void MenuPlugin::on_event(shell::App& app, const shell::RunEvent& event) {
  if (const auto* activated = std::get_if<shell::run_event::Menu>(&event)) {
    auto menus = app.state().get<shell::Menus>();
    // Guards against an application without menus and against a handle that no longer has an
    // object; in both cases no state is flipped.
    if (auto object = menus ? menus->by_handle(activated->handle) : nullptr;
        object && object->kind() == MenuKind::Check) {
      // The toolkit has shown the new state where the click happened; the other places it is
      // shown follow once the activation is over.
      object->checked = !object->checked;
      // The posted work holds both pointers, so the menus and the item live until it has run.
      app.post([menus, object] { (void)menus->changed(*object); });
    }
    // Sent after the flip, so a page that asks for the checked state on receiving the id gets the
    // new one. An item without a handler sends nothing.
    if (auto channel = channels_->find(activated->id)) (void)channel->send(Json(activated->id));
  } else if (const auto* window = std::get_if<shell::run_event::Window>(&event)) {
    if (std::holds_alternative<platform::WindowEvent::Destroyed>(window->event)) {
      // Tells the menus that the window with this label is gone.
      if (auto menus = app.state().get<shell::Menus>()) menus->forget_window(window->label);
    }
  }
}

bool MenuPlugin::on_command(bridge::Invoke& invoke) {
  const auto* command = bridge::find_command(kCommands, invoke.command());
  // False means the name is not in the table. From here on the answer is true, even for a
  // rejection, because the command has been dealt with.
  if (!command) return false;
  shell::App& app = invoke.app();
  auto menus = app.state().get<shell::Menus>();
  if (!menus) {
    invoke.reject(Json("the application has no menus"));
    return true;
  }
  // The Call is a temporary that lives until serve returns, which suffices because the commands do
  // their work before returning.
  command->serve(Call{invoke, app, std::move(menus), channels_});
  return true;
}

}  // namespace halverd::services
