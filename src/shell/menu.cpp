#include "shell/menu.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "shell/window.h"
#include "support/ascii.h"

namespace halverd::shell {

namespace {

// Read in both directions by to_string and menu_kind_from, so a new kind needs a row here. Names
// match exactly: "menuitem" is not found.
constexpr std::pair<MenuKind, std::string_view> kKindNames[] = {
    {MenuKind::Menu, "Menu"},
    {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Predefined, "Predefined"},
    {MenuKind::Submenu, "Submenu"},
    {MenuKind::Check, "Check"},
    {MenuKind::Icon, "Icon"},
};

// Whether `target` is `from` or lies inside it. Each shared submenu is visited once, and the
// walk keeps its own stack: menus that are never shown may nest without bound.
bool reaches(const MenuObject& from, const MenuObject& target) {
  std::set<const MenuObject*> visited;
  std::vector<const MenuObject*> pending{&from};
  while (!pending.empty()) {
    const MenuObject* current = pending.back();
    pending.pop_back();
    if (current == &target) return true;
    // A shared submenu can be pushed several times before its first visit; the later copies are
    // dropped here.
    if (!visited.insert(current).second) continue;
    for (const auto& item : current->items()) {
      // Leaves are never pushed, so a target that holds no items has to be recognised here.
      if (item.get() == &target) return true;
      if (item->holds_items()) pending.push_back(item.get());
    }
  }
  return false;
}

class EntryBuilder {
 public:
  Result<std::vector<platform::MenuEntry>> items_of(const MenuObject& menu, std::size_t depth) {
    // The shown menu is depth 0, so submenus at depths 1 to 16 pass and one at depth 17 fails.
    // This also bounds the recursion.
    if (depth > kMaxMenuDepth) {
      return fail(
          fmt::format("a menu that is shown may nest at most {} submenus deep", kMaxMenuDepth));
    }
    std::vector<platform::MenuEntry> out;
    out.reserve(menu.items().size());
    for (const auto& item : menu.items()) {
      // Counted per appearance, not per object: a submenu of 10 items placed twice adds 2 * (1 +
      // 10) = 22. Entry 4096 is accepted and the next one fails.
      if (++count_ > kMaxShownMenuEntries) {
        return fail(fmt::format(
            "a menu that is shown may hold at most {} items, those of its submenus included",
            kMaxShownMenuEntries));
      }
      auto entry = entry_of(*item, depth);
      if (!entry) return Unexpected{std::move(entry).error()};
      out.push_back(std::move(*entry));
    }
    return out;
  }

 private:
  Result<platform::MenuEntry> entry_of(const MenuObject& item, std::size_t depth) {
    using Kind = platform::MenuEntry::Kind;
    platform::MenuEntry entry;
    entry.id = item.id();
    entry.handle = item.handle();
    entry.text = strip_mnemonic(item.text);
    entry.mnemonic = mnemonic_position(item.text);
    entry.enabled = item.enabled;
    entry.accelerator = item.accelerator;
    switch (item.kind()) {
      case MenuKind::MenuItem:
        entry.kind = Kind::Item;
        break;
      case MenuKind::Icon:
        entry.kind = Kind::Item;
        entry.icon = item.icon;
        break;
      case MenuKind::Check:
        entry.kind = Kind::Check;
        entry.checked = item.checked;
        break;
      case MenuKind::Predefined:
        entry.kind = Kind::Predefined;
        entry.predefined = item.predefined;
        entry.about = item.about;
        break;
      case MenuKind::Submenu: {
        entry.kind = Kind::Submenu;
        entry.icon = item.icon;
        entry.accelerator.reset();
        auto children = items_of(item, depth + 1);
        if (!children) return Unexpected{std::move(children).error()};
        entry.children = std::move(*children);
        break;
      }
      case MenuKind::Menu:
        return fail("a Menu cannot be an item of another menu");
    }
    return entry;
  }

