#include "platform/gtk/wkg.webview.h"

#include <fmt/format.h>

#include <algorithm>

#include "log/log.h"
#include "log/redact.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/gtk.window.h"
#include "platform/gtk/webext/protocol.h"
#include "platform/gtk/wkg.dragdrop.h"

namespace halverd::platform::gtk {

namespace {

GQuark webview_quark() {
  return g_quark_from_static_string("halverd-webview");
}

// The toolkit's own first script, top frame only: the frozen window.ipc the page bridge posts
// through. It takes the web-process extension's posting function, which sends the top frame's
// own URL with every string, into its closure before any page script runs, and removes the
// global. Without the extension nothing can be posted. The extension's calling function is left
// for the webview's own first scripts when the webview takes calls, and removed otherwise.
std::string ipc_script(bool takes_calls) {
  return fmt::format(R"js(;(function () {{
  'use strict'
  const post = window.{0}
  delete window.{0}
  {1}
  Object.defineProperty(window, 'ipc', {{
    value: Object.freeze({{
      postMessage: function (s) {{
        if (typeof post !== 'function') throw new Error('the shell cannot receive messages from this page')
        // Bytes may follow the string, for the page bridge's binary payloads.
        post(s, arguments[1])
      }}
    }})
  }})
}})())js",
                     webext::kPostFunction,
                     takes_calls ? "" : fmt::format("delete window.{}", webext::kCallFunction));
}
static_assert(std::string_view(webext::kCallFunction) == kCallFunction);

// WebKit refuses Notification.requestPermission() outside a user's click before it looks at the
// permission it already has, so a page allowed to notify from the start was told "denied". The
// Notifications standard answers a permission that is no longer "default" as it stands; that is
// what this does. Undecided requests go to the engine as before.
constexpr const char* kNotificationPermissionScript = R"js(;(function () {
  'use strict'
  const notification = window.Notification
  if (typeof notification !== 'function') return
  const request = notification.requestPermission
  if (typeof request !== 'function') return
  Object.defineProperty(notification, 'requestPermission', {
    value: function requestPermission(callback) {
      const now = notification.permission
      if (now === 'default') return request.apply(notification, arguments)
      const answer = Promise.resolve(now)
      if (typeof callback === 'function') answer.then(function () { callback(now) })
      return answer
    },
    writable: true, enumerable: true, configurable: true
  })
})())js";

void add_document_start_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Maps 0..255 channels to GDK's 0..1: 255 becomes 1.0 and 51 becomes 0.2. Dividing by 255.0 rather
// than 255 keeps the fraction.
GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

// The request's body, or nothing when it is larger than `limit` (0: no limit): then reading
// stops one byte past it. The engine does not tell the size beforehand. A body that does not fit
// in the first chunk gets address space for the whole ceiling at once, which the kernel backs only
// where bytes are written, so that it is never doubled and copied while it is read.
std::optional<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request,
                                                   std::uint64_t limit) {
  std::vector<std::uint8_t> body;
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  auto owned = GObjectPtr<GInputStream>::adopt(stream);
  constexpr std::size_t kFirst = std::size_t{16} * 1024, kChunk = std::size_t{256} * 1024;
  const std::size_t most = limit == 0 ? SIZE_MAX - 1 : std::size_t(limit);
  for (std::size_t want = kFirst;; want = std::min(kChunk, most + 1 - body.size())) {
    const std::size_t at = body.size();
    if (at == kFirst && limit != 0) body.reserve(most + 1);
    body.resize(at + want);
    gsize read = 0;
    const bool ok =
        g_input_stream_read_all(stream, body.data() + at, want, &read, nullptr, nullptr);
    body.resize(at + read);
    if (body.size() > most) return std::nullopt;
    if (!ok || read < want) break;
  }
#else
  (void)request;
  (void)limit;
#endif
  return body;
}

// Bounds the reloads made for a certificate before a page commits. on_tls_error spaces them 0, 100
// and 200 ms apart, and the next failure is left to the engine.
constexpr int kCertificateRetries = 3;

// The origins allowed to notify, kept on the web context the webviews share. The engine asks
// for them each time it starts a web process; their pages may notify from the start.
constexpr char kNotificationOrigins[] = "halverd-notification-origins";

