#include "platform/gtk/gtk.menu.h"

#include <algorithm>
#include <cctype>

namespace halverd::platform::gtk {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<guint> key_from_name(std::string_view name) {
  if (name.size() == 1) {
    const auto c = static_cast<unsigned char>(name[0]);
    if (c >= 0x20 && c < 0x7f) return gdk_unicode_to_keyval(std::tolower(c));
    return std::nullopt;
  }
  static const std::pair<std::string_view, guint> named[] = {
      {"plus", GDK_KEY_plus},          {"minus", GDK_KEY_minus},
      {"space", GDK_KEY_space},        {"tab", GDK_KEY_Tab},
      {"enter", GDK_KEY_Return},       {"return", GDK_KEY_Return},
      {"escape", GDK_KEY_Escape},      {"esc", GDK_KEY_Escape},
      {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete},
      {"insert", GDK_KEY_Insert},      {"home", GDK_KEY_Home},
      {"end", GDK_KEY_End},            {"pageup", GDK_KEY_Page_Up},
      {"pagedown", GDK_KEY_Page_Down}, {"up", GDK_KEY_Up},
      {"down", GDK_KEY_Down},          {"left", GDK_KEY_Left},
      {"right", GDK_KEY_Right},        {"arrowup", GDK_KEY_Up},
      {"arrowdown", GDK_KEY_Down},     {"arrowleft", GDK_KEY_Left},
      {"arrowright", GDK_KEY_Right},
  };
  const std::string key = lower(name);
  for (const auto& [n, value] : named) {
    if (key == n) return value;
  }
  if (key.size() >= 2 && key[0] == 'f' && std::all_of(key.begin() + 1, key.end(), ::isdigit)) {
    const int number = std::stoi(key.substr(1));
    if (number >= 1 && number <= 24) return GDK_KEY_F1 + guint(number - 1);
  }
  return std::nullopt;
}

const char* default_label(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::Copy: return "Copy";
    case PredefinedItem::Cut: return "Cut";
    case PredefinedItem::Paste: return "Paste";
    case PredefinedItem::SelectAll: return "Select All";
    case PredefinedItem::Undo: return "Undo";
    case PredefinedItem::Redo: return "Redo";
    case PredefinedItem::Minimize: return "Minimize";
    case PredefinedItem::Maximize: return "Zoom";
    case PredefinedItem::Fullscreen: return "Toggle Full Screen";
    case PredefinedItem::Hide: return "Hide";
    case PredefinedItem::CloseWindow: return "Close Window";
    case PredefinedItem::Quit: return "Quit";
    case PredefinedItem::About: return "About";
    case PredefinedItem::BringAllToFront: return "Bring All to Front";
    default: return "";
  }
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::optional<std::string>& text) {
  if (!group || !text) return;
  if (auto accelerator = parse_accelerator(*text)) {
    gtk_widget_add_accelerator(item, "activate", group, accelerator->key, accelerator->modifiers,
                               GTK_ACCEL_VISIBLE);
  }
}

struct ItemData {
  MenuEntry entry;  // without children
  std::shared_ptr<MenuActions> actions;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (item->entry.kind == MenuEntry::Kind::Predefined) {
    if (item->actions->predefined) item->actions->predefined(item->entry);
  } else if (item->actions->activated) {
    item->actions->activated(item->entry.id);
  }
}

void attach(GtkWidget* item, const MenuEntry& entry, std::shared_ptr<MenuActions> actions) {
  auto* data = new ItemData{entry, std::move(actions)};
  data->entry.children.clear();
  g_signal_connect_data(item, "activate", G_CALLBACK(&on_item_activate), data,
                        [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); },
                        GConnectFlags(0));
}

