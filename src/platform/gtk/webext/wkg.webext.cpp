// halverd-webext: the web-process extension of the GTK webview. WebKitGTK's script messages do
// not say which frame posted them, but here, in the web process, every frame is known with its
// own URI. So every frame gets a native posting function as its window object is cleared; a call
// sends the string to the webview together with the URI the engine holds for that frame and the
// origin of its document, neither of which a script can choose.
//
// Built as a module on its own: it runs inside the engine's web processes and links nothing of
// the shell.

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webext/protocol.h"

namespace {

using halverd::platform::gtk::GBytesPtr;
using halverd::platform::gtk::GCharsPtr;
using halverd::platform::gtk::GObjectPtr;
using namespace halverd::platform::gtk::webext;

// What one posting function needs; freed with the function.
struct Binding {
  WebKitWebExtension* extension;  // lives as long as the process
  WebKitScriptWorld* own_world;   // likewise
  GObjectPtr<WebKitFrame> frame;
  guint64 page_id;
};

// The origin of the frame's document as the engine serialises it ("null" for an opaque one, as
// a sandboxed document has). Read in the extension's own script world: it shares the document
// with the page but none of the page's objects, so no getter or prototype the page replaced is
// consulted.
std::string document_origin(WebKitFrame* frame, WebKitScriptWorld* world) {
  auto context =
      GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return "null";
  auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), "self.origin", -1));
  if (jsc_context_get_exception(context.get()) || !value || !jsc_value_is_string(value.get())) {
    jsc_context_clear_exception(context.get());
    return "null";
  }
  GCharsPtr text(jsc_value_to_string(value.get()));
  return text ? text.get() : "null";
}

void free_binding(gpointer data) { delete static_cast<Binding*>(data); }

void post(JSCValue* value, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* current = jsc_context_get_current();
  // The function belongs to the window it was made for. Kept by another document after its
  // frame moved on to a new one, it would post with the new document's URI; so it posts only
  // while its window is still the frame's.
  auto frame_context =
      GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context(binding->frame.get()));
  if (!frame_context || frame_context.get() != current) {
    jsc_context_throw(current, "the frame this function was made for shows another page now");
    return;
  }
  if (!jsc_value_is_string(value)) {
    jsc_context_throw(current, "only strings can be posted");
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(binding->extension, binding->page_id);
  if (!page) return;

  // Floating values, consumed by the message, which the send consumes in turn.
  GBytesPtr text(jsc_value_to_string_as_bytes(value));
  const char* uri = webkit_frame_get_uri(binding->frame.get());
  const std::string origin = document_origin(binding->frame.get(), binding->own_world);
  GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text.get(), TRUE);
  GVariant* parameters = g_variant_new("(@ayss)", body, uri ? uri : "", origin.c_str());
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kPostMessage, parameters),
                                       nullptr, nullptr, nullptr);
}

WebKitScriptWorld* own_world() {
  static WebKitScriptWorld* const world = webkit_script_world_new();
  return world;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer extension) {
  auto context =
      GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto window = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
  auto* binding = new Binding{static_cast<WebKitWebExtension*>(extension), own_world(),
                              GObjectPtr<WebKitFrame>::retain(frame), webkit_web_page_get_id(page)};
  auto function = GObjectPtr<JSCValue>::adopt(
      jsc_value_new_function(context.get(), kPostFunction, G_CALLBACK(&post), binding,
                             &free_binding, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
  jsc_value_object_define_property_data(
      window.get(), kPostFunction,
      static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE |
                                         JSC_VALUE_PROPERTY_WRITABLE),
      function.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // The page's own world only: scripts of isolated worlds never post to the bridge.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), extension);
}
