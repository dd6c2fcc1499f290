#include "shell/default_menu.h"

#include <fmt/format.h>

namespace halverd::shell {
namespace {

using platform::MenuEntry;
using platform::PredefinedItem;

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

MenuEntry predefined(PredefinedItem item, std::string_view label = {},
                     std::optional<std::string> accelerator = std::nullopt) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Predefined;
  entry.predefined = item;
  entry.text = strip_mnemonic(label);
  entry.accelerator = std::move(accelerator);
  return entry;
}

MenuEntry separator() { return predefined(PredefinedItem::Separator); }

MenuEntry submenu(std::string text, std::vector<MenuEntry> children, std::string id = {}) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Submenu;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.children = std::move(children);
  return entry;
}

}  // namespace

std::string strip_mnemonic(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&') {
      // "&&" stands for an ampersand; a lone "&" marks the next letter and is not shown.
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += label[i];
  }
  return out;
}

std::vector<MenuEntry> default_menu(const DefaultMenuInputs& in) {
  const std::string app = trimmed(in.product_name);

  MenuEntry about = predefined(PredefinedItem::About, fmt::format("About {}", app));
  about.about = platform::AboutMetadata{
      .name = app,
      .version = in.version,
      .comments = in.description,
      .copyright = std::nullopt,
      .website = std::nullopt,
      .authors = {in.authors},
  };

  return {
      submenu(in.package_name,
              {
                  about,
                  separator(),
                  predefined(PredefinedItem::Services, "Services"),
                  separator(),
                  predefined(PredefinedItem::Hide, fmt::format("Hide {}", app), "CmdOrCtrl+H"),
                  predefined(PredefinedItem::HideOthers, "Hide Others", "CmdOrCtrl+Alt+H"),
                  separator(),
                  predefined(PredefinedItem::Quit, fmt::format("Quit {}", app), "CmdOrCtrl+Q"),
              }),
      submenu("File", {predefined(PredefinedItem::CloseWindow, "C&lose Window", "CmdOrCtrl+W")}),
      submenu("Edit",
              {
                  predefined(PredefinedItem::Undo, "Undo", "CmdOrCtrl+Z"),
                  predefined(PredefinedItem::Redo, "Redo", "CmdOrCtrl+Shift+Z"),
                  separator(),
                  predefined(PredefinedItem::Cut, "Cu&t", "CmdOrCtrl+X"),
                  predefined(PredefinedItem::Copy, "&Copy", "CmdOrCtrl+C"),
                  predefined(PredefinedItem::Paste, "&Paste", "CmdOrCtrl+V"),
                  predefined(PredefinedItem::SelectAll, "Select &All", "CmdOrCtrl+A"),
              }),
      submenu("View", {predefined(PredefinedItem::Fullscreen, "Toggle Full Screen",
                                  "CmdOrCtrl+Ctrl+F")}),
      submenu("Window",
              {
                  predefined(PredefinedItem::Minimize, "&Minimize", "CmdOrCtrl+M"),
                  predefined(PredefinedItem::Maximize, "Zoom"),
                  separator(),
                  predefined(PredefinedItem::CloseWindow, "C&lose Window", "CmdOrCtrl+W"),
              },
              std::string(kWindowMenuId)),
      submenu("Help", {}, std::string(kHelpMenuId)),
  };
}

}  // namespace halverd::shell
