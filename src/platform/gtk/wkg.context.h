#pragma once

// The web contexts webviews run in: one per kind of website data store (the default persistent
// one, an ephemeral one, one per data directory or proxy), each with the custom schemes
// registered once and routed to the webview that made each request. Identified data stores live
// in directories named after their identifier under one root.

#include <webkit2/webkit2.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/toolkit.h"

namespace halverd::platform::gtk {

class WebContexts {
 public:
  // Empty: a data-store identifier is ignored and no store is listed.
  void set_data_store_root(std::string root) { data_store_root_ = std::move(root); }
  // Where the default store keeps its data and caches; empty: the engine's defaults.
  void set_default_store(std::string data_directory, std::string cache_directory) {
    default_data_directory_ = std::move(data_directory);
    default_cache_directory_ = std::move(cache_directory);
  }
  // Where every context created from now on loads its web-process extension from.
  void set_web_extensions_directory(std::string directory) {
    web_extensions_directory_ = std::move(directory);
  }

  // The context for a webview with these attributes, created on first use. The first context
  // created allows web automation when asked to.
  WebKitWebContext* get(const WebviewAttributes& attributes, bool web_automation);
  // Registers a custom scheme on the context unless it already is.
  void register_scheme(WebKitWebContext* context, const std::string& scheme);

  // The stores under the root, in identifier order.
  Result<std::vector<DataStoreId>> data_stores() const;
  // The contexts open on a store.
  std::vector<WebKitWebContext*> store_contexts(const DataStoreId& id) const;
  // Drops the store's contexts and deletes its directory; nothing to do is no error.
  Result<void> remove_store(const DataStoreId& id);

 private:
  struct Entry {
    std::string key;
    GObjectPtr<WebKitWebContext> context;
    std::set<std::string> schemes;
    std::optional<DataStoreId> store;
  };
  std::string store_directory(const DataStoreId& id) const;
  // Before the engine opens a persistent store: its folders made, a folder that cannot take
  // data reported (once per folder and start), corrupt SQLite stores moved aside. False when a
  // folder cannot take data.
  bool prepare_store_folders(const std::string& data_directory, const std::string& cache_directory);
  struct SandboxCheck {
    bool starts;  // the engine's sandbox can start its processes here
    bool binds;   // and it can bind the store's folders (true when there are none)
  };
  // Whether the engine's sandbox can start here, asked once and told in one warn record when it
  // cannot (never in a build without the sandbox), and whether it can bind the store's folders
  // (data, then cache; none for a store without folders). A store whose folders it cannot bind is
  // reported once per folder and start, and its data lives in memory, so the sandbox stays on.
  SandboxCheck check_sandbox(const std::vector<std::string>& store_folders);
  bool sandbox_can_bind(const std::vector<std::string>& store_folders);

  std::vector<Entry> entries_;
  std::string data_store_root_;
  std::string default_data_directory_;
  std::string default_cache_directory_;
  std::string web_extensions_directory_;
  std::set<std::string> reported_folders_;
  bool sandbox_checked_ = false;
  std::optional<std::string> sandbox_failure_;
};

}  // namespace halverd::platform::gtk
