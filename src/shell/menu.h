#pragma once

// Menus as objects: menu bars and context menus ("Menu"), their items and submenus. Pages build
// and change them through resource ids; the application menu is one of them from start-up on.
// One object may sit in several menus and behind several resource ids; it lives as long as any
// of them holds it.
//
// Threads: objects are created, read and changed on the main thread only. Menus, the
// application's record of its menus, keeps what is shown up to date: a change to an object
// inside a shown menu rebuilds that menu in the toolkit before the change is reported done.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.h"
#include "support/result.h"

namespace halverd::shell {

class Window;

enum class MenuKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };
std::string_view to_string(MenuKind kind);
std::optional<MenuKind> menu_kind_from(std::string_view name);

// A menu the toolkit shows holds at most this many entries, counting every place an object
// appears in it and its submenus, and nests submenus at most this deep: pages may share one
// submenu between many others, and the toolkit builds each appearance anew.
inline constexpr std::size_t kMaxShownMenuEntries = 4096;
inline constexpr std::size_t kMaxMenuDepth = 16;

// The reserved ids of the application menu's Window and Help submenus.
inline constexpr std::string_view kWindowMenuId = "__cairn_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__cairn_help_menu__";

inline constexpr std::string_view kNotAChild =
    "This menu item is not a child of this `Menu` or `Submenu`";

class MenuObject {
 public:
  ~MenuObject();
  MenuObject(const MenuObject&) = delete;
  MenuObject& operator=(const MenuObject&) = delete;

  MenuKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  // Unique for the life of the process; the toolkit hands it back when the item is activated.
  std::uint64_t handle() const { return handle_; }
  // Menus and submenus hold items; Menus changes them (it checks and shows each change).
  bool holds_items() const { return kind_ == MenuKind::Menu || kind_ == MenuKind::Submenu; }
  const std::vector<std::shared_ptr<MenuObject>>& items() const { return items_; }

  // Properties, as the kind uses them. After changing one, call Menus::changed.
  std::string text;  // a Predefined item's empty text: the native label
  bool enabled = true;
  bool checked = false;                              // Check
  std::optional<platform::Accelerator> accelerator;  // MenuItem, Check, Icon, Predefined
  std::optional<platform::MenuIcon> icon;            // Icon, Submenu
  platform::PredefinedItem predefined = platform::PredefinedItem::Separator;
  std::optional<platform::AboutMetadata> about;  // Predefined About

 private:
  friend class Menus;
  struct Registry;
  MenuObject(MenuKind kind, std::string id, std::uint64_t handle,
             std::shared_ptr<Registry> registry);

  const MenuKind kind_;
  const std::string id_;
  const std::uint64_t handle_;
  const std::shared_ptr<Registry> registry_;
  std::vector<std::shared_ptr<MenuObject>> items_;
};

class Menus {
 public:
  // `toolkit` shows the installed menus; null for menus that are never shown (tests).
  explicit Menus(platform::Toolkit* toolkit);

  // A new object. Without an id (or with an empty one) it gets a number no live object has as
  // its id. A page may give several objects the same id.
  std::shared_ptr<MenuObject> create(MenuKind kind, std::optional<std::string> id = std::nullopt);
  // The live object behind a handle, or null.
  std::shared_ptr<MenuObject> by_handle(std::uint64_t handle) const;
  // Whether a live object has the id.
  bool id_in_use(std::string_view id) const;

  // ---- the items of a menu or submenu
  // Inserts at the position (past the end: at the end). Refused, changing nothing, when an item
  // is a Menu, would put a submenu inside itself, or would make a shown menu too large.
  Result<void> insert(MenuObject& menu, std::size_t position,
                      std::vector<std::shared_ptr<MenuObject>> items);
  // Removes the item's first appearance; kNotAChild when it has none.
  Result<void> remove(MenuObject& menu, const MenuObject& item);
  // The removed item, or null when there is none at the position.
  Result<std::shared_ptr<MenuObject>> remove_at(MenuObject& menu, std::size_t position);
  // The first item with the id, looking into submenus depth first; null when none has it.
  static std::shared_ptr<MenuObject> find(const MenuObject& menu, std::string_view id);

  // Shows a change of the object's properties wherever it is shown.
  Result<void> changed(const MenuObject& object);

  // ---- where menus are shown
  std::shared_ptr<MenuObject> app_menu() const { return app_menu_; }
  // Installs a Menu as the menu bar of every window without one of its own (null: no menu
  // bar); returns the one it replaces.
  Result<std::shared_ptr<MenuObject>> set_app_menu(std::shared_ptr<MenuObject> menu);
  // Gives one window a menu bar of its own; returns the one it had (null when it showed the
  // application menu).
  Result<std::shared_ptr<MenuObject>> set_window_menu(const std::shared_ptr<Window>& window,
                                                      std::shared_ptr<MenuObject> menu);
  std::shared_ptr<MenuObject> window_menu(std::string_view label) const;
  // The window has gone; its menu is no longer shown.
  void forget_window(std::string_view label);
  // Shows the items of a Menu or Submenu as a context menu.
  Result<void> popup(const MenuObject& menu, platform::Window& window,
                     std::optional<platform::PhysicalPosition> at);

  // The application's Window and Help submenus. macOS fills them; elsewhere they are only
  // recorded. Installing an application menu records its submenus with the reserved ids.
  void set_windows_menu(std::shared_ptr<MenuObject> submenu) { windows_menu_ = std::move(submenu); }
  void set_help_menu(std::shared_ptr<MenuObject> submenu) { help_menu_ = std::move(submenu); }
  const std::shared_ptr<MenuObject>& windows_menu() const { return windows_menu_; }
  const std::shared_ptr<MenuObject>& help_menu() const { return help_menu_; }

 private:
  struct WindowMenu {
    std::weak_ptr<Window> window;
    std::shared_ptr<MenuObject> menu;
  };

  // Rebuilds every shown menu that holds the object (or is it).
  Result<void> show_changes(const MenuObject& object);
  Result<void> show_app_menu();
  Result<void> show_window_menu(const WindowMenu& shown);

  platform::Toolkit* toolkit_;
  std::shared_ptr<MenuObject::Registry> registry_;
  std::shared_ptr<MenuObject> app_menu_;
  std::map<std::string, WindowMenu, std::less<>> window_menus_;
  std::shared_ptr<MenuObject> windows_menu_;
  std::shared_ptr<MenuObject> help_menu_;
};

// A stored label may mark one character as its mnemonic with an "&" before it
// ("C&lose Window"); "&&" stands for an ampersand. What is shown is the label without the markers.
std::string strip_mnemonic(std::string_view label);
// Where in strip_mnemonic(label) the marked character begins: the first marked letter or digit.
std::optional<std::size_t> mnemonic_position(std::string_view label);

// What the toolkit shows for the items of a Menu or Submenu; fails when they are too many or
// nest too deep.
Result<std::vector<platform::MenuEntry>> menu_entries(const MenuObject& menu);

}  // namespace halverd::shell