void on_initialize_notifications(WebKitWebContext* context, gpointer) {
  const auto* origins = static_cast<const std::vector<std::string>*>(
      g_object_get_data(G_OBJECT(context), kNotificationOrigins));
  GList* allowed = nullptr;
  for (const std::string& origin : origins ? *origins : std::vector<std::string>{}) {
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void allow_notifications(WebKitWebContext* context, const std::vector<std::string>& origins) {
  auto* known = static_cast<std::vector<std::string>*>(
      g_object_get_data(G_OBJECT(context), kNotificationOrigins));
  if (!known) {
    known = new std::vector<std::string>;
    g_object_set_data_full(G_OBJECT(context), kNotificationOrigins, known, [](gpointer data) {
      delete static_cast<std::vector<std::string>*>(data);
    });
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(&on_initialize_notifications), nullptr);
  }
  for (const std::string& origin : origins) {
    if (std::ranges::find(*known, origin) == known->end()) known->push_back(origin);
  }
}

// "https://host:port" of a URI as the engine serialises origins; empty for none.
std::string origin_of(const char* uri) {
  if (!uri || !*uri) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (!origin) return {};
  GCharsPtr text(webkit_security_origin_to_string(origin));
  webkit_security_origin_unref(origin);
  return text ? text.get() : "";
}

// What a permission request asks for, in words for the log.
std::string permission_name(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "notifications";
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "geolocation";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return "screen capture";
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return "camera and microphone";
    return video ? "camera" : "microphone";
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "media device list";
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "pointer lock";
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "media key system";
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "storage access";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "clipboard";
  if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request)) {
    return "media plugin installation";
  }
  return G_OBJECT_TYPE_NAME(request);
}

// The items of the engine's context menu that a product keeps: editing where it applies, the
// link's address and the image. Navigation, opening, downloading, media and inspecting go.
const char* kept_item_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return "Cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return "Copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return "Paste";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return "Select All";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      return "Spelling Suggestion";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      return "No Guesses Found";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      return "Ignore Spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return "Learn Spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return "Ignore Grammar";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return "Copy Link Address";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return "Copy Image";
    default:
      return nullptr;
  }
}

// The log keeps only where the page came from, none of the tokens its address may carry.
std::string for_log(const char* uri) {
  return uri ? log::redacted_url(uri) : std::string();
}

}  // namespace

// Scheme requests not yet answered, by number. Responders hold it weakly, so an answer that comes
// after the webview is gone finds nothing. The map has no lock: responders must go through
// MainThread::run_or_post before touching it.
struct WkgWebview::Pending {
  std::map<std::uint64_t, GObjectPtr<WebKitURISchemeRequest>> requests;
  std::uint64_t next = 1;

  // Takes the request out to be finished, if it still waits for that.
  static GObjectPtr<WebKitURISchemeRequest> take(const std::weak_ptr<Pending>& weak,
                                                 std::uint64_t number) {
    auto pending = weak.lock();
    if (!pending) return {};
    auto found = pending->requests.find(number);
    if (found == pending->requests.end()) return {};
    // Moved out and erased before anyone finishes it, which is what makes an answer count once: a
    // second answer, or the drop notice after an answer, gets an empty pointer and does nothing.
    auto request = std::move(found->second);
    pending->requests.erase(found);
    return request;
  }
};

// The way back from a WebKit object to its webview. Gives null for a view that was never tagged or
// whose webview has been destroyed, since the destructor clears the tag.
WkgWebview* WkgWebview::from_view(WebKitWebView* view) {
  if (!view) return nullptr;
  return static_cast<WkgWebview*>(g_object_get_qdata(G_OBJECT(view), webview_quark()));
}

Result<std::unique_ptr<WkgWebview>> WkgWebview::create(std::shared_ptr<Core> core,
                                                       GtkWindowImpl& window,
                                                       WebviewAttributes attributes) {
  std::unique_ptr<WkgWebview> webview(
      new WkgWebview(std::move(core), window, std::move(attributes)));
  if (!webview->view_) return fail("failed to create webview: WebKit returned no view");
  return webview;
}

