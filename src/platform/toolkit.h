#pragma once

// The window-and-webview toolkit: the only way the layers above reach windows, webviews, menus,
// monitors and the main-thread event loop. Backends: gtk/ (GTK 3 + WebKitGTK) and headless/
// (in memory, for tests). Nothing here names a toolkit type, so a Cocoa backend fits unchanged.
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
#include "support/result.h"

namespace halverd::platform {

using WindowId = std::uint64_t;
using WebviewId = std::uint64_t;

struct Image {
  std::vector<std::uint8_t> rgba;  // four bytes per pixel, row by row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// Names a persistent store of website data (cookies, storage, caches) apart from the default
// one: 16 bytes, a UUID.
using DataStoreId = std::array<std::uint8_t, 16>;
// "0f1e2d3c-…": lower-case hexadecimal in the 8-4-4-4-12 form of a UUID.
std::string data_store_name(const DataStoreId& id);
std::optional<DataStoreId> data_store_from_name(std::string_view name);

struct WindowAttributes {
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;
  std::optional<Rgba> background_color;
  std::optional<std::string> window_classname;
  std::optional<std::string> tabbing_identifier;
  std::shared_ptr<const Image> icon;
  std::optional<WindowId> parent;
};

// A request on a custom URL scheme registered for one webview.
struct SchemeRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::vector<std::uint8_t> body;
  // The body was larger than the toolkit's ceiling (ToolkitOptions::max_request_body_bytes): it
  // was not read, and `body` is empty.
  bool body_too_large = false;

  // Case-insensitive header lookup; the first match.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The bytes of a response, kept in the container they were made in (a JSON text, a byte vector),
// so that a large answer is never copied to become the other on its way out.
class ResponseBody {
 public:
  ResponseBody() = default;
  ResponseBody(std::vector<std::uint8_t> bytes) : storage_(std::move(bytes)) {}
  ResponseBody(std::string text) : storage_(std::move(text)) {}
  template <class It>
  void assign(It first, It last) {
    storage_ = std::vector<std::uint8_t>(first, last);
  }
  const std::uint8_t* data() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }

