/*
 * Builds the menu bar an application gets when it supplies none of its own. Maker wraps the Menus
 * record: each item and submenu is created through it, filled in, and then inserted into its
 * parent. default_menu assembles the tree from the inside out and returns the root without
 * installing it, which is left to the caller.
 */
#include "shell/default_menu.h"

#include <fmt/format.h>

#include <initializer_list>

#include "shell/accelerator.h"

namespace halverd::shell {
namespace {

using platform::PredefinedItem;
using Item = std::shared_ptr<MenuObject>;

// Strips plain spaces only, so tabs and newlines stay. Text made up of spaces comes back empty.
std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// Keeps a reference to the Menus record, which therefore has to outlive it; here it is a local of
// default_menu.
class Maker {
 public:
  explicit Maker(Menus& menus) : menus_(menus) {}

  // `accelerator` is one of the fixed texts below, which parse.
  Item predefined(PredefinedItem kind, std::string_view label = {},
                  std::string_view accelerator = {}) {
    // A new object on every call, which is why Close Window can stand under both File and Window
    // as two separate items.
    Item item = menus_.create(MenuKind::Predefined);
    item->predefined = kind;
    item->text = std::string(label);
    if (!accelerator.empty()) {
      if (auto parsed = parse_accelerator(accelerator)) item->accelerator = std::move(*parsed);
    }
    return item;
  }

  Item separator() { return predefined(PredefinedItem::Separator); }

  // Without an id the submenu is created with nullopt; only Window and Help below pass a fixed
  // one.
  Item submenu(std::string text, std::initializer_list<Item> items,
               std::optional<std::string> id = std::nullopt) {
    Item submenu = menus_.create(MenuKind::Submenu, std::move(id));
    submenu->text = std::move(text);
    (void)menus_.insert(*submenu, 0, items);
    return submenu;
  }

 private:
  Menus& menus_;
};

}  // namespace

// The trimmed product name goes into the item labels, while the first submenu's title is the
// package name exactly as given. A product name of " Foo " yields "About Foo", "Hide Foo" and
// "Quit Foo".
std::shared_ptr<MenuObject> default_menu(Menus& menus, const DefaultMenuInputs& in) {
  const std::string app = trimmed(in.product_name);
  Maker make(menus);

  Item about = make.predefined(PredefinedItem::About, fmt::format("About {}", app));
  // The authors text becomes a single list entry and is not split: "A, B" stays one author.
  about->about = platform::AboutMetadata{
      .name = app,
      .version = in.version,
      .authors = {in.authors},
      .comments = in.description,
      .icon = in.icon,
  };

  // The submenus are arguments of the insert call, so each one is complete with its items before
  // it is attached to this root.
  Item menu = menus.create(MenuKind::Menu);
  (void)menus.insert(
      *menu, 0,
      {
          make.submenu(
              in.package_name,
              {
                  about,
                  make.separator(),
                  make.predefined(PredefinedItem::Services, "Services"),
                  make.separator(),
                  make.predefined(PredefinedItem::Hide, fmt::format("Hide {}", app), "CmdOrCtrl+H"),
                  make.predefined(PredefinedItem::HideOthers, "Hide Others", "CmdOrCtrl+Alt+H"),
                  make.separator(),
                  make.predefined(PredefinedItem::Quit, fmt::format("Quit {}", app), "CmdOrCtrl+Q"),
              }),
          make.submenu("File", {make.predefined(PredefinedItem::CloseWindow, "C&lose Window",
                                                "CmdOrCtrl+W")}),
          make.submenu("Edit",
                       {
                           make.predefined(PredefinedItem::Undo, "Undo", "CmdOrCtrl+Z"),
                           make.predefined(PredefinedItem::Redo, "Redo", "CmdOrCtrl+Shift+Z"),
                           make.separator(),
                           make.predefined(PredefinedItem::Cut, "Cu&t", "CmdOrCtrl+X"),
                           make.predefined(PredefinedItem::Copy, "&Copy", "CmdOrCtrl+C"),
                           make.predefined(PredefinedItem::Paste, "&Paste", "CmdOrCtrl+V"),
                           make.predefined(PredefinedItem::SelectAll, "Select &All", "CmdOrCtrl+A"),
                       }),
          make.submenu("View", {make.predefined(PredefinedItem::Fullscreen, "Toggle Full Screen",
                                                "CmdOrCtrl+Ctrl+F")}),
          make.submenu(
              "Window",
              {
                  make.predefined(PredefinedItem::Minimize, "&Minimize", "CmdOrCtrl+M"),
                  make.predefined(PredefinedItem::Maximize, "Zoom"),
                  make.separator(),
                  make.predefined(PredefinedItem::CloseWindow, "C&lose Window", "CmdOrCtrl+W"),
              },
              std::string(kWindowMenuId)),
          make.submenu("Help", {}, std::string(kHelpMenuId)),
      });
  return menu;
}

}  // namespace halverd::shell