  std::size_t count_ = 0;
};

}  // namespace

std::string_view to_string(MenuKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "Menu";
}

std::optional<MenuKind> menu_kind_from(std::string_view name) {
  for (const auto& [kind, n] : kKindNames) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

// Live objects by handle, and how many live objects use each id. Objects leave it in their
// destructor, which may run on whichever thread drops the last reference.
struct MenuObject::Registry {
  mutable std::mutex mutex;
  // Weak, so that being registered does not keep an object alive.
  std::unordered_map<std::uint64_t, std::weak_ptr<MenuObject>> by_handle;
  // A count rather than a set, because ids may repeat: with two objects named "save", dropping one
  // leaves 1 and the id stays in use.
  std::unordered_map<std::string, std::size_t> id_uses;
  // Only ever grows, so a handle is not reused after its object dies; 0 is never given out.
  std::uint64_t next_handle = 1;
  std::uint64_t next_id = 1;
};

// Each object shares ownership of the registry, so its destructor can still unregister it after
// the Menus that created it has gone.
MenuObject::MenuObject(MenuKind kind, std::string id, std::uint64_t handle,
                       std::shared_ptr<Registry> registry)
    : kind_(kind), id_(std::move(id)), handle_(handle), registry_(std::move(registry)) {}

MenuObject::~MenuObject() {
  {
    // The lock must end with this block: letting go of items below can run their destructors,
    // which take this same non-recursive mutex.
    std::lock_guard lock(registry_->mutex);
    registry_->by_handle.erase(handle_);
    if (auto uses = registry_->id_uses.find(id_); uses != registry_->id_uses.end()) {
      if (--uses->second == 0) registry_->id_uses.erase(uses);
    }
  }
  // Items are let go of one at a time by the outermost destructor, not by nested ones: a page
  // may chain submenus deeper than the stack would allow.
  thread_local std::vector<std::shared_ptr<MenuObject>>* releasing = nullptr;
  // Set while an outer destructor on this thread is draining its list. For a chain A > B > C, A
  // releases B, whose nested destructor only hands C to A's list and returns, so the call depth
  // does not grow with the chain.
  if (releasing) {
    for (auto& item : items_) releasing->push_back(std::move(item));
    return;
  }
  std::vector<std::shared_ptr<MenuObject>> pending = std::move(items_);
  releasing = &pending;
  while (!pending.empty()) {
    // Moved out before it is released, because the nested destructor may grow `pending` and
    // relocate its elements.
    std::shared_ptr<MenuObject> next = std::move(pending.back());
    pending.pop_back();
    next.reset();  // its own items join `pending`
  }
  // Cleared before `pending` is destroyed, so the next outermost destructor on this thread starts
  // a list of its own.
  releasing = nullptr;
}

Menus::Menus(platform::Toolkit* toolkit)
    : toolkit_(toolkit), registry_(std::make_shared<MenuObject::Registry>()) {}

std::shared_ptr<MenuObject> Menus::create(MenuKind kind, std::optional<std::string> id) {
  std::lock_guard lock(registry_->mutex);
  std::string chosen = std::move(id).value_or("");
  if (chosen.empty()) {
    do {
      chosen = std::to_string(registry_->next_id++);
    } while (registry_->id_uses.contains(chosen));
  }
  const std::uint64_t handle = registry_->next_handle++;
  std::shared_ptr<MenuObject> object(new MenuObject(kind, chosen, handle, registry_));
  registry_->by_handle.emplace(handle, object);
  ++registry_->id_uses[chosen];
  return object;
}

std::shared_ptr<MenuObject> Menus::by_handle(std::uint64_t handle) const {
  std::lock_guard lock(registry_->mutex);
  auto found = registry_->by_handle.find(handle);
  // The entry can briefly outlast the last reference, while the destructor waits for this mutex;
  // lock() then gives null.
  return found == registry_->by_handle.end() ? nullptr : found->second.lock();
}

bool Menus::id_in_use(std::string_view id) const {
  std::lock_guard lock(registry_->mutex);
  return registry_->id_uses.contains(std::string(id));
}

Result<void> Menus::insert(MenuObject& menu, std::size_t position,
                           std::vector<std::shared_ptr<MenuObject>> items) {
  if (!menu.holds_items()) return fail("only a Menu or a Submenu holds items");
  // Every item is checked before the list is touched, so a refusal leaves the menu as it was.
  for (const auto& item : items) {
    if (item->kind() == MenuKind::Menu) return fail("a Menu cannot be an item of another menu");
    // If the menu can be reached from the item, adding the item would close a cycle. With B inside
    // A, putting A into B is refused. A cycle of shared pointers would never be freed.
    if (item->holds_items() && reaches(*item, menu)) {
      return fail(fmt::format("the submenu `{}` cannot be placed inside itself", item->id()));
    }
  }
  position = std::min(position, menu.items_.size());
  const std::size_t count = items.size();
  menu.items_.insert(menu.items_.begin() + std::ptrdiff_t(position),
                     std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  if (auto shown = show_changes(menu); !shown) {
    // Back to how it was, and shown as it was.
    const auto first = menu.items_.begin() + std::ptrdiff_t(position);
    // The clamped position still marks the new items: two items inserted at 9 into a menu of three
    // sit at 3 and 4, and exactly those go.
    menu.items_.erase(first, first + std::ptrdiff_t(count));
    (void)show_changes(menu);
    return shown;
  }
  return {};
}

Result<void> Menus::remove(MenuObject& menu, const MenuObject& item) {
  // Compares addresses, since several objects may have the same id.
  auto found = std::ranges::find_if(menu.items_, [&](const auto& i) { return i.get() == &item; });
  if (found == menu.items_.end()) return fail(std::string(kNotAChild));
  // This may drop the last reference to `item`, so it must not be used after this line.
  menu.items_.erase(found);
  return show_changes(menu);
}

Result<std::shared_ptr<MenuObject>> Menus::remove_at(MenuObject& menu, std::size_t position) {
  // A position past the end counts as success with a null item, and nothing is rebuilt.
  if (position >= menu.items_.size()) return std::shared_ptr<MenuObject>();
  auto removed = std::move(menu.items_[position]);
  menu.items_.erase(menu.items_.begin() + std::ptrdiff_t(position));
  if (auto shown = show_changes(menu); !shown) return Unexpected{std::move(shown).error()};
  return removed;
}

std::shared_ptr<MenuObject> Menus::find(const MenuObject& menu, std::string_view id) {
  // In menu order, each item before the items inside it; each shared submenu once.
  struct Frame {
    const MenuObject* menu;
    std::size_t next = 0;
  };
  std::set<const MenuObject*> visited{&menu};
  std::vector<Frame> stack{{&menu}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.menu->items_.size()) {
      stack.pop_back();
      continue;
    }
    // `next` advances before a submenu is pushed, because push_back may move the frames and leave
    // `frame` dangling. The search later resumes after that submenu.
    const auto& item = frame.menu->items_[frame.next++];
    if (item->id() == id) return item;
    if (item->holds_items() && visited.insert(item.get()).second) stack.push_back({item.get()});
  }
  return nullptr;
}

Result<void> Menus::changed(const MenuObject& object) {
  return show_changes(object);
}

// An object outside every installed menu succeeds without any limit check. The first failure ends
// the pass, so menus after it are not rebuilt.
Result<void> Menus::show_changes(const MenuObject& object) {
  if (app_menu_ && reaches(*app_menu_, object)) {
    if (auto shown = show_app_menu(); !shown) return shown;
  }
  for (const auto& [label, shown] : window_menus_) {
    if (reaches(*shown.menu, object)) {
      if (auto done = show_window_menu(shown); !done) return done;
    }
  }
  return {};
}

Result<void> Menus::show_app_menu() {
  std::vector<platform::MenuEntry> entries;
  if (app_menu_) {
    auto built = menu_entries(*app_menu_);
    if (!built) return Unexpected{std::move(built).error()};
    entries = std::move(*built);
  }
  // Checked after the entries are built, so the limits apply even without a toolkit.
  if (!toolkit_) return {};
  return toolkit_->set_application_menu(entries);
}

Result<void> Menus::show_window_menu(const WindowMenu& shown) {
  auto built = menu_entries(*shown.menu);
  if (!built) return Unexpected{std::move(built).error()};
  // A window that has gone, or has no native window, counts as success. The strong pointer keeps
  // the window alive during the toolkit call.
  auto window = shown.window.lock();
  if (!toolkit_ || !window || !window->native()) return {};
  return toolkit_->set_window_menu(*window->native(), std::move(*built));
}

Result<std::shared_ptr<MenuObject>> Menus::set_app_menu(std::shared_ptr<MenuObject> menu) {
  if (menu && menu->kind() != MenuKind::Menu) return fail("only a Menu can be a menu bar");
  // Swapped in first because show_app_menu reads app_menu_; the old menu is kept for the failure
  // path and the return value.
  auto previous = std::exchange(app_menu_, std::move(menu));
  if (auto shown = show_app_menu(); !shown) {
    app_menu_ = std::move(previous);
    return Unexpected{std::move(shown).error()};
  }
  // When the bar has no submenu under a reserved id, or the first match is another kind, the
  // earlier record stays.
  if (app_menu_) {
    auto windows = find(*app_menu_, kWindowMenuId);
    if (windows && windows->kind() == MenuKind::Submenu) windows_menu_ = std::move(windows);
    auto help = find(*app_menu_, kHelpMenuId);
    if (help && help->kind() == MenuKind::Submenu) help_menu_ = std::move(help);
  }
  return previous;
}

Result<std::shared_ptr<MenuObject>> Menus::set_window_menu(const std::shared_ptr<Window>& window,
                                                           std::shared_ptr<MenuObject> menu) {
  if (!menu || menu->kind() != MenuKind::Menu) return fail("only a Menu can be a menu bar");
  if (!window->native()) return fail("window not found");
  WindowMenu shown{window, std::move(menu)};
  // Shown before it is recorded, so a failure leaves the window's existing entry untouched.
  if (auto done = show_window_menu(shown); !done) return Unexpected{std::move(done).error()};
  auto& slot = window_menus_[window->label()];
  // A window of the same label made after the first one went starts without a menu of its own.
  std::shared_ptr<MenuObject> previous;
  if (slot.menu && slot.window.lock() == window) previous = std::move(slot.menu);
  slot = std::move(shown);
  return previous;
}

std::shared_ptr<MenuObject> Menus::window_menu(std::string_view label) const {
  auto found = window_menus_.find(label);
  return found == window_menus_.end() ? nullptr : found->second.menu;
}

void Menus::forget_window(std::string_view label) {
  // The map can be searched by string_view, but erasing by key would need a std::string before
  // C++23, hence the iterator.
  if (auto found = window_menus_.find(label); found != window_menus_.end()) {
    window_menus_.erase(found);
  }
}

// Shows a snapshot: the menu is not recorded as installed, so show_changes does not update an open
// context menu.
Result<void> Menus::popup(const MenuObject& menu, platform::Window& window,
                          std::optional<platform::PhysicalPosition> at) {
  if (!menu.holds_items()) return fail("only a Menu or a Submenu can be shown as a context menu");
  auto entries = menu_entries(menu);
  if (!entries) return Unexpected{std::move(entries).error()};
  if (!toolkit_) return {};
  return toolkit_->popup_menu(window, *entries, at);
}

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

std::optional<std::size_t> mnemonic_position(std::string_view label) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '&') {
      ++shown;
      continue;
    }
    if (i + 1 == label.size()) break;
    const auto next = static_cast<unsigned char>(label[i + 1]);
    if (next == '&') {
      ++shown;
      ++i;
      continue;
    }
    // Letters and digits, any beyond ASCII included; "& " is a stray ampersand.
    if (support::ascii::is_alphanumeric(static_cast<char>(next)) || next >= 0x80) return shown;
  }
  return std::nullopt;
}

Result<std::vector<platform::MenuEntry>> menu_entries(const MenuObject& menu) {
  // The temporary builder starts the count at zero, and the menu itself is not counted.
  return EntryBuilder().items_of(menu, 0);
}

}  // namespace halverd::shell