 private:
  std::variant<std::vector<std::uint8_t>, std::string> storage_;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  ResponseBody body;
};

// One-shot answer to a SchemeRequest. Copies share one slot: the first respond() wins and later
// ones are dropped. May be called from any thread; the backend carries it to the main thread.
// When the last copy goes without an answer, `unanswered` runs (on the thread that dropped it):
// the backend finishes the request as failed, so that nothing waits on it any more.
class SchemeResponder {
 public:
  using Deliver = std::function<void(SchemeResponse)>;
  explicit SchemeResponder(Deliver deliver, std::function<void()> unanswered = {});
  void respond(SchemeResponse response) const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

using SchemeHandler = std::function<void(SchemeRequest request, SchemeResponder responder)>;

// A page load started, its new document replaced the page (after a start, never for a load that
// failed or became a download), or it finished.
enum class PageLoad { Started, Committed, Finished };

// Who started a navigation: the user (a click or a key, whether or not a script acted on it), or
// a script on its own.
enum class NavigationCause { Script, User };

// One string a page posted, and where it came from.
struct PostedMessage {
  std::string body;
  std::string frame_url;
  // The serialised origin of the posting frame's document: "scheme://host[:port]", or "null"
  // for an opaque origin (a sandboxed document, a data: URL).
  std::string frame_origin;
};

// The origin an engine gives a document loaded from this URL, serialised: the URL standard's
// origin for web URLs (https, blob:https, ...), "scheme://host[:port]" for another scheme with a
// host (the app scheme), "null" for everything else.
std::string document_origin(std::string_view url);

struct WebviewAttributes {
  std::string url;
  std::optional<std::string> user_agent;
  bool drag_drop = true;
  bool focus = true;
  bool incognito = false;
  bool javascript_disabled = false;
  bool devtools = false;
  bool autofill = true;
  bool link_preview = true;
  bool accept_first_mouse = false;
  std::optional<Rgba> background_color;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  // Keeps the webview's website data in the store of this identifier.
  std::optional<DataStoreId> data_store_identifier;
  // Injected at document start into the top frame only, in this order.
  std::vector<std::string> initialization_scripts;
  // Custom URL schemes answered by this webview (for example "ipc" and the app scheme).
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  // The title of the page's alert, confirm and prompt dialogs: the product's name.
  std::string dialog_title;
  // Origins ("https://host:port") whose pages may show desktop notifications; granted without
  // asking the user. Every other permission a page asks for is refused.
  std::vector<std::string> notification_origins;
  // Strings posted with window.ipc.postMessage, with the URL and the origin of the frame that
  // posted each, as the engine knows them: a page cannot choose them. The top frame's
  // window.ipc is defined by the toolkit's own first script; other frames post through the
  // function the toolkit leaves them. WebKitGTK does not say which frame sent a script message,
  // so the GTK backend reads both in the web process (a web-process extension, see
  // ToolkitOptions); a WKWebView backend takes them from the WKScriptMessage's frameInfo.
  std::function<void(PostedMessage message)> on_message;
  // Asked before every navigation, main frame or subframe; false refuses it. WebKitGTK does not
  // say which frame a navigation is for, so neither does this.
  std::function<bool(const std::string& url, NavigationCause cause)> on_navigation;
  std::function<void(PageLoad state, const std::string& url)> on_page_load;
};

// ---- window and webview services: what a page's window and webview commands ask of a window
// beyond creation. Where a platform has no equivalent, the call succeeds and the backend keeps
// the value (see the Linux differences of the architecture document).

// A cursor by its CSS name ("default", "pointer", "text", "ew-resize", ...).
using CursorIcon = std::string;

// The edge or corner a resize drag moves.
enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

enum class UserAttention { Critical, Informational };

struct ProgressBar {
  enum class Status { None, Normal, Indeterminate, Paused, Error };
  std::optional<Status> status;
  std::optional<std::uint64_t> progress;  // percent
  bool operator==(const ProgressBar&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;  // "sidebar", "hudWindow", ...
  std::optional<std::string> state;  // "followsWindowActiveState", "active", "inactive"
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool operator==(const WindowEffects&) const = default;
};

// The text of an operation on a window or webview whose native object is gone.
inline constexpr std::string_view kWindowDestroyed = "the window has been destroyed";
inline constexpr std::string_view kWebviewDestroyed = "the webview has been destroyed";

class Window;

class Webview {
 public:
  virtual ~Webview() = default;
  virtual WebviewId id() const = 0;
  virtual void evaluate_script(std::string_view script) = 0;
  virtual std::string url() const = 0;
  virtual Result<void> load_url(std::string_view url) = 0;
  virtual Result<void> reload() = 0;
  // Inside the window's content area.
  virtual PhysicalPosition position() const = 0;
  virtual PhysicalSize size() const = 0;
  virtual Result<void> print() = 0;
  virtual Result<void> set_zoom(double factor) = 0;
  virtual Result<void> focus() = 0;

  // ---- webview services
  virtual Result<void> set_visible(bool visible) = 0;
  // Inside the window's content area; the webview stops following the window's size.
  virtual Result<void> set_position(PhysicalPosition position) = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;
  // On: the webview fills the window's content area and follows its size.
  virtual Result<void> set_auto_resize(bool auto_resize) = 0;
  virtual Result<void> set_background_color(std::optional<Rgba> color) = 0;
  // Removes the website data of every kind held for this webview's pages.
  virtual Result<void> clear_browsing_data() = 0;
  // Moves the webview into another window of the same toolkit.
  virtual Result<void> reparent(Window& window) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual WindowId id() const = 0;

  virtual double scale_factor() const = 0;
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_maximizable() const = 0;
  virtual bool is_minimizable() const = 0;
  virtual bool is_closable() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_enabled() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual std::string title() const = 0;
  virtual Theme theme() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;

  virtual Result<void> start_dragging() = 0;
  virtual Result<void> set_maximized(bool maximized) = 0;
  virtual Result<void> set_minimized(bool minimized) = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_focus() = 0;
  // Shows, restores and raises the window and gives it the focus, as when the user launches the
  // application again; `startup_id` is that launch's startup-notification id (empty for none),
  // which lets the window manager tell the request from focus stealing and ends the launch's
  // busy cursor.
  virtual Result<void> present(std::string_view startup_id) = 0;
  virtual Result<void> set_visible(bool visible) = 0;
  virtual Result<void> set_title(std::string_view title) = 0;
  virtual Result<void> set_resizable(bool resizable) = 0;
  virtual Result<void> set_inner_size(LogicalSize size) = 0;
  virtual Result<void> set_min_inner_size(std::optional<LogicalSize> size) = 0;
  virtual Result<void> set_max_inner_size(std::optional<LogicalSize> size) = 0;
  virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
  virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
  // As if the user asked to close: raises WindowEvent::CloseRequested; nothing closes by itself.
  virtual void request_close() = 0;
  // Destroys the window and its webviews; WindowEvent::Destroyed follows.
  virtual void destroy() = 0;

