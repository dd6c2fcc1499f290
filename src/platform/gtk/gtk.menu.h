#pragma once

// Native GTK menus built from MenuEntry data.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.h"

namespace halverd::platform::gtk {

// Where the items of one built menu send their activations.
struct MenuActions {
  // A predefined item was chosen (the entry carries the kind and the About metadata).
  std::function<void(const MenuEntry&)> predefined;
  // An Item or Check entry was chosen.
  std::function<void(const std::string& id)> activated;
};

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl+Shift+Z" and the like. On this platform Command means Control. Nothing for text
// that names no key or an unknown modifier.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The key equivalent a predefined item has when its entry gives none.
std::optional<std::string> default_accelerator(PredefinedItem item);

// Predefined items with no meaning here (Services, Hide Others, Show All) are left out.
bool shown_on_this_platform(PredefinedItem item);

GtkWidget* build_menu_bar(const std::vector<MenuEntry>& submenus, GtkAccelGroup* accelerators,
                          std::shared_ptr<MenuActions> actions);
GtkWidget* build_menu(const std::vector<MenuEntry>& items, GtkAccelGroup* accelerators,
                      std::shared_ptr<MenuActions> actions);

}  // namespace halverd::platform::gtk
