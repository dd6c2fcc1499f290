/*
 * Wraps calls whose form depends on the library release, choosing the variant at compile time from
 * the WebKitGTK and GLib headers. Scheme answers wrap the body in a byte block and a stream
 * without copying it, then finish the request with as much of the status and headers as the engine
 * can carry. Certificate names come back as plain strings, and the remaining functions pass
 * straight through to the toolkit.
 */
#include "platform/gtk/compat.h"

#include <fmt/format.h>

#include "platform/gtk/gobject_ptr.h"

namespace halverd::platform::gtk::compat {

void evaluate_script(WebKitWebView* view, std::string_view script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  // The explicit length means the script need not end in a NUL. With no callback, neither a result
  // nor a script error is reported back.
  webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
#else
  // The older call takes a NUL-terminated string, which a string_view does not guarantee.
  const std::string copy(script);
  webkit_web_view_run_javascript(view, copy.c_str(), nullptr, nullptr, nullptr);
#endif
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           ResponseBody body) {
  // The engine reads the bytes where they are; they go when it lets go of them.
  auto* moved = new ResponseBody(std::move(body));
  // The body moves to the heap because the engine may read it after this function returns. The
  // free function deletes that object when the last reference goes; the stream holds its own, so
  // releasing this one at the end of the scope is fine.
  GBytesPtr bytes(g_bytes_new_with_free_func(
      moved->data(), moved->size(), [](gpointer data) { delete static_cast<ResponseBody*>(data); },
      moved));
  GObjectPtr<GInputStream> stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
#if WEBKIT_CHECK_VERSION(2, 36, 0)
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), gint64(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const char* content_type = nullptr;
  // Headers are appended, not replaced, so repeated names such as Set-Cookie all survive. The
  // content type is also set on the response separately; if it occurs twice, the last one is used
  // there. Its pointer borrows from the caller's vector, which outlives the call.
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value.c_str();
  }
  if (content_type) webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // Takes ownership of the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
#else
  // Older engines cannot carry a status or headers: the body goes out as 200.
  std::string content_type = "application/octet-stream";
  // Of the headers only the content type can be passed on here, with a generic binary type when
  // none is given.
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
  }
  (void)status;
  webkit_uri_scheme_request_finish(request, stream.get(), gint64(g_bytes_get_size(bytes.get())),
                                   content_type.c_str());
#endif
}

// Names come first, then addresses in text form. Before GLib 2.70 these getters do not exist and
// the list is always empty, so an empty result does not prove that the certificate names nothing.
std::vector<std::string> certificate_identities(GTlsCertificate* certificate) {
  std::vector<std::string> out;
#if GLIB_CHECK_VERSION(2, 70, 0)
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
    for (guint i = 0; i < names->len; ++i) {
      auto* bytes = static_cast<GBytes*>(g_ptr_array_index(names, i));
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      // Built with the explicit size, as the bytes carry no terminating NUL.
      out.emplace_back(data, size);
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate)) {
    for (guint i = 0; i < addresses->len; ++i) {
      // The text is newly allocated for the caller; the owner frees it after the copy into the
      // list.
      GCharsPtr text(g_inet_address_to_string(G_INET_ADDRESS(g_ptr_array_index(addresses, i))));
      out.emplace_back(text.get());
    }
    g_ptr_array_unref(addresses);
  }
#else
  (void)certificate;
#endif
  return out;
}

void allow_certificate_for_host(WebKitWebContext* context, GTlsCertificate* certificate,
                                const char* host) {
  // The 4.1 API keeps this on the web context (the 6.0 API moved it to the network session).
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
}

void set_window_class(GtkWindow* window, const char* name) {
  // Deprecated without replacement in GTK 3, yet X11 still reads WM_CLASS from it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, name, name);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Asks the library loaded at run time, which can be newer than the headers that decided the
// version checks above.
std::string web_engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

}  // namespace halverd::platform::gtk::compat
