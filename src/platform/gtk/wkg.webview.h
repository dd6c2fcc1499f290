/*
 * Presents one WebKitWebView, held together with its content manager, through the toolkit-neutral
 * Webview interface. Requests from the program come in through the _impl overrides, while WebKit
 * and GTK report back through the static on_ handlers. Scheme requests take a path of their own:
 * they enter at handle_scheme_request and are kept in shared state until answered. The hosting
 * window is only borrowed, and detach() is the call that tells the webview the window has gone.
 */
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk.core.h"
#include "platform/toolkit.h"

namespace halverd::platform::gtk {

// A forward declaration is enough here, because this header uses the window only by reference and
// pointer.
class GtkWindowImpl;

class WkgWebview final : public Webview {
 public:
  // The constructor is private, so this is the way in for other code, and a failure arrives as a
  // Result instead of a half-made webview.
  static Result<std::unique_ptr<WkgWebview>> create(std::shared_ptr<Core> core,
                                                    GtkWindowImpl& window,
                                                    WebviewAttributes attributes);
  ~WkgWebview() override;

  // Toolkit side.
  static WkgWebview* from_view(WebKitWebView* view);
  // The pointer is borrowed: view_ keeps the view, so a caller must not unref it.
  WebKitWebView* native() const { return view_.get(); }
  // Held by value, so it can still be read when window() returns null.
  WindowId window_id() const { return window_id_; }
  void handle_scheme_request(WebKitURISchemeRequest* request);
  // Scheme requests handed to a handler and not answered yet.
  std::size_t pending_requests() const;
  void execute_editing_command(const char* command);
  // Window destroyed under us.
  void detach();
  // Check for null before use, since the webview can outlive its window.
  GtkWindowImpl* window() const { return window_; }

 protected:
  double scale_factor_impl() const override;
  void evaluate_script_impl(std::string_view script) override;
  std::string url_impl() const override;
  Result<void> load_url_impl(std::string_view url) override;
  Result<void> reload_impl() override;
  PhysicalPosition position_impl() const override;
  PhysicalSize size_impl() const override;
  Result<void> print_impl() override;
  Result<void> set_zoom_impl(double factor) override;
  Result<void> focus_impl() override;

  // Webview services (wkg.webview.cpp, its own section).
  Result<void> set_visible_impl(bool visible) override;
  Result<void> set_position_impl(PhysicalPosition position) override;
  Result<void> set_size_impl(PhysicalSize size) override;
  Result<void> set_auto_resize_impl(bool auto_resize) override;
  Result<void> set_background_color_impl(std::optional<Rgba> color) override;
  Result<void> clear_browsing_data_impl() override;
  Result<void> reparent_impl(Window& window) override;

 private:
  WkgWebview(std::shared_ptr<Core> core, GtkWindowImpl& window, WebviewAttributes attributes);
  // Declared only; a shared_ptr member can hold an incomplete type because its deleter is fixed
  // when the pointer is created.
  struct Pending;

  // The handlers are static because GObject signals call plain C functions; the object comes back
  // through the self pointer given when connecting.
  static void on_destroy(GtkWidget*, gpointer self);
  // In the handlers that return gboolean, TRUE tells the emitter that the signal was handled, and
  // FALSE lets other handlers or the default action run.
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  void handle_call(WebKitUserMessage* message);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer);
  static gboolean on_tls_error(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags,
                               gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_query_permission(WebKitWebView*, WebKitPermissionStateQuery*, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);

  // Declared first and so destroyed last, after view_ and content_ have let go of their objects.
  std::shared_ptr<Core> core_;
  GtkWindowImpl* window_;  // null once detached
  WindowId window_id_;
  WebviewAttributes attributes_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<WebKitUserContentManager> content_;
  bool retrying_load_ = false;
  // Loads made again after a certificate failure since the last page was committed.
  int certificate_retries_ = 0;
  // The origin of the page last committed: the one whose scripts run.
  std::string committed_origin_;
  // Scheme requests waiting for their answer, by a number the responder carries.
  std::shared_ptr<Pending> pending_;
};

}  // namespace halverd::platform::gtk