GtkWidget* build_item(const MenuEntry& entry, GtkAccelGroup* accelerators,
                      const std::shared_ptr<MenuActions>& actions) {
  switch (entry.kind) {
    case MenuEntry::Kind::Submenu: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                                build_menu(entry.children, accelerators, actions));
      gtk_widget_set_sensitive(item, entry.enabled);
      return item;
    }
    case MenuEntry::Kind::Check: {
      GtkWidget* item = gtk_check_menu_item_new_with_label(entry.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      gtk_widget_set_sensitive(item, entry.enabled);
      add_accelerator(item, accelerators, entry.accelerator);
      attach(item, entry, actions);
      return item;
    }
    case MenuEntry::Kind::Item: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      add_accelerator(item, accelerators, entry.accelerator);
      attach(item, entry, actions);
      return item;
    }
    case MenuEntry::Kind::Predefined: {
      if (entry.predefined == PredefinedItem::Separator) return gtk_separator_menu_item_new();
      const char* label = entry.text.empty() ? default_label(entry.predefined) : entry.text.c_str();
      GtkWidget* item = gtk_menu_item_new_with_label(label);
      gtk_widget_set_sensitive(item, entry.enabled);
      add_accelerator(item, accelerators,
                      entry.accelerator ? entry.accelerator : default_accelerator(entry.predefined));
      attach(item, entry, actions);
      return item;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  std::optional<guint> key;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    // A trailing "+" is the plus key itself ("Ctrl++").
    if (end == start && end + 1 == text.size()) end = std::string_view::npos;
    const std::string_view token =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (token.empty()) return std::nullopt;
    const std::string name = lower(token);
    const bool last = end == std::string_view::npos;
    if (!last) {
      if (name == "cmdorctrl" || name == "commandorcontrol" || name == "cmd" ||
          name == "command" || name == "ctrl" || name == "control") {
        out.modifiers = GdkModifierType(out.modifiers | GDK_CONTROL_MASK);
      } else if (name == "shift") {
        out.modifiers = GdkModifierType(out.modifiers | GDK_SHIFT_MASK);
      } else if (name == "alt" || name == "option") {
        out.modifiers = GdkModifierType(out.modifiers | GDK_MOD1_MASK);
      } else if (name == "super" || name == "meta") {
        out.modifiers = GdkModifierType(out.modifiers | GDK_SUPER_MASK);
      } else {
        return std::nullopt;
      }
      start = end + 1;
      continue;
    }
    key = key_from_name(token);
    break;
  }
  if (!key || *key == 0 || *key == GDK_KEY_VoidSymbol) return std::nullopt;
  out.key = *key;
  return out;
}

std::optional<std::string> default_accelerator(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::Copy: return "CmdOrCtrl+C";
    case PredefinedItem::Cut: return "CmdOrCtrl+X";
    case PredefinedItem::Paste: return "CmdOrCtrl+V";
    case PredefinedItem::SelectAll: return "CmdOrCtrl+A";
    case PredefinedItem::Undo: return "CmdOrCtrl+Z";
    case PredefinedItem::Redo: return "CmdOrCtrl+Shift+Z";
    case PredefinedItem::Minimize: return "CmdOrCtrl+M";
    case PredefinedItem::CloseWindow: return "CmdOrCtrl+W";
    case PredefinedItem::Quit: return "CmdOrCtrl+Q";
    case PredefinedItem::Hide: return "CmdOrCtrl+H";
    case PredefinedItem::Fullscreen: return "Ctrl+CmdOrCtrl+F";
    default: return std::nullopt;
  }
}

bool shown_on_this_platform(PredefinedItem item) {
  return item != PredefinedItem::Services && item != PredefinedItem::HideOthers &&
         item != PredefinedItem::ShowAll;
}

GtkWidget* build_menu(const std::vector<MenuEntry>& items, GtkAccelGroup* accelerators,
                      std::shared_ptr<MenuActions> actions) {
  GtkWidget* menu = gtk_menu_new();
  if (accelerators) gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  // Leaving items out must not leave separators doubled or at either end.
  bool pending_separator = false;
  bool any = false;
  for (const auto& entry : items) {
    if (entry.kind == MenuEntry::Kind::Predefined) {
      if (!shown_on_this_platform(entry.predefined)) continue;
      if (entry.predefined == PredefinedItem::Separator) {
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
  gtk_widget_show_all(menu);
  return menu;
}

GtkWidget* build_menu_bar(const std::vector<MenuEntry>& submenus, GtkAccelGroup* accelerators,
                          std::shared_ptr<MenuActions> actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& entry : submenus) {
    if (entry.kind == MenuEntry::Kind::Predefined &&
        !shown_on_this_platform(entry.predefined)) {
      continue;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(entry, accelerators, actions));
  }
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace halverd::platform::gtk
