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

GQuark webview_quark() { return g_quark_from_static_string("halverd-webview"); }

// The toolkit's own first script, top frame only: the frozen window.ipc the page bridge posts
// through. It takes the web-process extension's posting function, which sends the top frame's
// own URL with every string, into its closure before any page script runs, and removes the
// global. Without the extension nothing can be posted.
std::string ipc_script() {
  return fmt::format(R"js(;(function () {{
  const post = window.{0}
  delete window.{0}
  Object.defineProperty(window, 'ipc', {{
    value: Object.freeze({{
      postMessage: function (s) {{
        if (typeof post !== 'function') throw new Error('the shell cannot receive messages from this page')
        post(s)
      }}
    }})
  }})
}})())js",
                     webext::kPostFunction);
}

void add_document_start_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  auto owned = GObjectPtr<GInputStream>::adopt(stream);
  std::uint8_t chunk[16384];
  for (;;) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, nullptr)) break;
    body.insert(body.end(), chunk, chunk + read);
    if (read < sizeof chunk) break;
  }
#else
  (void)request;
#endif
  return body;
}

constexpr int kCertificateRetries = 3;

// The log keeps only where the page came from, none of the tokens its address may carry.
std::string for_log(const char* uri) {
  return uri ? log::redacted_url(uri) : std::string();
}

}  // namespace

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
    auto request = std::move(found->second);
    pending->requests.erase(found);
    return request;
  }
};

WkgWebview* WkgWebview::from_view(WebKitWebView* view) {
  if (!view) return nullptr;
  return static_cast<WkgWebview*>(g_object_get_qdata(G_OBJECT(view), webview_quark()));
}

Result<std::unique_ptr<WkgWebview>> WkgWebview::create(std::shared_ptr<Core> core,
                                                       GtkWindowImpl& window,
                                                       WebviewAttributes attributes) {
  if (!window.alive()) return fail("failed to create webview: the window is closed");
  std::unique_ptr<WkgWebview> webview(new WkgWebview(std::move(core), window, std::move(attributes)));
  if (!webview->view_) return fail("failed to create webview: WebKit returned no view");
  return webview;
}

WkgWebview::WkgWebview(std::shared_ptr<Core> core, GtkWindowImpl& window,
                       WebviewAttributes attributes)
    : core_(std::move(core)),
      window_(&window),
      window_id_(window.id()),
      id_(core_->next_webview_id++),
      attributes_(std::move(attributes)),
      pending_(std::make_shared<Pending>()) {
  WebKitWebContext* context = core_->contexts.get(attributes_, core_->web_automation);
  for (const auto& [scheme, handler] : attributes_.schemes) {
    core_->contexts.register_scheme(context, scheme);
  }

  // No script message handler is registered: the engine would not say which frame posted.
  // Strings come from the web-process extension instead (on_user_message).
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_document_start_script(content_.get(), ipc_script());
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

  auto* view = static_cast<WebKitWebView*>(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_.get(),
      "settings", settings.get(), nullptr));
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

  if (attributes_.drag_drop) {
    std::weak_ptr<Core> weak_core = core_;
    std::weak_ptr<Pending> self_alive = pending_;
    take_over_drag_and_drop(GTK_WIDGET(view), [this, weak_core, self_alive](DragDrop drop) {
      auto core = weak_core.lock();
      if (!core || self_alive.expired() || !window_) return;
      const PhysicalPoint p = window_->to_physical(GTK_WIDGET(view_.get()), drop.position.x,
                                                   drop.position.y);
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
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(view_.get()));
  }
}

void WkgWebview::detach() { window_ = nullptr; }

void WkgWebview::on_destroy(GtkWidget*, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  webview->destroyed_ = true;
  if (webview->window_) webview->window_->remove_webview(webview);
  webview->window_ = nullptr;
}

void WkgWebview::evaluate_script(std::string_view script) {
  if (!alive()) return;
  compat::evaluate_script(view_.get(), script);
}

std::string WkgWebview::url() const {
  if (!view_) return {};
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri ? uri : "";
}

Result<void> WkgWebview::load_url(std::string_view url) {
  if (!alive()) return fail("webview not found");
  webkit_web_view_load_uri(view_.get(), std::string(url).c_str());
  return {};
}

Result<void> WkgWebview::reload() {
  if (!alive()) return fail("the webview has been destroyed");
  webkit_web_view_reload(view_.get());
  return {};
}

PhysicalPosition WkgWebview::position() const {
  if (!alive() || !window_) return {};
  const PhysicalPoint p = window_->to_physical(GTK_WIDGET(view_.get()), 0, 0);
  return {std::int32_t(p.x), std::int32_t(p.y)};
}

PhysicalSize WkgWebview::size() const {
  if (!alive()) return {};
  GtkWidget* widget = GTK_WIDGET(view_.get());
  const int scale = gtk_widget_get_scale_factor(widget);
  return {std::uint32_t(gtk_widget_get_allocated_width(widget) * scale),
          std::uint32_t(gtk_widget_get_allocated_height(widget) * scale)};
}

Result<void> WkgWebview::print() {
  if (!alive()) return fail("webview not found");
  auto operation =
      GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_.get()));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_.get()));
  webkit_print_operation_run_dialog(operation.get(),
                                    GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  return {};
}

Result<void> WkgWebview::set_zoom(double factor) {
  if (!alive()) return fail("webview not found");
  if (!(factor > 0)) return fail("zoom factor must be positive");
  webkit_web_view_set_zoom_level(view_.get(), factor);
  return {};
}

