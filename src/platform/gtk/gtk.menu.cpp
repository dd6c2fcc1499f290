/*
 * Turns MenuEntry trees into GTK widgets and carries their activations back to the core.
 * build_menu_bar and build_menu append what build_item makes of an entry, and build_item calls
 * build_menu again for a submenu. An item that can be chosen owns an ItemData, through which
 * on_item_activate reaches the callbacks that window_menu_actions made. Those either emit
 * MenuActivated or find the window again and call run_predefined on it. Accelerators pass through
 * key_binding, both for the shortcuts on items and for the keys reserved_key_bindings collects.
 */
#include "platform/gtk/gtk.menu.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk.image.h"
#include "platform/gtk/gtk.window.h"
#include "platform/gtk/wkg.webview.h"
#include "platform/menu_labels.h"
#include "platform/os/native_icons.h"
#include "support/ascii.h"

namespace halverd::platform::gtk {

namespace {

// Menu icons are drawn at the size of GTK_ICON_SIZE_MENU.
constexpr int kIconSize = 16;

// Letters, digits, keypad digits and function keys are computed from the first keyval of their
// run; other names come from the table. "KeyC" gives GDK_KEY_a + 2, which is GDK_KEY_c: letters
// use the lower-case keyval, the form GTK keeps accelerators in. Names are compared exactly, case
// included, and an unknown one gives nullopt.
std::optional<guint> keyval_of(std::string_view key) {
  if (key.size() == 4 && key.starts_with("Key") && support::ascii::is_upper(key[3])) {
    return GDK_KEY_a + guint(key[3] - 'A');
  }
  if (key.size() == 6 && key.starts_with("Digit") && support::ascii::is_digits(key.substr(5))) {
    return GDK_KEY_0 + guint(key[5] - '0');
  }
  if (key.size() == 7 && key.starts_with("Numpad") && support::ascii::is_digits(key.substr(6))) {
    return GDK_KEY_KP_0 + guint(key[6] - '0');
  }
  // The length and digit checks keep std::stoi to one or two digits, so it cannot throw. "F24"
  // gives GDK_KEY_F1 + 23, while "F0" and "F25" fall through to the table, match nothing there and
  // end as nullopt.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
      support::ascii::is_digits(key.substr(1))) {
    const int number = std::stoi(std::string(key.substr(1)));
    if (number >= 1 && number <= 24) return GDK_KEY_F1 + guint(number - 1);
  }
  static constexpr std::pair<std::string_view, guint> kNamed[] = {
      {"Backquote", GDK_KEY_grave},
      {"Minus", GDK_KEY_minus},
      {"Equal", GDK_KEY_equal},
      {"BracketLeft", GDK_KEY_bracketleft},
      {"BracketRight", GDK_KEY_bracketright},
      {"Backslash", GDK_KEY_backslash},
      {"Semicolon", GDK_KEY_semicolon},
      {"Quote", GDK_KEY_apostrophe},
      {"Comma", GDK_KEY_comma},
      {"Period", GDK_KEY_period},
      {"Slash", GDK_KEY_slash},
      {"Plus", GDK_KEY_plus},
      {"Space", GDK_KEY_space},
      {"Tab", GDK_KEY_Tab},
      {"Enter", GDK_KEY_Return},
      {"Escape", GDK_KEY_Escape},
      {"Backspace", GDK_KEY_BackSpace},
      {"Delete", GDK_KEY_Delete},
      {"Insert", GDK_KEY_Insert},
      {"Home", GDK_KEY_Home},
      {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up},
      {"PageDown", GDK_KEY_Page_Down},
      {"ArrowUp", GDK_KEY_Up},
      {"ArrowDown", GDK_KEY_Down},
      {"ArrowLeft", GDK_KEY_Left},
      {"ArrowRight", GDK_KEY_Right},
      {"CapsLock", GDK_KEY_Caps_Lock},
      {"NumLock", GDK_KEY_Num_Lock},
      {"ScrollLock", GDK_KEY_Scroll_Lock},
      {"PrintScreen", GDK_KEY_Print},
      {"Pause", GDK_KEY_Pause},
      {"NumpadAdd", GDK_KEY_KP_Add},
      {"NumpadSubtract", GDK_KEY_KP_Subtract},
      {"NumpadMultiply", GDK_KEY_KP_Multiply},
      {"NumpadDivide", GDK_KEY_KP_Divide},
      {"NumpadDecimal", GDK_KEY_KP_Decimal},
      {"NumpadEnter", GDK_KEY_KP_Enter},
      {"NumpadEqual", GDK_KEY_KP_Equal},
      {"AudioVolumeUp", GDK_KEY_AudioRaiseVolume},
      {"AudioVolumeDown", GDK_KEY_AudioLowerVolume},
      {"AudioVolumeMute", GDK_KEY_AudioMute},
      {"MediaPlayPause", GDK_KEY_AudioPlay},
      {"MediaStop", GDK_KEY_AudioStop},
      {"MediaTrackNext", GDK_KEY_AudioNext},
      {"MediaTrackPrevious", GDK_KEY_AudioPrev},
  };
  for (const auto& [name, value] : kNamed) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Null means there is nothing to draw, either because the native icon has no theme name or because
// no pixbuf could be made; labelled_item then shows the text alone.
GtkWidget* icon_image(const MenuIcon& icon) {
  if (const auto* native = std::get_if<NativeIcon>(&icon)) {
    auto name = icon_theme_name(*native);
    return name ? gtk_image_new_from_icon_name(name->c_str(), GTK_ICON_SIZE_MENU) : nullptr;
  }
  const auto& image = std::get<std::shared_ptr<const Image>>(icon);
  auto pixbuf = pixbuf_of(image, kIconSize);
  return pixbuf ? gtk_image_new_from_pixbuf(pixbuf.get()) : nullptr;
}

// A menu item showing its text (with its mnemonic, and its accelerator when it gets one) after an
// optional icon.
GtkWidget* labelled_item(GtkWidget* item, const std::string& text,
                         const std::optional<MenuIcon>& icon) {
  GtkWidget* image = icon ? icon_image(*icon) : nullptr;
  // The item comes in without a label of its own, so that this one can share a box with an icon.
  // It has to be an accel label for the shortcut to be drawn beside the text.
  GtkWidget* label = gtk_accel_label_new("");
  gtk_label_set_text_with_mnemonic(GTK_LABEL(label), text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  // The label watches the item, so an accelerator that add_accelerator puts on the item afterwards
  // still shows.
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  if (!image) {
    gtk_container_add(GTK_CONTAINER(item), label);
    return item;
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  return item;
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* group,
                     const std::optional<Accelerator>& accelerator) {
  // Without a group, or with a key that has no GTK binding, the item is still there to be clicked
  // and merely has no shortcut.
  if (!group || !accelerator) return;
  if (auto binding = key_binding(*accelerator)) {
    // The accelerator fires "activate", the same signal a click does, so both end up in
    // on_item_activate.
    gtk_widget_add_accelerator(item, "activate", group, binding->key, binding->modifiers,
                               GTK_ACCEL_VISIBLE);
  }
}

// One copy per item, made by attach and deleted when GTK drops the signal handler, at the latest
// with the item. The entry is copied so that the item does not depend on the caller's list, while
// the actions are shared by the whole menu tree.
struct ItemData {
  MenuEntry entry;  // without children
  std::shared_ptr<MenuActions> actions;
};

// Predefined items pass on their whole entry, since run_predefined needs its kind and About data;
// the others report only id and handle. A callback that was left empty makes the choice do
// nothing.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (item->entry.kind == MenuEntry::Kind::Predefined) {
    if (item->actions->predefined) item->actions->predefined(item->entry);
  } else if (item->actions->activated) {
    item->actions->activated(item->entry.id, item->entry.handle);
  }
}

// Connected once the item's initial state is set: setting a check item's state activates it.
void attach(GtkWidget* item, const MenuEntry& entry, std::shared_ptr<MenuActions> actions) {
  auto* data = new ItemData{entry, std::move(actions)};
  data->entry.children.clear();
  g_signal_connect_data(
      item, "activate", G_CALLBACK(&on_item_activate), data,
      [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); }, GConnectFlags(0));
}

// Makes the widget for one entry; gtk_menu_shell_append then takes over its floating reference.
// on_menu_bar reaches only the Submenu case, so other kinds placed on a bar get no automatic
// mnemonic. Check and predefined items are built without an icon, even when the entry has one.
GtkWidget* build_item(const MenuEntry& entry, GtkAccelGroup* accelerators,
                      const std::shared_ptr<MenuActions>& actions, bool on_menu_bar = false) {
  switch (entry.kind) {
    case MenuEntry::Kind::Submenu: {
      GtkWidget* item =
          labelled_item(gtk_menu_item_new(), mnemonic_label(entry, on_menu_bar), entry.icon);
      // The nested menu shares the accelerator group and the actions, so one group on a window
      // serves the whole tree. The submenu's own item is not attached: opening it reports nothing.
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                                build_menu(entry.children, accelerators, actions));
      gtk_widget_set_sensitive(item, entry.enabled);
      return item;
    }
    case MenuEntry::Kind::Check: {
      GtkWidget* item =
          labelled_item(gtk_check_menu_item_new(), mnemonic_label(entry, false), std::nullopt);
      // GTK flips the tick itself when the user chooses the item, and the activation carries only
      // id and handle, not the new state.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      gtk_widget_set_sensitive(item, entry.enabled);
      add_accelerator(item, accelerators, entry.accelerator);
      attach(item, entry, actions);
      return item;
    }
    case MenuEntry::Kind::Item: {
      GtkWidget* item =
          labelled_item(gtk_menu_item_new(), mnemonic_label(entry, false), entry.icon);
      gtk_widget_set_sensitive(item, entry.enabled);
      add_accelerator(item, accelerators, entry.accelerator);
      attach(item, entry, actions);
      return item;
    }
    case MenuEntry::Kind::Predefined: {
      if (entry.predefined == PredefinedItem::Separator) return gtk_separator_menu_item_new();
      // A copy is labelled, and the caller's entry is what attach keeps. The mnemonic is an index
      // into the entry's own text, so it is dropped when that text is empty and the standard label
      // takes its place.
      MenuEntry shown = entry;
      if (shown.text.empty()) {
        shown.mnemonic.reset();
        shown.text = predefined_label(entry.predefined, entry.about);
      }
      GtkWidget* item =
          labelled_item(gtk_menu_item_new(), mnemonic_label(shown, false), std::nullopt);
      gtk_widget_set_sensitive(item, entry.enabled);
      add_accelerator(item, accelerators, predefined_accelerator(entry));
      attach(item, entry, actions);
      return item;
    }
  }
  return nullptr;
}

