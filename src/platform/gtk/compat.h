#pragma once

// Differences between GTK 3 / WebKitGTK 4.1 / GLib releases, absorbed in one place. Callers use
// these and never test versions themselves.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/toolkit.h"

namespace halverd::platform::gtk::compat {

// Runs a script in the top frame, ignoring its value.
void evaluate_script(WebKitWebView* view, std::string_view script);

// Answers a custom-scheme request with a status line, headers and a body.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           ResponseBody body);

// The DNS names and IP addresses a certificate is issued for.
std::vector<std::string> certificate_identities(GTlsCertificate* certificate);

// Lets the network process accept this exact certificate for this host.
void allow_certificate_for_host(WebKitWebContext* context, GTlsCertificate* certificate,
                                const char* host);

void set_window_class(GtkWindow* window, const char* name);

// The web engine's version, for diagnostics.
std::string web_engine_version();

}  // namespace halverd::platform::gtk::compat
