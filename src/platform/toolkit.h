#pragma once

// The window-and-webview toolkit: the only way the layers above reach windows, webviews, menus,
// monitors and the main-thread event loop. Backends: gtk/ (GTK 3 + WebKitGTK) and headless/
// (in memory, for tests). Nothing here names a toolkit type, so a Cocoa backend fits unchanged.
// Windows and webviews are window.h and webview.h; the rules they share live in their bases.
//
// Threads: every call on Toolkit, Window and Webview is made on the main thread, except
// Toolkit::post, which any thread may call, and SchemeResponder::respond.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/geometry.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "support/result.h"

namespace halverd::platform {

// ---- menus
// Menus reach the toolkit as data, rebuilt from the shell's menu objects whenever one that is
// shown changes.

// Items whose action the toolkit supplies.
enum class PredefinedItem {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,
  Fullscreen,
  Hide,
  HideOthers,
  ShowAll,
  CloseWindow,
  Quit,
  About,
  Services,
  BringAllToFront
};

// A key combination that activates a menu item: modifiers and one key. Keys carry the names the
// UI Events standard gives physical keys in KeyboardEvent.code ("KeyA", "Digit1", "F5",
// "ArrowUp", "Minus", "NumpadAdd"), plus "Plus" for the plus sign.
struct Accelerator {
  bool shift = false;
  bool control = false;
  bool alt = false;
  // The platform's command key: Command on macOS; where there is none, Control.
  bool command = false;
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// An icon the system supplies, by the name macOS gives it ("Add", "Caution"); see
// os/native_icons.h for the names and what each becomes elsewhere.
struct NativeIcon {
  std::string name;
  bool operator==(const NativeIcon&) const = default;
};
using MenuIcon = std::variant<NativeIcon, std::shared_ptr<const Image>>;

struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::vector<std::string> authors;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
  std::optional<std::string> credits;
  std::shared_ptr<const Image> icon;
};

// One entry of a menu. Activating an entry of kind Item or Check raises MenuActivated with its
// id and handle; a Check entry shows its new state at once.
struct MenuEntry {
  enum class Kind { Item, Check, Submenu, Predefined };
  Kind kind = Kind::Item;
  std::string id;
  // Names the menu object the entry was made from; handed back on activation.
  std::uint64_t handle = 0;
  std::string text;  // without mnemonic markers; a Predefined entry's empty text: the native one
  // Where in `text` the character that the stored label marked with "&" begins: the key that
  // chooses the entry in its open menu, or with Alt on a menu bar.
  std::optional<std::size_t> mnemonic;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;  // Predefined entries without one: the native one
  std::optional<MenuIcon> icon;            // Item and Submenu
  PredefinedItem predefined = PredefinedItem::Separator;
  std::optional<AboutMetadata> about;
  std::vector<MenuEntry> children;  // Submenu only
};

struct DragDrop {
  enum class Phase { Enter, Over, Drop, Leave };
  Phase phase = Phase::Enter;
  std::vector<std::string> paths;  // Enter and Drop
  PhysicalPoint position;
};

struct WindowEvent {
  struct Resized {
    PhysicalSize size;
  };
  struct Moved {
    PhysicalPosition position;
  };
  struct CloseRequested {};
  struct Destroyed {};
  struct Focused {
    bool focused = false;
  };
  struct ScaleFactorChanged {
    double scale_factor = 1.0;
    PhysicalSize size;
  };
  struct ThemeChanged {
    Theme theme = Theme::Light;
  };
  WindowId window = 0;
  std::variant<Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged, ThemeChanged,
               DragDrop>
      kind;
};

struct WebviewEvent {
  WebviewId webview = 0;
  std::variant<DragDrop> kind;
};

struct Ready {};
struct MenuActivated {
  std::string id;
  std::uint64_t handle = 0;  // the entry's
};
struct Reopen {
  bool has_visible_windows = false;
};
struct Opened {
  std::vector<std::string> urls;
};
struct Resumed {};
struct MainEventsCleared {};

using LoopEvent = std::variant<Ready, WindowEvent, WebviewEvent, MenuActivated, Reopen, Opened,
                               Resumed, MainEventsCleared>;

struct ToolkitOptions {
  // The application as the desktop knows it: the program name and window class (X11 WM_CLASS,
  // the Wayland app id), which its desktop entry's name and StartupWMClass match, and the name
  // shown for it (the accessibility tree, ...). Empty: the toolkit's defaults.
  std::string application_id;
  std::string application_name;
  // PEM of one extra CA that webviews trust besides the system store; empty for none.
  std::string extra_ca_pem;
  // Web-automation support on the first web context.
  bool web_automation = false;
  // Where identified website data stores are kept, one directory each; empty: webviews with a
  // data-store identifier use the default store and none can be listed or removed.
  std::string data_store_root;
  // Where the default website data store keeps its data (cookies persist there) and its caches;
  // empty: the engine's own default places.
  std::string website_data_directory;
  std::string website_cache_directory;
  // SIGTERM, SIGINT and SIGHUP end the event loop as the Quit item does, so the exit event runs;
  // a second one while the process is exiting ends it at once.
  bool end_on_termination_signals = false;
  // Custom-scheme request bodies larger than this are not read (SchemeRequest::body_too_large);
  // 0: no ceiling.
  std::uint64_t max_request_body_bytes = 0;
  // The folder of the GTK backend's web-process extension (libhalverd-webext.so), which tells
  // on_message the posting frame's URL; empty or missing: messages posted by pages are refused.
  std::string web_extensions_directory;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // Runs the event loop on the calling (main) thread until exit() or a Quit item ends it, then
  // returns the exit code. Ready is the first event.
  virtual int run(std::function<void(LoopEvent&)> handler) = 0;
  // Any thread. Queues a task for the main thread; false once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  virtual void exit(int code) = 0;