WkgWebview::WkgWebview(std::shared_ptr<Core> core, GtkWindowImpl& window,
                       WebviewAttributes attributes)
    : Webview(core->next_webview_id++),
      core_(std::move(core)),
      window_(&window),
      window_id_(window.id()),
      attributes_(std::move(attributes)),
      pending_(std::make_shared<Pending>()) {
  WebKitWebContext* context = core_->contexts.get(attributes_, core_->web_automation);
  for (const auto& [scheme, handler] : attributes_.schemes) {
    core_->contexts.register_scheme(context, scheme);
  }
  allow_notifications(context, attributes_.notification_origins);

  // No script message handler is registered: the engine would not say which frame posted.
  // Strings come from the web-process extension instead (on_user_message).
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_document_start_script(content_.get(), ipc_script(bool(attributes_.on_call)));
  if (!attributes_.notification_origins.empty()) {
    add_document_start_script(content_.get(), kNotificationPermissionScript);
  }
  for (const auto& script : attributes_.initialization_scripts) {
    add_document_start_script(content_.get(), script);
  }

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), !attributes_.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings.get(), attributes_.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  if (attributes_.user_agent) {
    webkit_settings_set_user_agent(settings.get(), attributes_.user_agent->c_str());
  }

  auto* view = static_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                   content_.get(), "settings", settings.get(), nullptr));
  view_ = GObjectPtr<WebKitWebView>::sink(view);
  g_object_set_qdata(G_OBJECT(view), webview_quark(), this);

  if (attributes_.background_color) {
    GdkRGBA color = to_gdk(*attributes_.background_color);
    webkit_web_view_set_background_color(view, &color);
  }

  g_signal_connect(view, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&on_tls_error), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_terminated), this);
  g_signal_connect(view, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(&on_user_message), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&on_button), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(&on_button), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(&on_permission_request), this);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(&on_query_permission), this);
  g_signal_connect(view, "show-notification", G_CALLBACK(&on_show_notification), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(&on_script_dialog), this);

  if (attributes_.drag_drop) {
    std::weak_ptr<Core> weak_core = core_;
    std::weak_ptr<Pending> self_alive = pending_;
    take_over_drag_and_drop(GTK_WIDGET(view), [this, weak_core, self_alive](DragDrop drop) {
      auto core = weak_core.lock();
      if (!core || self_alive.expired() || !window_) return;
      const PhysicalPoint p =
          window_->to_physical(GTK_WIDGET(view_.get()), drop.position.x, drop.position.y);
      drop.position = p;
      // Delivered in a later turn of the loop, never from inside the engine's drag handling.
      // The window it is in now: a reparented webview reports to its new one.
      core->main->post([weak_core, window_id = window_id_, drop = std::move(drop)]() mutable {
        if (auto core = weak_core.lock()) core->emit(WindowEvent{window_id, std::move(drop)});
      });
    });
  }

  gtk_container_add(window.webview_host(), GTK_WIDGET(view));
  window.add_webview(this);
  gtk_widget_show(GTK_WIDGET(view));
  if (attributes_.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
  if (!attributes_.url.empty()) webkit_web_view_load_uri(view, attributes_.url.c_str());
}

WkgWebview::~WkgWebview() {
  // Answer what is still open, so the page sees a failed request rather than one that hangs.
  for (auto& [number, request] : pending_->requests) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "webview closed"));
    webkit_uri_scheme_request_finish_error(request.get(), error.get());
  }
  pending_->requests.clear();
  if (window_) window_->remove_webview(this);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_object_set_qdata(G_OBJECT(view_.get()), webview_quark(), nullptr);
    if (alive()) gtk_widget_destroy(GTK_WIDGET(view_.get()));
  }
}

void WkgWebview::detach() {
  window_ = nullptr;
}

void WkgWebview::on_destroy(GtkWidget*, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  webview->mark_destroyed();
  if (webview->window_) webview->window_->remove_webview(webview);
  webview->window_ = nullptr;
}

double WkgWebview::scale_factor_impl() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(view_.get()));
}

void WkgWebview::evaluate_script_impl(std::string_view script) {
  compat::evaluate_script(view_.get(), script);
}

std::string WkgWebview::url_impl() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri ? uri : "";
}

Result<void> WkgWebview::load_url_impl(std::string_view url) {
  webkit_web_view_load_uri(view_.get(), std::string(url).c_str());
  return {};
}

Result<void> WkgWebview::reload_impl() {
  webkit_web_view_reload(view_.get());
  return {};
}

