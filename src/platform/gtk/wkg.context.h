#pragma once

// The web contexts webviews run in: one per kind of website data store (the default persistent
// one, an ephemeral one, one per data directory or proxy), each with the custom schemes
// registered once and routed to the webview that made each request.

#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/toolkit.h"

namespace halverd::platform::gtk {

class WebContexts {
 public:
  // The context for a webview with these attributes, created on first use. The first context
  // created allows web automation when asked to.
  WebKitWebContext* get(const WebviewAttributes& attributes, bool web_automation);
  // Registers a custom scheme on the context unless it already is.
  void register_scheme(WebKitWebContext* context, const std::string& scheme);

 private:
  struct Entry {
    std::string key;
    GObjectPtr<WebKitWebContext> context;
    std::set<std::string> schemes;
  };
  std::vector<Entry> entries_;
};

}  // namespace halverd::platform::gtk
