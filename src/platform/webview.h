#pragma once

// A toolkit webview as the layers above see it, and what it is made with. As with windows
// (window.h), the rules every backend shares live here once: a webview that is gone answers
// every query with an empty value and refuses every change with kWebviewDestroyed (a window's
// webviews go with it); placements are cut to what a window may be; a zoom factor must be
// above zero. Each backend fills in the protected *_impl calls, which run only on a live
// webview with arguments already checked.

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
#include "platform/window.h"
#include "support/result.h"

namespace halverd::platform {

using WebviewId = std::uint64_t;

// Names a persistent store of website data (cookies, storage, caches) apart from the default
// one: 16 bytes, a UUID.
using DataStoreId = std::array<std::uint8_t, 16>;
// "0f1e2d3c-…": lower-case hexadecimal in the 8-4-4-4-12 form of a UUID.
std::string data_store_name(const DataStoreId& id);
std::optional<DataStoreId> data_store_from_name(std::string_view name);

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
  // Bytes the page posted beside the string (window.ipc.postMessage(s, bytes)), as they are.
  std::optional<std::vector<std::uint8_t>> payload_bytes;
};

// A call a page made through the calling function the toolkit leaves it (kCallFunction), and
// where it came from, as for a posted string.
struct PageCall {
  std::string text;
  // JSON text, or bytes as the page handed them over.
  std::vector<std::uint8_t> payload;
  bool payload_is_bytes = false;
  std::string frame_url;
  std::string frame_origin;
};

// The answer to a PageCall: a success or a failure, with JSON text or bytes.
struct CallAnswer {
  bool ok = true;
  std::variant<std::string, std::vector<std::uint8_t>> value;
};

// One-shot answer to a PageCall, as SchemeResponder is to a scheme request: the first answer
// wins, from any thread. When the last copy goes unanswered, the call is let go and the page
// hears nothing.
class CallResponder {
 public:
  using Deliver = std::function<void(CallAnswer)>;
  explicit CallResponder(Deliver deliver);
  void respond(CallAnswer answer) const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// The name under which a toolkit leaves a webview with an on_call handler the calling function:
// call(text, payload, done), payload a string, an ArrayBuffer or a Uint8Array; done(ok, value)
// gets the answer's value (JSON text parsed, bytes as an ArrayBuffer) once, in the page that
// made the call only. It is there for the webview's first scripts, in the top frame only; they
// must take it and delete it before the page's own scripts run.
inline constexpr std::string_view kCallFunction = "__halverd_ipc_call__";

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
  // Calls made through kCallFunction, judged like posted strings; empty: the toolkit leaves no
  // such function. They carry bytes as bytes and are answered without evaluating a script: the
  // GTK backend sends them as messages of its web-process extension with replies; a WKWebView
  // backend would use a script message handler with reply.
  std::function<void(PageCall call, CallResponder responder)> on_call;
  // Asked before every navigation, main frame or subframe; false refuses it. WebKitGTK does not
  // say which frame a navigation is for, so neither does this.
  std::function<bool(const std::string& url, NavigationCause cause)> on_navigation;
  std::function<void(PageLoad state, const std::string& url)> on_page_load;
};

// The text of an operation on a webview whose native view is gone.
inline constexpr std::string_view kWebviewDestroyed = "the webview has been destroyed";

class Webview {
 public:
  virtual ~Webview() = default;
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;

  WebviewId id() const { return id_; }
  // False once the native view is gone: closed, or destroyed with its window.
  bool alive() const { return alive_; }

  void evaluate_script(std::string_view script);
  std::string url() const;
  Result<void> load_url(std::string_view url);
  Result<void> reload();
  // Inside the window's content area.
  PhysicalPosition position() const;
  PhysicalSize size() const;
  Result<void> print();
  Result<void> set_zoom(double factor);
  Result<void> focus();

  // ---- webview services
  Result<void> set_visible(bool visible);
  // Inside the window's content area; the webview stops following the window's size.
  Result<void> set_position(PhysicalPosition position);
  Result<void> set_size(PhysicalSize size);
  // On: the webview fills the window's content area and follows its size.
  Result<void> set_auto_resize(bool auto_resize);
  Result<void> set_background_color(std::optional<Rgba> color);
  // Removes the website data of every kind held for this webview's pages.
  Result<void> clear_browsing_data();
  // Moves the webview into another window of the same toolkit.
  Result<void> reparent(Window& window);

 protected:
  explicit Webview(WebviewId id) : id_(id) {}
  // The backend's native view is gone: from now on nothing reaches the *_impl calls.
  void mark_destroyed() { alive_ = false; }

  // The physical pixels of one logical pixel where the webview is: placements are cut in
  // logical pixels, as window sizes are.
  virtual double scale_factor_impl() const = 0;

  virtual void evaluate_script_impl(std::string_view script) = 0;
  virtual std::string url_impl() const = 0;
  virtual Result<void> load_url_impl(std::string_view url) = 0;
  virtual Result<void> reload_impl() = 0;
  virtual PhysicalPosition position_impl() const = 0;
  virtual PhysicalSize size_impl() const = 0;
  virtual Result<void> print_impl() = 0;
  virtual Result<void> set_zoom_impl(double factor) = 0;
  virtual Result<void> focus_impl() = 0;
  virtual Result<void> set_visible_impl(bool visible) = 0;
  virtual Result<void> set_position_impl(PhysicalPosition position) = 0;
  virtual Result<void> set_size_impl(PhysicalSize size) = 0;
  virtual Result<void> set_auto_resize_impl(bool auto_resize) = 0;
  virtual Result<void> set_background_color_impl(std::optional<Rgba> color) = 0;
  virtual Result<void> clear_browsing_data_impl() = 0;
  // `window` is alive.
  virtual Result<void> reparent_impl(Window& window) = 0;

 private:
  WebviewId id_;
  bool alive_ = true;
};

}  // namespace halverd::platform