PhysicalPosition WkgWebview::position_impl() const {
  if (!window_) return {};
  const PhysicalPoint p = window_->to_physical(GTK_WIDGET(view_.get()), 0, 0);
  return {std::int32_t(p.x), std::int32_t(p.y)};
}

PhysicalSize WkgWebview::size_impl() const {
  GtkWidget* widget = GTK_WIDGET(view_.get());
  const int scale = gtk_widget_get_scale_factor(widget);
  return {std::uint32_t(gtk_widget_get_allocated_width(widget) * scale),
          std::uint32_t(gtk_widget_get_allocated_height(widget) * scale)};
}

Result<void> WkgWebview::print_impl() {
  auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_.get()));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_.get()));
  webkit_print_operation_run_dialog(operation.get(),
                                    GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  return {};
}

Result<void> WkgWebview::set_zoom_impl(double factor) {
  webkit_web_view_set_zoom_level(view_.get(), factor);
  return {};
}

Result<void> WkgWebview::focus_impl() {
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  return {};
}

void WkgWebview::execute_editing_command(const char* command) {
  if (alive()) webkit_web_view_execute_editing_command(view_.get(), command);
}

void WkgWebview::handle_scheme_request(WebKitURISchemeRequest* request) {
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  const SchemeHandler* handler = nullptr;
  for (const auto& [name, h] : attributes_.schemes) {
    if (g_ascii_strcasecmp(name.c_str(), scheme) == 0) handler = &h;
  }
  if (!handler || !*handler) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                                "scheme %s is not served by this webview", scheme));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }

  SchemeRequest incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method ? method : "GET";
  incoming.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<SchemeRequest*>(out)->headers.emplace_back(name, value);
        },
        &incoming);
  }
  if (auto body = read_body(request, core_->max_request_body_bytes)) {
    incoming.body = std::move(*body);
  } else {
    incoming.body_too_large = true;
  }

  // Kept until answered. A request whose every responder is gone unanswered (the bridge drops
  // calls with a wrong key) fails at once, so no page can make requests pile up here.
  const std::uint64_t number = pending_->next++;
  pending_->requests.emplace(number, GObjectPtr<WebKitURISchemeRequest>::retain(request));
  std::weak_ptr<Pending> weak = pending_;
  std::shared_ptr<MainThread> main = core_->main;
  SchemeResponder responder(
      [weak, main, number](SchemeResponse response) {
        main->run_or_post([weak, number, response = std::move(response)]() mutable {
          if (auto owned = Pending::take(weak, number)) {
            compat::finish_scheme_request(owned.get(), response.status, response.headers,
                                          std::move(response.body));
          }
        });
      },
      [weak, main, number] {
        main->run_or_post([weak, number] {
          if (auto owned = Pending::take(weak, number)) {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                                "the request was dropped without an answer"));
            webkit_uri_scheme_request_finish_error(owned.get(), error.get());
          }
        });
      });
  core_->enter([&] { (*handler)(std::move(incoming), responder); });
}

std::size_t WkgWebview::pending_requests() const {
  return pending_->requests.size();
}

