#pragma once

// Native GTK menus built from MenuEntry data: menu bars, context menus, their accelerators,
// icons and the actions of predefined items.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gtk.core.h"
#include "platform/toolkit.h"

namespace halverd::platform::gtk {

// Where the items of one built menu send their activations.
struct MenuActions {
  // A predefined item was chosen (the entry carries the kind and the About metadata).
  std::function<void(const MenuEntry&)> predefined;
  // An Item or Check entry was chosen.
  std::function<void(const std::string& id, std::uint64_t handle)> activated;
};

// What the items of a menu shown in a window do: predefined items act on that window (or on the
// whole application), the others raise MenuActivated.
std::shared_ptr<MenuActions> window_menu_actions(const std::shared_ptr<Core>& core,
                                                 WindowId window);

struct KeyBinding {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  bool operator==(const KeyBinding&) const = default;
};

// The GTK key and modifiers of an accelerator. The command key is Control here, as in the
// default menu's key equivalents. Nothing for a key GTK does not accept in an accelerator.
std::optional<KeyBinding> key_binding(const Accelerator& accelerator);

// The key equivalent a predefined item has when its entry gives none.
std::optional<Accelerator> default_accelerator(PredefinedItem item);

// The key equivalent a predefined item gets here: its entry's, else the default one; full screen
// is always F11.
std::optional<Accelerator> predefined_accelerator(const MenuEntry& entry);

// The keys of the Close Window and Quit items among `entries` and their submenus: these stay the
// shell's, every other key goes to the page first.
std::vector<KeyBinding> reserved_key_bindings(const std::vector<MenuEntry>& entries);

// Whether a key press is the binding's key with exactly its modifiers.
bool matches(const KeyBinding& binding, const GdkEventKey& event);

// An entry's text as a GTK label with a mnemonic: underscores doubled, one before the marked
// character. A menu-bar title without a marked character takes its first letter or digit, as
// GTK applications' menu bars have one for every title.
std::string mnemonic_label(const MenuEntry& entry, bool on_menu_bar);

// Predefined items with no meaning here (Services, Hide Others, Show All) are left out.
bool shown_on_this_platform(PredefinedItem item);

// The icon-theme name GTK shows for a native icon: its freedesktop name, or that name's
// symbolic variant when the theme has only that.
std::optional<std::string> icon_theme_name(const NativeIcon& icon);

GtkWidget* build_menu_bar(const std::vector<MenuEntry>& submenus, GtkAccelGroup* accelerators,
                          const std::shared_ptr<MenuActions>& actions);
GtkWidget* build_menu(const std::vector<MenuEntry>& items, GtkAccelGroup* accelerators,
                      const std::shared_ptr<MenuActions>& actions);

// The About dialog of a predefined About item.
void show_about(GtkWindow* parent, const AboutMetadata* about);

// The page chose the About texts, and the dialog turns the website and any address in the
// authors, credits or license into links that open outside the application: only web and mail
// links may open.
bool about_link_allowed(std::string_view uri);

}  // namespace halverd::platform::gtk