  // ---- window services
  // Centres the window on the work area of its monitor.
  virtual Result<void> center() = 0;
  virtual Result<void> set_maximizable(bool maximizable) = 0;
  virtual Result<void> set_minimizable(bool minimizable) = 0;
  virtual Result<void> set_closable(bool closable) = 0;
  virtual Result<void> set_decorations(bool decorations) = 0;
  virtual Result<void> set_shadow(bool shadow) = 0;
  virtual Result<void> set_always_on_top(bool always_on_top) = 0;
  virtual Result<void> set_always_on_bottom(bool always_on_bottom) = 0;
  virtual Result<void> set_content_protected(bool content_protected) = 0;
  // Full screen without an animation or a space of its own.
  virtual Result<void> set_simple_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_focusable(bool focusable) = 0;
  virtual Result<void> set_skip_taskbar(bool skip) = 0;
  // Keeps the pointer's events for this window while on.
  virtual Result<void> set_cursor_grab(bool grab) = 0;
  virtual Result<void> set_cursor_visible(bool visible) = 0;
  // On: pointer events pass through the window to what is below it.
  virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
  virtual Result<void> set_visible_on_all_workspaces(bool visible) = 0;
  // Off: the window takes no input.
  virtual Result<void> set_enabled(bool enabled) = 0;
  virtual Result<void> set_background_color(std::optional<Rgba> color) = 0;
  virtual Result<void> set_cursor_icon(const CursorIcon& icon) = 0;
  // Relative to the top-left corner of the content area.
  virtual Result<void> set_cursor_position(PhysicalPosition position) = 0;
  // Like start_dragging, a resize by the given edge driven by the press in progress.
  virtual Result<void> start_resize_dragging(ResizeDirection direction) = 0;
  // nullopt stops asking.
  virtual Result<void> request_user_attention(std::optional<UserAttention> attention) = 0;
  virtual Result<void> set_progress_bar(const ProgressBar& progress) = 0;
  virtual Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;
  virtual Result<void> set_badge_label(std::optional<std::string> label) = 0;
  virtual Result<void> set_title_bar_style(TitleBarStyle style) = 0;
  virtual Result<void> set_effects(std::optional<WindowEffects> effects) = 0;
  virtual Result<void> set_icon(std::shared_ptr<const Image> icon) = 0;
};

// ---- menus
// Menus reach the toolkit as data, rebuilt from the shell's menu objects whenever one that is
// shown changes.

// Items whose action the toolkit supplies.
enum class PredefinedItem {
  Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen, Hide,
  HideOthers, ShowAll, CloseWindow, Quit, About, Services, BringAllToFront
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
  std::variant<Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged,
               ThemeChanged, DragDrop>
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

  virtual Result<std::unique_ptr<Window>> create_window(const WindowAttributes& attributes) = 0;
  virtual Result<std::unique_ptr<Webview>> create_webview(Window& window,
                                                          WebviewAttributes attributes) = 0;

  // ---- menus
  // The menu bar of every window that has none of its own, and of windows made later.
  virtual Result<void> set_application_menu(const std::vector<MenuEntry>& submenus) = 0;
  // A menu bar of the window's own, which the application menu no longer replaces; nullopt
  // gives the window the application menu again.
  virtual Result<void> set_window_menu(Window& window,
                                       std::optional<std::vector<MenuEntry>> submenus) = 0;
  // Shows a context menu in the window at a point of its content area (physical pixels), or at
  // the cursor.
  virtual Result<void> popup_menu(Window& window, const std::vector<MenuEntry>& items,
                                  std::optional<PhysicalPosition> at) = 0;

  virtual std::vector<Monitor> available_monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<Monitor> monitor_from_point(PhysicalPoint point) const = 0;
  virtual PhysicalPoint cursor_position() const = 0;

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
};

}  // namespace halverd::platform