namespace {

// The bytes of an "ay" child of a message's parameters, copied out.
std::vector<std::uint8_t> child_bytes(GVariant* parameters, gsize index) {
  GVariantPtr child(g_variant_get_child_value(parameters, index));
  gsize size = 0;
  const auto* data =
      static_cast<const std::uint8_t*>(g_variant_get_fixed_array(child.get(), &size, 1));
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

std::string child_string(GVariant* parameters, gsize index, const char* fallback) {
  const char* text = nullptr;
  g_variant_get_child(parameters, index, "&s", &text);
  return text ? text : fallback;
}

}  // namespace

void WkgWebview::handle_call(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!attributes_.on_call || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webext::kCallParameters))) {
    return;
  }
  PageCall call;
  {
    auto text = child_bytes(parameters, 0);
    call.text.assign(text.begin(), text.end());
  }
  gboolean is_bytes = FALSE;
  g_variant_get_child(parameters, 1, "b", &is_bytes);
  call.payload_is_bytes = is_bytes;
  call.payload = child_bytes(parameters, 2);
  call.frame_url = child_string(parameters, 3, "");
  call.frame_origin = child_string(parameters, 4, "null");

  // Kept until answered; the reply goes from the main thread. A call let go unanswered gets no
  // reply, and the page hears nothing of it.
  auto kept = GObjectPtr<WebKitUserMessage>::retain(message);
  std::shared_ptr<MainThread> main = core_->main;
  CallResponder responder([kept, main](CallAnswer answer) mutable {
    main->run_or_post([kept = std::move(kept), answer = std::move(answer)]() mutable {
      // Handed to the message as it is, never copied; JSON text goes with a NUL after it, so
      // that the page side parses it in place.
      const bool is_bytes = std::holds_alternative<std::vector<std::uint8_t>>(answer.value);
      if (auto* text = std::get_if<std::string>(&answer.value)) text->push_back('\0');
      auto* owned = new decltype(answer.value)(std::move(answer.value));
      const auto [data, size] = std::visit(
          [](const auto& v) { return std::pair<const void*, std::size_t>(v.data(), v.size()); },
          *owned);
      GBytes* bytes = g_bytes_new_with_free_func(
          data, size, [](gpointer p) { delete static_cast<decltype(owned)>(p); }, owned);
      GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
      g_bytes_unref(bytes);
      webkit_user_message_send_reply(
          kept.get(),
          webkit_user_message_new(webext::kCallMessage,
                                  g_variant_new("(bb@ay)", answer.ok, is_bytes, value)));
    });
  });
  core_->enter([&] { attributes_.on_call(std::move(call), std::move(responder)); });
}

gboolean WkgWebview::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  if (g_strcmp0(webkit_user_message_get_name(message), webext::kCallMessage) == 0) {
    webview->handle_call(message);
    return TRUE;
  }
  if (g_strcmp0(webkit_user_message_get_name(message), webext::kPostMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!webview->attributes_.on_message || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webext::kPostParameters))) {
    return TRUE;
  }
  // The posted string's bytes, and the URI and the origin the web process holds for the frame
  // that posted it.
  GVariantPtr bytes(g_variant_get_child_value(parameters, 0));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
  PostedMessage posted{.body = std::string(data ? data : "", data ? size : 0)};
  const char* uri = nullptr;
  const char* origin = nullptr;
  g_variant_get_child(parameters, 1, "&s", &uri);
  g_variant_get_child(parameters, 2, "&s", &origin);
  posted.frame_url = uri ? uri : "";
  posted.frame_origin = origin ? origin : "null";
  gboolean has_bytes = FALSE;
  g_variant_get_child(parameters, 3, "b", &has_bytes);
  if (has_bytes) posted.payload_bytes = child_bytes(parameters, 4);
  webview->core_->enter([&] { webview->attributes_.on_message(std::move(posted)); });
  return TRUE;
}

gboolean WkgWebview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const NavigationCause cause = webkit_navigation_action_is_user_gesture(action)
                                        ? NavigationCause::User
                                        : NavigationCause::Script;
      bool allowed = true;
      if (webview->attributes_.on_navigation) {
        const std::string target = uri ? uri : "";
        webview->core_->enter([&] { allowed = webview->attributes_.on_navigation(target, cause); });
      }
      if (allowed) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Answered with no window: nothing opens.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* WkgWebview::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Null tells WebKit that no view was made for the request, so nothing opens here either.
  return nullptr;
}

void WkgWebview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  static constexpr const char* kNames[] = {"started", "redirected", "committed", "finished"};
  if (static_cast<std::size_t>(event) < std::size(kNames)) {
    log::debug(log::target::kWindow, "page load {}: {}", kNames[event],
               for_log(webkit_web_view_get_uri(view)));
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    webview->certificate_retries_ = 0;
    webview->committed_origin_ = origin_of(webkit_web_view_get_uri(view));
  }
  if (!webview->attributes_.on_page_load) return;
  std::optional<PageLoad> state;
  if (event == WEBKIT_LOAD_STARTED) state = PageLoad::Started;
  if (event == WEBKIT_LOAD_COMMITTED) state = PageLoad::Committed;
  if (event == WEBKIT_LOAD_FINISHED) state = PageLoad::Finished;
  if (!state) return;
  // The load that failed on a certificate and is being made again ends unseen.
  if (*state == PageLoad::Finished && std::exchange(webview->retrying_load_, false)) return;
  const std::string url = webview->url();
  webview->core_->enter([&] { webview->attributes_.on_page_load(*state, url); });
}