Result<void> WkgWebview::focus() {
  if (!alive()) return fail("webview not found");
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
  incoming.body = read_body(request);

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

std::size_t WkgWebview::pending_requests() const { return pending_->requests.size(); }

gboolean WkgWebview::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), webext::kPostMessage) != 0) return FALSE;
  auto* webview = static_cast<WkgWebview*>(self);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!webview->attributes_.on_message || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webext::kPostParameters))) {
    return TRUE;
  }
  // The posted string's bytes and the URI the web process holds for the frame that posted it.
  GVariantPtr bytes(g_variant_get_child_value(parameters, 0));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
  std::string body(data ? data : "", data ? size : 0);
  const char* uri = nullptr;
  g_variant_get_child(parameters, 1, "&s", &uri);
  std::string frame_url = uri ? uri : "";
  webview->core_->enter(
      [&] { webview->attributes_.on_message(std::move(body), std::move(frame_url)); });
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
  return nullptr;
}

void WkgWebview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* webview = static_cast<WkgWebview*>(self);
  static constexpr const char* kNames[] = {"started", "redirected", "committed", "finished"};
  if (static_cast<std::size_t>(event) < std::size(kNames)) {
    log::debug(log::target::kWindow, "page load {}: {}", kNames[event],
               for_log(webkit_web_view_get_uri(view)));
  }
  if (event == WEBKIT_LOAD_COMMITTED) webview->certificate_retries_ = 0;
  if (!webview->attributes_.on_page_load) return;
  std::optional<PageLoad> state;
  if (event == WEBKIT_LOAD_STARTED) state = PageLoad::Started;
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
      allowed.emplace_back(name, GObjectPtr<GTlsCertificate>::retain(certificate));
    }
    log::debug(log::target::kWindow, "certificate for {} verified against the extra CA", host);
  }
  const guint delay_ms = 100 * guint(webview->certificate_retries_++);
  webview->retrying_load_ = true;
  // The load is made again from the loop, not from inside this signal: WebKit is still winding
  // up the failed navigation when the handler returns, and ends it with a "finished" event.
  struct Retry {
    GWeakRef view;
    std::string uri;
  };
  auto* retry = new Retry{{}, uri};
  g_weak_ref_init(&retry->view, view);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      [](gpointer data) -> gboolean {
        auto* retry = static_cast<Retry*>(data);
        if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&retry->view))) {
          webkit_web_view_load_uri(view, retry->uri.c_str());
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
  WkgWebview* target = found->second->find_webview(webview->id_);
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
  if (webview->window_) webview->window_->note_button(event);
  return FALSE;
}

}  // namespace halverd::platform::gtk

// Webview services --------------------------------------------------------------------------------
// Placement inside the window's content area (a GtkOverlay, whose main child honours alignment
// and margins), visibility, colour, website data and moving to another window.

namespace halverd::platform::gtk {

Result<void> WkgWebview::set_visible(bool visible) {
  if (!alive()) return fail(std::string(kWebviewDestroyed));
  if (visible) {
    gtk_widget_show(GTK_WIDGET(view_.get()));
  } else {
    gtk_widget_hide(GTK_WIDGET(view_.get()));
  }
  return {};
}

Result<void> WkgWebview::set_position(PhysicalPosition position) {
  if (!alive()) return fail(std::string(kWebviewDestroyed));
  GtkWidget* widget = GTK_WIDGET(view_.get());
  const int scale = gtk_widget_get_scale_factor(widget);
  // Placed at a position, the webview keeps the size it has now.
  if (gtk_widget_get_halign(widget) == GTK_ALIGN_FILL) (void)set_auto_resize(false);
  // Inside a window of at most 8192 pixels a side (gtk.window.cpp).
  gtk_widget_set_margin_start(widget, std::clamp(position.x / scale, 0, 8192));
  gtk_widget_set_margin_top(widget, std::clamp(position.y / scale, 0, 8192));
  return {};
}

Result<void> WkgWebview::set_size(PhysicalSize size) {
  if (!alive()) return fail(std::string(kWebviewDestroyed));
  GtkWidget* widget = GTK_WIDGET(view_.get());
  const int scale = gtk_widget_get_scale_factor(widget);
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  // At most what a window may be (gtk.window.cpp).
  auto extent = [scale](std::uint32_t px) {
    return int(std::clamp<std::uint32_t>(px / std::uint32_t(scale), 1, 8192));
  };
  gtk_widget_set_size_request(widget, extent(size.width), extent(size.height));
  return {};
}

Result<void> WkgWebview::set_auto_resize(bool auto_resize) {
  if (!alive()) return fail(std::string(kWebviewDestroyed));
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

Result<void> WkgWebview::set_background_color(std::optional<Rgba> color) {
  if (!alive()) return fail(std::string(kWebviewDestroyed));
  GdkRGBA rgba = to_gdk(color.value_or(Rgba{255, 255, 255, 255}));
  webkit_web_view_set_background_color(view_.get(), &rgba);
  return {};
}

Result<void> WkgWebview::clear_browsing_data() {
  if (!alive()) return fail(std::string(kWebviewDestroyed));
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

Result<void> WkgWebview::reparent(Window& window) {
  if (!alive()) return fail(std::string(kWebviewDestroyed));
  auto* target = dynamic_cast<GtkWindowImpl*>(&window);
  if (!target || !target->alive()) return fail(std::string(kWindowDestroyed));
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
