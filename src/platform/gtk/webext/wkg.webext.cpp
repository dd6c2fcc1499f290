// halverd-webext: the web-process extension of the GTK webview. WebKitGTK's script messages do
// not say which frame posted them, but here, in the web process, every frame is known with its
// own URI. So every frame gets a native posting function as its window object is cleared; a call
// sends the string to the webview together with the URI the engine holds for that frame and the
// origin of its document, neither of which a script can choose.
//
// Built as a module on its own: it runs inside the engine's web processes and links nothing of
// the shell.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webext/protocol.h"

namespace {

using halverd::platform::gtk::GBytesPtr;
using halverd::platform::gtk::GCharsPtr;
using halverd::platform::gtk::GErrorPtr;
using halverd::platform::gtk::GObjectPtr;
using halverd::platform::gtk::GVariantPtr;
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

void free_binding(gpointer data) {
  delete static_cast<Binding*>(data);
}

// The function belongs to the window it was made for. Kept by another document after its frame
// moved on to a new one, it would post with the new document's URI; so it works only while its
// window is still the frame's.
bool made_for_current_window(const Binding& binding, JSCContext* current) {
  auto frame_context =
      GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context(binding.frame.get()));
  if (frame_context && frame_context.get() == current) return true;
  jsc_context_throw(current, "the frame this function was made for shows another page now");
  return false;
}

// The payload's bytes as they are: a string's in UTF-8, an ArrayBuffer's or a Uint8Array's own.
// Null for anything else.
GBytes* payload_bytes(JSCValue* payload, bool* is_bytes) {
  *is_bytes = false;
  if (jsc_value_is_string(payload)) return jsc_value_to_string_as_bytes(payload);
  gsize size = 0;
  const void* data = nullptr;
  if (jsc_value_is_array_buffer(payload)) {
    data = jsc_value_array_buffer_get_data(payload, &size);
  } else if (jsc_value_is_typed_array(payload) &&
             jsc_value_typed_array_get_type(payload) == JSC_TYPED_ARRAY_UINT8) {
    data = jsc_value_typed_array_get_data(payload, &size);
  } else {
    return nullptr;
  }
  *is_bytes = true;
  return g_bytes_new(size ? data : nullptr, size);
}

void post(JSCValue* value, JSCValue* payload, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* current = jsc_context_get_current();
  if (!made_for_current_window(*binding, current)) return;
  if (!jsc_value_is_string(value)) {
    jsc_context_throw(current, "only strings can be posted");
    return;
  }
  // Bytes may go beside the string, as they are.
  bool has_bytes = false;
  GBytesPtr bytes;
  if (!jsc_value_is_undefined(payload)) {
    bytes = GBytesPtr(payload_bytes(payload, &has_bytes));
    if (!has_bytes) {
      jsc_context_throw(current,
                        "only an ArrayBuffer or a Uint8Array can be posted beside a string");
      return;
    }
  }
  WebKitWebPage* page = webkit_web_extension_get_page(binding->extension, binding->page_id);
  if (!page) return;

  // Floating values, consumed by the message, which the send consumes in turn.
  GBytesPtr text(jsc_value_to_string_as_bytes(value));
  const char* uri = webkit_frame_get_uri(binding->frame.get());
  const std::string origin = document_origin(binding->frame.get(), binding->own_world);
  GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text.get(), TRUE);
  GVariant* beside = has_bytes
                         ? g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE)
                         : g_variant_new_bytestring("");
  GVariant* parameters =
      g_variant_new("(@ayssb@ay)", body, uri ? uri : "", origin.c_str(), has_bytes, beside);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kPostMessage, parameters),
                                       nullptr, nullptr, nullptr);
}

// A call waiting for its answer: the window it was made in and the function to hand it to.
struct PendingCall {
  GObjectPtr<WebKitFrame> frame;
  GObjectPtr<JSCContext> context;
  GObjectPtr<JSCValue> done;
};