gboolean WkgWebview::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                    gpointer) {
  log::debug(log::target::kWindow, "page load failed: {}: {}", for_log(uri),
             error ? error->message : "");
  return FALSE;
}

// Returns TRUE when it has arranged another load and FALSE to keep the engine's error. A
// certificate not yet allowed for the host must verify against the extra authority; one already
// allowed is just allowed again and retried.
gboolean WkgWebview::on_tls_error(WebKitWebView* view, char* uri, GTlsCertificate* certificate,
                                  GTlsCertificateFlags, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  const ExtraTrust& trust = webview->core_->trust;
  if (trust.empty() || !uri) return FALSE;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return FALSE;
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  // IPv6 literals come bracketed from the URL.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  WebKitWebContext* context = webkit_web_view_get_context(view);
  auto& allowed = webview->core_->allowed_certificates;
  // Host and certificate must both match. A host that presents a different certificate goes
  // through the full verification again.
  const bool known = std::ranges::any_of(allowed, [&](const auto& entry) {
    return entry.first == host && g_tls_certificate_is_same(entry.second.get(), certificate);
  });
  if (known) {
    // The allowance travels to the network process on a channel of its own, so a load made
    // right after it can still get there first and fail. A few more tries, later each time;
    // past that it would only loop.
    if (webview->certificate_retries_ >= kCertificateRetries) return FALSE;
    compat::allow_certificate_for_host(context, certificate, host.c_str());
    log::debug(log::target::kWindow, "allowed certificate for {} failed again; loading again",
               host);
  } else {
    const auto identities = trust.verified_identities(certificate, host);
    if (identities.empty()) return FALSE;
    for (const auto& name : identities) {
      compat::allow_certificate_for_host(context, certificate, name.c_str());
      // Recorded for every verified name in the list shared through the core, so a later failure
      // on one of them, in any webview of that core, counts as known.
      allowed.emplace_back(name, GObjectPtr<GTlsCertificate>::retain(certificate));
    }
    log::debug(log::target::kWindow, "certificate for {} verified against the extra CA", host);
  }
  // The counter rises after it is used: the first retry waits 0 ms, the second 100 and the third
  // 200. It then stands at 3, and the next failure of a known certificate is given up.
  const guint delay_ms = 100 * guint(webview->certificate_retries_++);
  webview->retrying_load_ = true;
  // The load is made again from the loop, not from inside this signal: WebKit is still winding
  // up the failed navigation when the handler returns, and ends it with a "finished" event.
  struct Retry {
    GWeakRef view;
    std::string uri;
  };
  auto* retry = new Retry{{}, uri};
  // The view may be gone by the time the timer fires, so it is held weakly. GLib tracks a GWeakRef
  // by its address, which is why Retry lives on the heap and is never moved.
  g_weak_ref_init(&retry->view, view);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      [](gpointer data) -> gboolean {
        auto* retry = static_cast<Retry*>(data);
        if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&retry->view))) {
          webkit_web_view_load_uri(view, retry->uri.c_str());
          // g_weak_ref_get returned a strong reference, which kept the view alive through the load
          // call and is given back here.
          g_object_unref(view);
        }
        return G_SOURCE_REMOVE;
      },
      retry,
      [](gpointer data) {
        auto* retry = static_cast<Retry*>(data);
        g_weak_ref_clear(&retry->view);
        delete retry;
      });
  return TRUE;
}

void WkgWebview::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  log::debug(log::target::kWindow, "web content process terminated");
  const auto* windows = webview->core_->windows.borrow();
  if (!windows) {
    log::error(log::target::kWindow, "failed to borrow windows");
    return;
  }
  auto found = windows->find(webview->window_id_);
  if (found == windows->end()) {
    log::error(log::target::kWindow, "failed to get window");
    return;
  }
  WkgWebview* target = found->second->find_webview(webview->id());
  if (!target) {
    log::error(log::target::kWindow, "failed to find webview");
    return;
  }
  if (auto reloaded = target->reload(); !reloaded) {
    log::error(log::target::kWindow, "failed to reload webview: {}", reloaded.error().message);
    return;
  }
  log::debug(log::target::kWindow, "webview reloaded");
}