// Looks the window up by id at the moment of use, so a menu that outlasts its window finds null
// instead of a dangling pointer. Null also comes back when the window map cannot be borrowed or
// the window is no longer alive.
GtkWindowImpl* live_window(const std::shared_ptr<Core>& core, WindowId id) {
  const auto* windows = core->windows.borrow();
  if (!windows) return nullptr;
  auto found = windows->find(id);
  return found == windows->end() || !found->second->alive() ? nullptr : found->second;
}

void run_predefined(Core& core, GtkWindowImpl& window, const MenuEntry& entry) {
  // Editing commands go to the webview that has the focus; when there is none, the command is
  // dropped.
  auto edit = [&](const char* command) {
    if (WkgWebview* webview = window.focused_webview()) webview->execute_editing_command(command);
  };
  switch (entry.predefined) {
    case PredefinedItem::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedItem::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedItem::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedItem::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedItem::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedItem::Minimize:
      (void)window.set_minimized(true);
      break;
    // This and Fullscreen are toggles: choosing the item again undoes it.
    case PredefinedItem::Maximize:
      (void)window.set_maximized(!window.is_maximized());
      break;
    case PredefinedItem::Fullscreen:
      (void)window.set_fullscreen(!window.is_fullscreen());
      break;
    case PredefinedItem::CloseWindow:
      window.request_close();
      break;
    case PredefinedItem::Quit:
      core.quit(0);
      break;
    case PredefinedItem::About:
      show_about(window.native(), entry.about ? &*entry.about : nullptr);
      break;
    case PredefinedItem::Hide:
    case PredefinedItem::BringAllToFront: {
      // Collects the windows first and acts on them afterwards, because iconifying or presenting a
      // window can run signal handlers, which should not happen in the middle of walking the map.
      // Both items act on the application's windows together, not just on the one the menu belongs
      // to.
      std::vector<GtkWindow*> all;
      if (const auto* windows = core.windows.borrow()) {
        for (const auto& [id, w] : *windows) all.push_back(w->native());
      }
      for (GtkWindow* native : all) {
        if (entry.predefined == PredefinedItem::Hide) {
          gtk_window_iconify(native);
        } else {
          gtk_window_present(native);
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::shared_ptr<MenuActions> window_menu_actions(const std::shared_ptr<Core>& core,
                                                 WindowId window) {
  auto actions = std::make_shared<MenuActions>();
  // The menu items hold these callbacks as long as they exist, so a strong pointer here would let
  // a leftover menu keep the core alive. Once the core is gone, choosing an item does nothing.
  std::weak_ptr<Core> weak = core;
  actions->activated = [weak](const std::string& id, std::uint64_t handle) {
    if (auto c = weak.lock()) c->emit(MenuActivated{id, handle});
  };
  // Captures the window's id rather than its address, which live_window turns into a window or
  // null when the item is chosen.
  actions->predefined = [weak, window](const MenuEntry& entry) {
    auto c = weak.lock();
    GtkWindowImpl* native = c ? live_window(c, window) : nullptr;
    if (native) run_predefined(*c, *native, entry);
  };
  return actions;
}

// Control and command both become GDK_CONTROL_MASK, so an accelerator that sets both equals one
// that sets either. Command, shift and "KeyZ" give GDK_KEY_z with GDK_CONTROL_MASK |
// GDK_SHIFT_MASK.
std::optional<KeyBinding> key_binding(const Accelerator& accelerator) {
  auto key = keyval_of(accelerator.key);
  if (!key) return std::nullopt;
  int modifiers = 0;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.control || accelerator.command) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  const KeyBinding binding{*key, GdkModifierType(modifiers)};
  // A name known to keyval_of is not enough: GTK refuses some keys outright, such as Caps Lock,
  // and others, such as the arrows, when no modifier goes with them.
  if (!gtk_accelerator_valid(binding.key, binding.modifiers)) return std::nullopt;
  return binding;
}

std::optional<Accelerator> predefined_accelerator(const MenuEntry& entry) {
  // Full screen is F11 on Linux desktops; Command+Control+F would be Ctrl+F here, the page's
  // find key.
  if (entry.predefined == PredefinedItem::Fullscreen) return Accelerator{.key = "F11"};
  return entry.accelerator ? entry.accelerator : default_accelerator(entry.predefined);
}

// Walks submenus depth first and keeps the order of the entries. A Close Window entry without an
// accelerator of its own yields Control with GDK_KEY_w, by way of default_accelerator. An ordinary
// Item is not reserved, even when it uses the same keys.
std::vector<KeyBinding> reserved_key_bindings(const std::vector<MenuEntry>& entries) {
  std::vector<KeyBinding> out;
  for (const MenuEntry& entry : entries) {
    if (entry.kind == MenuEntry::Kind::Submenu) {
      auto inner = reserved_key_bindings(entry.children);
      out.insert(out.end(), inner.begin(), inner.end());
    } else if (entry.kind == MenuEntry::Kind::Predefined &&
               (entry.predefined == PredefinedItem::CloseWindow ||
                entry.predefined == PredefinedItem::Quit)) {
      auto accelerator = predefined_accelerator(entry);
      if (auto binding = accelerator ? key_binding(*accelerator) : std::nullopt) {
        out.push_back(*binding);
      }
    }
  }
  return out;
}

bool matches(const KeyBinding& binding, const GdkEventKey& event) {
  // Keeps only the modifiers that count in accelerators; otherwise Num Lock, Caps Lock or a held
  // mouse button would stop every match.
  const auto modifiers = GdkModifierType(event.state & gtk_accelerator_get_default_mod_mask());
  // With Shift or Caps Lock the event carries the upper-case keyval, GDK_KEY_Q for the Q key, so
  // both sides are lowered first. Shift still counts through the modifiers: Ctrl+Shift+Q does not
  // match a Ctrl+Q binding.
  return gdk_keyval_to_lower(event.keyval) == gdk_keyval_to_lower(binding.key) &&
         modifiers == binding.modifiers;
}

// The defaults are written with the command key, which key_binding makes Control, so Copy ends up
// as Ctrl+C. Undo and Redo share "KeyZ" and differ only by Shift. Items not listed, such as
// Maximize and About, have no default.
std::optional<Accelerator> default_accelerator(PredefinedItem item) {
  auto command = [](std::string key, bool shift = false) {
    return Accelerator{.shift = shift, .command = true, .key = std::move(key)};
  };
  switch (item) {
    case PredefinedItem::Copy:
      return command("KeyC");
    case PredefinedItem::Cut:
      return command("KeyX");
    case PredefinedItem::Paste:
      return command("KeyV");
    case PredefinedItem::SelectAll:
      return command("KeyA");
    case PredefinedItem::Undo:
      return command("KeyZ");
    case PredefinedItem::Redo:
      return command("KeyZ", true);
    case PredefinedItem::Minimize:
      return command("KeyM");
    case PredefinedItem::CloseWindow:
      return command("KeyW");
    case PredefinedItem::Quit:
      return command("KeyQ");
    case PredefinedItem::Hide:
      return command("KeyH");
    case PredefinedItem::Fullscreen:
      return Accelerator{.key = "F11"};
    default:
      return std::nullopt;
  }
}

// The mnemonic is a byte offset into the text. For "Save_As" with offset 5, the underscore at 4 is
// doubled and the A at 5 gets a marker, giving "Save___As", which GTK shows as "Save_As" with the
// A underlined.
std::string mnemonic_label(const MenuEntry& entry, bool on_menu_bar) {
  std::size_t marked = entry.mnemonic.value_or(std::string::npos);
  // No mnemonic and one past the end both count as unmarked. On a menu bar "(File)" then becomes
  // "(_File)". A byte from 0x80 up counts as a letter, so a title in another script is marked
  // before the first byte of a UTF-8 character, never inside one. With no candidate, marked equals
  // the text's size and the loop adds no marker.
  if (marked >= entry.text.size() && on_menu_bar) {
    const auto first = std::ranges::find_if(entry.text, [](char c) {
      return g_ascii_isalnum(c) || static_cast<unsigned char>(c) >= 0x80;
    });
    marked = std::size_t(first - entry.text.begin());
  }
  std::string out;
  out.reserve(entry.text.size() + 2);
  for (std::size_t i = 0; i < entry.text.size(); ++i) {
    if (i == marked) out += '_';
    if (entry.text[i] == '_') out += '_';
    out += entry.text[i];
  }
  return out;
}

bool shown_on_this_platform(PredefinedItem item) {
  return item != PredefinedItem::Services && item != PredefinedItem::HideOthers &&
         item != PredefinedItem::ShowAll;
}

std::optional<std::string> icon_theme_name(const NativeIcon& icon) {
  // Icon themes are freedesktop's, whichever system GTK runs on.
  const os::NativeIconNames* names = os::find_native_icon(icon.name);
  if (!names || names->freedesktop.empty()) return std::nullopt;
  std::string chosen(names->freedesktop);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // The plain name is preferred and the symbolic one is only a fallback. If the theme has neither,
  // the plain name is still returned, and GTK draws its missing-image icon for it.
  if (theme && !gtk_icon_theme_has_icon(theme, chosen.c_str())) {
    const std::string symbolic = chosen + "-symbolic";
    if (gtk_icon_theme_has_icon(theme, symbolic.c_str())) chosen = symbolic;
  }
  return chosen;
}

GtkWidget* build_menu(const std::vector<MenuEntry>& items, GtkAccelGroup* accelerators,
                      const std::shared_ptr<MenuActions>& actions) {
  GtkWidget* menu = gtk_menu_new();
  if (accelerators) gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  // Leaving items out must not leave separators doubled or at either end.
  bool pending_separator = false;
  bool any = false;
  for (const auto& entry : items) {
    if (entry.kind == MenuEntry::Kind::Predefined) {
      if (!shown_on_this_platform(entry.predefined)) continue;
      if (entry.predefined == PredefinedItem::Separator) {
        // A separator is only remembered here and is written just before the next item that is
        // shown. One before the first item is forgotten because any is still false, several in a
        // row merge, and a last one is never written. Separator, Copy, Separator, Services,
        // Separator, Paste, Separator comes out as Copy, one separator, Paste.
        pending_separator = any;
        continue;
      }
    }
    if (pending_separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      pending_separator = false;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(entry, accelerators, actions));
    any = true;
  }
  // On a GtkMenu this shows the items but does not pop the menu up.
  gtk_widget_show_all(menu);
  return menu;
}

GtkWidget* build_menu_bar(const std::vector<MenuEntry>& submenus, GtkAccelGroup* accelerators,
                          const std::shared_ptr<MenuActions>& actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& entry : submenus) {
    // Separators are dropped altogether here, where build_menu would place them between items.
    if (entry.kind == MenuEntry::Kind::Predefined &&
        (!shown_on_this_platform(entry.predefined) ||
         entry.predefined == PredefinedItem::Separator)) {
      continue;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(entry, accelerators, actions, true));
  }
  gtk_widget_show_all(bar);
  return bar;
}

// The length is checked first because a string_view need not end in a null byte and the comparison
// must not read past it. Case is ignored, so "MAILTO:" passes as "mailto:" does; a "file:" link
// and an empty string are refused.
bool about_link_allowed(std::string_view uri) {
  return std::ranges::any_of(std::array<std::string_view, 3>{"http://", "https://", "mailto:"},
                             [&](std::string_view scheme) {
                               return uri.size() >= scheme.size() &&
                                      g_ascii_strncasecmp(uri.data(), scheme.data(),
                                                          scheme.size()) == 0;
                             });
}

// Sets only the fields the metadata has, and null metadata leaves GTK's own defaults. The dialog
// is shown without waiting for an answer, so this returns at once; GTK keeps its own copies of the
// strings, and the metadata need not outlive the call.
void show_about(GtkWindow* parent, const AboutMetadata* about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* panel = GTK_ABOUT_DIALOG(dialog);
  if (about) {
    const AboutMetadata& m = *about;
    if (m.name) gtk_about_dialog_set_program_name(panel, m.name->c_str());
    // As macOS shows them: the short version first, the full one after it in brackets.
    if (m.short_version && m.version) {
      // A short version of 2.1 with a full one of 2.1.0 reads "2.1 (2.1.0)"; when only one of them
      // is given, it stands alone.
      const std::string both = fmt::format("{} ({})", *m.short_version, *m.version);
      gtk_about_dialog_set_version(panel, both.c_str());
    } else if (m.short_version || m.version) {
      gtk_about_dialog_set_version(panel,
                                   (m.short_version ? *m.short_version : *m.version).c_str());
    }
    if (m.comments) gtk_about_dialog_set_comments(panel, m.comments->c_str());
    if (m.copyright) gtk_about_dialog_set_copyright(panel, m.copyright->c_str());
    if (m.license) gtk_about_dialog_set_license(panel, m.license->c_str());
    if (m.website) gtk_about_dialog_set_website(panel, m.website->c_str());
    if (m.website_label) gtk_about_dialog_set_website_label(panel, m.website_label->c_str());
    if (!m.authors.empty()) {
      std::vector<const char*> authors;
      for (const auto& a : m.authors) authors.push_back(a.c_str());
      // GTK finds the end of the list by its null pointer. The pointers borrow from m.authors,
      // which is enough because GTK copies the list.
      authors.push_back(nullptr);
      gtk_about_dialog_set_authors(panel, authors.data());
    }
    if (m.credits) {
      const char* lines[] = {m.credits->c_str(), nullptr};
      gtk_about_dialog_add_credit_section(panel, "Credits", lines);
    }
    // An icon larger than 128 pixels a side is scaled down. The dialog takes its own reference, so
    // the local pointer may let go of the pixbuf.
    if (auto logo = pixbuf_of(m.icon, 128)) gtk_about_dialog_set_logo(panel, logo.get());
  }
  // This handler runs before GTK's default one, which opens the link: FALSE lets it go ahead, TRUE
  // stops it. A null address is treated as empty and so is refused.
  g_signal_connect(dialog, "activate-link",
                   G_CALLBACK(+[](GtkAboutDialog*, gchar* uri, gpointer) -> gboolean {
                     // TRUE: handled here, by not opening it.
                     return about_link_allowed(uri ? uri : "") ? FALSE : TRUE;
                   }),
                   nullptr);
  // Keeps the dialog above its parent, and gives the destroy-with-parent setting below a parent to
  // follow.
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // Any response, including the one sent when the dialog is closed, destroys it; no pointer to it
  // is kept here that could do so later.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace halverd::platform::gtk