// The answer as a value of the calling window: an ArrayBuffer of its own bytes, or what its JSON
// text says. Null when the text does not parse.
JSCValue* answer_value(JSCContext* context, GVariant* value_bytes, bool is_bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(value_bytes, &size, 1));
  if (is_bytes) {
    // Copied into memory the engine allocates: a buffer over memory of our own would make the
    // engine give up its typed-array cage, which a web process refuses to do (it aborts).
    auto array = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
    gsize length = 0;
    void* into = jsc_value_typed_array_get_data(array.get(), &length);
    if (!into || length != size) return nullptr;
    if (size) std::memcpy(into, data, size);
    return jsc_value_typed_array_get_buffer(array.get());
  }
  if (size == 0 || data[size - 1] != '\0') return nullptr;
  JSCValue* value = jsc_value_new_from_json(context, data);
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    if (value) g_object_unref(value);
    return nullptr;
  }
  return value;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GErrorPtr error;
  auto reply = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
  // A call the shell dropped unanswered stays pending, as on the other channels.
  if (!reply) return;
  // Only the window that made the call hears of it: a later page in the frame gets nothing.
  auto now = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context(call->frame.get()));
  if (!now || now.get() != call->context.get()) return;
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kReplyParameters))) return;
  gboolean ok = FALSE, is_bytes = FALSE;
  g_variant_get_child(parameters, 0, "b", &ok);
  g_variant_get_child(parameters, 1, "b", &is_bytes);
  GVariantPtr bytes(g_variant_get_child_value(parameters, 2));
  JSCContext* context = call->context.get();
  auto value = GObjectPtr<JSCValue>::adopt(answer_value(context, bytes.get(), is_bytes));
  if (!value) {
    ok = FALSE;
    value = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_string(context, "the shell's answer could not be read"));
  }
  auto returned = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(
      call->done.get(), G_TYPE_BOOLEAN, ok, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
  // A fault of the page's own callback is the page's; it does not reach the extension.
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
}

void call(JSCValue* text, JSCValue* payload, JSCValue* done, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* current = jsc_context_get_current();
  if (!made_for_current_window(*binding, current)) return;
  if (!jsc_value_is_string(text) || !jsc_value_is_function(done)) {
    jsc_context_throw(current, "a call is a string, a payload and a function");
    return;
  }
  bool is_bytes = false;
  GBytesPtr body(payload_bytes(payload, &is_bytes));
  if (!body) {
    jsc_context_throw(current, "a payload is a string, an ArrayBuffer or a Uint8Array");
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(binding->extension, binding->page_id);
  if (!page) return;

  GBytesPtr head(jsc_value_to_string_as_bytes(text));
  const char* uri = webkit_frame_get_uri(binding->frame.get());
  const std::string origin = document_origin(binding->frame.get(), binding->own_world);
  GVariant* parameters = g_variant_new(
      "(@ayb@ayss)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, head.get(), TRUE),
      is_bytes, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, body.get(), TRUE),
      uri ? uri : "", origin.c_str());
  auto* pending = new PendingCall{binding->frame, GObjectPtr<JSCContext>::retain(current),
                                  GObjectPtr<JSCValue>::retain(done)};
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kCallMessage, parameters),
                                       nullptr, &on_reply, pending);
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
                             &free_binding, G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  const auto flags = static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE |
                                                        JSC_VALUE_PROPERTY_WRITABLE);
  jsc_value_object_define_property_data(window.get(), kPostFunction, flags, function.get());
  // Calls with answers come from the bridge of the top frame only; other frames have none.
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* call_binding =
      new Binding{binding->extension, binding->own_world, binding->frame, binding->page_id};
  auto caller = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      context.get(), kCallFunction, G_CALLBACK(&call), call_binding, &free_binding, G_TYPE_NONE, 3,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  jsc_value_object_define_property_data(window.get(), kCallFunction, flags, caller.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // The page's own world only: scripts of isolated worlds never post to the bridge.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), extension);
}