gboolean WkgWebview::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  // Only reported to the window. Returning FALSE lets the press or release go on to the page.
  if (webview->window_) webview->window_->note_button(event);
  return FALSE;
}

}  // namespace halverd::platform::gtk

// What a page asks of the user ----------------------------------------------------------------
// The context menu, permissions, desktop notifications and the alert, confirm and prompt
// dialogs: those of a desktop product, not of a browser.

namespace halverd::platform::gtk {

gboolean WkgWebview::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult*, gpointer) {
  // A page that took the event itself still gets an empty menu asked for after an earlier menu
  // on a text field; there is nothing to show.
  if (webkit_context_menu_get_n_items(menu) == 0) return TRUE;
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    if (!webkit_context_menu_item_is_separator(item) &&
        !kept_item_name(webkit_context_menu_item_get_stock_action(item))) {
      dropped.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);

  // Separators only between kept items, one at a time.
  std::vector<WebKitContextMenuItem*> extra;
  std::string offered;
  bool after_item = false;
  WebKitContextMenuItem* separator = nullptr;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_item || separator) extra.push_back(item);
      if (after_item && !separator) separator = item;
      continue;
    }
    separator = nullptr;
    after_item = true;
    if (!offered.empty()) offered += ", ";
    offered += kept_item_name(webkit_context_menu_item_get_stock_action(item));
  }
  if (separator) extra.push_back(separator);
  for (WebKitContextMenuItem* item : extra) webkit_context_menu_remove(menu, item);

  log::debug(log::target::kWindow, "context menu: {}", offered.empty() ? "none" : offered);
  // Nothing left: no menu at all rather than an empty one.
  return offered.empty() ? TRUE : FALSE;
}

gboolean WkgWebview::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                           gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  // The engine refuses requests of frames from another origin than the page's by itself, so
  // this is the page's; and the page that asks is the one committed, not one still loading.
  std::string origin = webview->committed_origin_;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    origin = webkit_website_data_access_permission_request_get_requesting_domain(
        WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && !origin.empty() &&
             std::ranges::find(webview->attributes_.notification_origins, origin) !=
                 webview->attributes_.notification_origins.end()) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  webkit_permission_request_deny(request);
  log::info(log::target::kWindow, "refused the {} permission to {}", permission_name(request),
            origin.empty() ? "a page without an origin" : origin);
  return TRUE;
}

gboolean WkgWebview::on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                         gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  const auto& allowed = webview->attributes_.notification_origins;
  bool granted = false;
  if (g_strcmp0(webkit_permission_state_query_get_name(query), "notifications") == 0) {
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    GCharsPtr text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    granted = text && std::ranges::find(allowed, std::string(text.get())) != allowed.end();
  }
  // Answered as it will be decided: nothing else is ever granted.
  webkit_permission_state_query_finish(
      query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

gboolean WkgWebview::on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                          gpointer) {
  // Shown by the engine's freedesktop notifications support; a click on it brings the window
  // that showed it to the front. Disconnected when the view goes.
  g_signal_connect_object(notification, "clicked",
                          G_CALLBACK(+[](WebKitNotification*, gpointer view) {
                            WkgWebview* webview = from_view(WEBKIT_WEB_VIEW(view));
                            if (webview && webview->window_) (void)webview->window_->set_focus();
                          }),
                          view, GConnectFlags(0));
  return FALSE;
}