  // Sizes are cut as Window::set_inner_size cuts them.
  Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes);
  // Fails when the window is gone.
  Result<std::unique_ptr<Webview>> create_webview(Window& window, WebviewAttributes attributes);

  // ---- menus
  // The menu bar of every window that has none of its own, and of windows made later.
  virtual Result<void> set_application_menu(const std::vector<MenuEntry>& submenus) = 0;
  // A menu bar of the window's own, which the application menu no longer replaces; nullopt
  // gives the window the application menu again. "window not found" when the window is gone.
  Result<void> set_window_menu(Window& window, std::optional<std::vector<MenuEntry>> submenus);
  // Shows a context menu in the window at a point of its content area (physical pixels), or at
  // the cursor. "window not found" when the window is gone.
  Result<void> popup_menu(Window& window, const std::vector<MenuEntry>& items,
                          std::optional<PhysicalPosition> at);

  virtual std::vector<Monitor> available_monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<Monitor> monitor_from_point(PhysicalPoint point) const = 0;
  // An error when there is no pointer, or where the window system keeps its place from clients.
  virtual Result<PhysicalPoint> cursor_position() const = 0;

  // ---- the application as a whole
  // Hides every window the way the application menu's Hide item does.
  virtual Result<void> hide_application() = 0;
  // Brings every window back after hide_application.
  virtual Result<void> show_application() = 0;
  // Forces the appearance of every window; nullopt follows the system's again.
  virtual Result<void> set_application_theme(std::optional<Theme> theme) = 0;
  // Shows or hides the application in the Dock (on Linux: its windows' taskbar entries).
  virtual Result<void> set_dock_visibility(bool visible) = 0;
  // The identified website data stores that exist.
  virtual Result<std::vector<DataStoreId>> data_store_identifiers() = 0;
  // Deletes an identified website data store; fails while a webview uses it.
  virtual Result<void> remove_data_store(const DataStoreId& id) = 0;

 protected:
  // The calls above that take a window or make one hold their rules in Toolkit; these run with
  // the window alive and the attributes cut.
  virtual Result<std::unique_ptr<Window>> create_window_impl(
      const WindowAttributes& attributes) = 0;
  virtual Result<std::unique_ptr<Webview>> create_webview_impl(Window& window,
                                                               WebviewAttributes attributes) = 0;
  virtual Result<void> set_window_menu_impl(Window& window,
                                            std::optional<std::vector<MenuEntry>> submenus) = 0;
  virtual Result<void> popup_menu_impl(Window& window, const std::vector<MenuEntry>& items,
                                       std::optional<PhysicalPosition> at) = 0;
};

}  // namespace halverd::platform