namespace {

// An open dialog and the page's dialog it answers; the page waits until it is closed.
struct OpenDialog {
  WebKitScriptDialog* dialog;  // a reference of its own
  GtkWidget* entry = nullptr;  // a prompt's, owned by the dialog widget
};

void answer_dialog(GtkDialog* widget, int response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Without a text the prompt answers null, as a cancelled one does.
      if (accepted) {
        webkit_script_dialog_prompt_set_text(open->dialog,
                                             gtk_entry_get_text(GTK_ENTRY(open->entry)));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// With the dialog widget, however it went (answered, or destroyed with its window).
void close_dialog(gpointer data, GClosure*) {
  auto* open = static_cast<OpenDialog*>(data);
  webkit_script_dialog_close(open->dialog);
  webkit_script_dialog_unref(open->dialog);
  delete open;
}

}  // namespace

gboolean WkgWebview::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog,
                                      gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* widget = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(dialog));
  // The engine's own dialogs are titled "JavaScript - <address>"; a product names itself.
  gtk_window_set_title(GTK_WINDOW(widget), webview->attributes_.dialog_title.c_str());
  auto* buttons = GTK_DIALOG(widget);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_dialog_add_buttons(buttons, "_Stay on Page", GTK_RESPONSE_CANCEL, "_Leave Page",
                           GTK_RESPONSE_OK, nullptr);
  } else if (alert) {
    gtk_dialog_add_button(buttons, "_OK", GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_buttons(buttons, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK,
                           nullptr);
  }
  gtk_dialog_set_default_response(buttons, GTK_RESPONSE_OK);

  auto* open = new OpenDialog{webkit_script_dialog_ref(dialog)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(open->entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
    gtk_box_pack_end(GTK_BOX(area), open->entry, FALSE, FALSE, 0);
    gtk_widget_show(open->entry);
  }
  g_signal_connect_data(widget, "response", G_CALLBACK(&answer_dialog), open, &close_dialog,
                        GConnectFlags(0));
  gtk_widget_show(widget);
  return TRUE;
}

}  // namespace halverd::platform::gtk

// Webview services --------------------------------------------------------------------------------
// Placement inside the window's content area (a GtkOverlay, whose main child honours alignment
// and margins), visibility, colour, website data and moving to another window.

namespace halverd::platform::gtk {

Result<void> WkgWebview::set_visible_impl(bool visible) {
  if (visible) {
    gtk_widget_show(GTK_WIDGET(view_.get()));
  } else {
    gtk_widget_hide(GTK_WIDGET(view_.get()));
  }
  return {};
}

Result<void> WkgWebview::set_position_impl(PhysicalPosition position) {
  GtkWidget* widget = GTK_WIDGET(view_.get());
  const int scale = gtk_widget_get_scale_factor(widget);
  // Placed at a position, the webview keeps the size it has now.
  if (gtk_widget_get_halign(widget) == GTK_ALIGN_FILL) (void)set_auto_resize(false);
  gtk_widget_set_margin_start(widget, position.x / scale);
  gtk_widget_set_margin_top(widget, position.y / scale);
  return {};
}

Result<void> WkgWebview::set_size_impl(PhysicalSize size) {
  GtkWidget* widget = GTK_WIDGET(view_.get());
  const int scale = gtk_widget_get_scale_factor(widget);
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_size_request(widget, int(size.width / std::uint32_t(scale)),
                              int(size.height / std::uint32_t(scale)));
  return {};
}

Result<void> WkgWebview::set_auto_resize_impl(bool auto_resize) {
  GtkWidget* widget = GTK_WIDGET(view_.get());
  if (auto_resize) {
    gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
    gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
    gtk_widget_set_margin_start(widget, 0);
    gtk_widget_set_margin_top(widget, 0);
    gtk_widget_set_size_request(widget, -1, -1);
    return {};
  }
  const int scale = gtk_widget_get_scale_factor(widget);
  const PhysicalSize now = size();
  return set_size({now.width ? now.width : std::uint32_t(scale),
                   now.height ? now.height : std::uint32_t(scale)});
}

Result<void> WkgWebview::set_background_color_impl(std::optional<Rgba> color) {
  GdkRGBA rgba = to_gdk(color.value_or(Rgba{255, 255, 255, 255}));
  webkit_web_view_set_background_color(view_.get(), &rgba);
  return {};
}

Result<void> WkgWebview::clear_browsing_data_impl() {
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view_.get());
  if (!manager) return fail("the webview has no website data manager");
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GErrorPtr error;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                      error.out())) {
          log::warn(log::target::kWindow, "clearing the browsing data failed: {}",
                    error ? error->message : "unknown error");
        }
      },
      nullptr);
  return {};
}

Result<void> WkgWebview::reparent_impl(Window& window) {
  auto* target = dynamic_cast<GtkWindowImpl*>(&window);
  if (!target) return fail(std::string(kWindowDestroyed));
  if (target == window_) return {};
  GtkWidget* widget = GTK_WIDGET(view_.get());
  // view_ holds a reference of its own, so the widget outlives the move.
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
  if (window_) window_->remove_webview(this);
  gtk_container_add(target->webview_host(), widget);
  target->add_webview(this);
  window_ = target;
  window_id_ = target->id();
  return {};
}

}  // namespace halverd::platform::gtk
