#include "platform/gtk/wkg.context.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "log/log.h"
#include "platform/gtk/gtk.display.h"
#include "platform/gtk/wkg.sandbox.h"
#include "platform/gtk/wkg.store.h"
#include "platform/gtk/wkg.webview.h"

namespace halverd::platform::gtk {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (WkgWebview* webview = WkgWebview::from_view(view)) {
    webview->handle_scheme_request(request);
    return;
  }
  // With no webview to answer it, the request still needs an outcome, so it is finished with an
  // error.
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no webview for request"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Nothing is ever saved for a page.
  webkit_download_cancel(download);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
}

// Text fields are spell-checked in the user's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
// else in American English. The engine (through Enchant, in this process, outside the web
// process's sandbox) keeps only the languages it has a dictionary for, and says nothing of the
// others; with none at all there is nothing to check against, and spell checking stays off.
void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> languages;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    // GLib lists each name with and without its encoding and modifier: the plain ones are the
    // dictionaries' names.
    const std::string_view language(*name);
    if (language.find_first_of(".@") != std::string_view::npos || language == "C" ||
        language == "POSIX" || std::ranges::find(languages, language) != languages.end()) {
      continue;
    }
    languages.emplace_back(language);
  }
  const auto use = [&](const std::vector<std::string>& names) {
    std::vector<const gchar*> list;
    list.reserve(names.size() + 1);
    for (const std::string& name : names) list.push_back(name.c_str());
    list.push_back(nullptr);
    // An empty list would let the engine take whichever dictionary it finds first.
    if (!names.empty()) webkit_web_context_set_spell_checking_languages(context, list.data());
    return webkit_web_context_get_spell_checking_languages(context);
  };
  const gchar* const* loaded = use(languages);
  if (!loaded) loaded = use({"en_US"});
  webkit_web_context_set_spell_checking_enabled(context, loaded ? TRUE : FALSE);
  std::string in_use;
  for (; loaded && *loaded; ++loaded) in_use += (in_use.empty() ? "" : ", ") + std::string(*loaded);
  log::debug(log::target::kWindow, "spell checking: {}",
             in_use.empty() ? "off, no dictionary" : in_use);
}

// Loading the dictionaries holds the main thread for tens of milliseconds. Once the loop is idle
// they load while the context's first web process starts, instead of delaying its start. A
// context dropped by then is left alone.
void enable_spell_checking_when_idle(WebKitWebContext* context) {
  auto* weak = g_new0(GWeakRef, 1);
  g_weak_ref_init(weak, context);
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto context = GObjectPtr<WebKitWebContext>::adopt(
            static_cast<WebKitWebContext*>(g_weak_ref_get(static_cast<GWeakRef*>(data))));
        if (context) enable_spell_checking(context.get());
        return G_SOURCE_REMOVE;
      },
      weak,
      [](gpointer data) {
        g_weak_ref_clear(static_cast<GWeakRef*>(data));
        g_free(data);
      });
}

}  // namespace

// The stores of a data and a cache folder that the network layer keeps in SQLite and never
// recovers from itself: it gives up on a corrupt one for good.
constexpr const char* kCookieStore = "cookies.sqlite";
constexpr const char* kHstsStore = "hsts-storage.sqlite";

bool WebContexts::prepare_store_folders(const std::string& data_directory,
                                        const std::string& cache_directory) {
  bool usable = true;
  for (const std::string& folder : {data_directory, cache_directory}) {
    auto reason = unusable_folder_reason(folder);
    if (reason) usable = false;
    if (reason && reported_folders_.insert(folder).second) {
      log::warn(log::target::kWindow, "website data cannot be kept in {}: {}", folder, *reason);
    }
  }
  const std::filesystem::path stores[] = {std::filesystem::path(data_directory) / kCookieStore,
                                          std::filesystem::path(cache_directory) / kHstsStore};
  for (const auto& store : stores) {
    auto moved = move_aside_if_corrupt(store);
    if (!moved) {
      log::warn(log::target::kWindow,
                "the website data store {} is corrupt and could not be moved aside: {}",
                store.string(), moved.error().message);
    } else if (*moved) {
      log::warn(log::target::kWindow,
                "the website data store {} was corrupt ({}); it was moved aside to {} and a new "
                "one is used",
                store.string(), (*moved)->reason, (*moved)->to.filename().string());
    }
  }
  return usable;
}

WebContexts::SandboxCheck WebContexts::check_sandbox(
    const std::vector<std::string>& store_folders) {
#ifdef HALVERD_WEB_SANDBOX
  if (!sandbox_checked_) {
    sandbox_checked_ = true;
    // The folders every launch binds writable: the runtime folder (the engine's sockets) and the
    // cache.
    std::vector<std::string> folders = {g_get_user_runtime_dir(), g_get_user_cache_dir()};
    // The first store's folders go into the same run: where it passes, as it nearly always
    // does, one bwrap at start answers both questions. Only a failure needs a second run to
    // tell the sandbox's fault from the store's.
    if (!store_folders.empty()) {
      std::vector<std::string> all = folders;
      all.insert(all.end(), store_folders.begin(), store_folders.end());
      if (!sandbox_failure(all)) return {true, true};
    }
    sandbox_failure_ = sandbox_failure(folders);
    // Running without it rather than not at all: the engine's own default, and the only way to
    // run where the system forbids user namespaces to ordinary users.
    if (sandbox_failure_) {
      log::warn(log::target::kWindow,
                "the web engine's sandbox cannot start here, so web content runs without it: {}",
                *sandbox_failure_);
    }
  }
  if (sandbox_failure_) return {false, true};
  return {true, store_folders.empty() || sandbox_can_bind(store_folders)};
#else
  (void)store_folders;
  return {false, true};
#endif
}

bool WebContexts::sandbox_can_bind(const std::vector<std::string>& store_folders) {
  auto failure = sandbox_failure(store_folders);
  if (failure && reported_folders_.insert(store_folders.front()).second) {
    log::warn(log::target::kWindow,
              "website data cannot be kept in {}: the web engine's sandbox cannot use it: {}",
              store_folders.front(), *failure);
  }
  return !failure;
}

std::string WebContexts::store_directory(const DataStoreId& id) const {
  return (std::filesystem::path(data_store_root_) / data_store_name(id)).string();
}

WebKitWebContext* WebContexts::get(const WebviewAttributes& attributes, bool web_automation) {
  // An explicit data directory wins over a store identifier, which wins over the default store;
  // an ephemeral context has none.
  std::optional<std::string> directory = attributes.data_directory;
  std::optional<std::string> cache_directory;
  std::optional<DataStoreId> store;
  if (!attributes.incognito && !directory && attributes.data_store_identifier &&
      !data_store_root_.empty()) {
    store = attributes.data_store_identifier;
    directory = store_directory(*store);
  }
  if (!attributes.incognito && !directory && !default_data_directory_.empty()) {
    directory = default_data_directory_;
    if (!default_cache_directory_.empty()) cache_directory = default_cache_directory_;
  }
  std::string key = attributes.incognito ? "ephemeral" : "persistent";
  key += '\n' + directory.value_or("") + '\n' + attributes.proxy_url.value_or("");
  auto found = std::ranges::find(entries_, key, &Entry::key);
  if (found != entries_.end()) return found->context.get();

  // A persistent store's folders are made before the sandbox is asked to bind them.
  std::vector<std::string> store_folders;
  bool store_usable = true;
  if (!attributes.incognito && directory) {
    store_folders = {*directory, cache_directory.value_or(*directory)};
    store_usable = prepare_store_folders(store_folders[0], store_folders[1]);
  }
  const SandboxCheck sandbox =
      check_sandbox(store_usable ? store_folders : std::vector<std::string>{});
  const bool sandboxed = sandbox.starts;
  GObjectPtr<WebKitWebContext> context;
  if (attributes.incognito) {
    context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  } else if (directory || attributes.proxy_url) {
    GObjectPtr<WebKitWebsiteDataManager> manager;
    // Made now, so that a store is listed from its first use on and the cookie database has
    // its folder. The sandbox binds folders of the store into the web process, and one it
    // cannot make would stop every web process from starting: with a folder that cannot take
    // data, the data lives in memory for this run.
    if (directory && (!store_usable || !sandbox.binds)) {
      manager =
          GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    } else if (directory) {
      const char* dir = directory->c_str();
      const char* cache = cache_directory ? cache_directory->c_str() : dir;
      manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", dir, "base-cache-directory", cache, nullptr));
      // Sign-ins outlive a restart: cookies are kept on disk, not only for the session.
      const std::string cookies = (std::filesystem::path(*directory) / "cookies.sqlite").string();
      webkit_cookie_manager_set_persistent_storage(
          webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
          WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
      manager =
          GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(nullptr));
    }
    context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
  } else {
    context = GObjectPtr<WebKitWebContext>::retain(webkit_web_context_get_default());
  }

  // Before any of the context's web processes starts. Any page the window reaches runs in
  // them, so they run in the engine's bubblewrap sandbox: it shows them system libraries, fonts,
  // the display's socket, the accessibility bus, the extensions folder and the engine's cache
  // folder, and nothing else of the user's files.
  if (sandboxed) {
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    if (const auto socket = wayland_socket_to_share()) {
      webkit_web_context_add_path_to_sandbox(context.get(), socket->c_str(), FALSE);
    }
  }
  // They load the extension when they start.
  if (!web_extensions_directory_.empty()) {
    webkit_web_context_set_web_extensions_directory(context.get(),
                                                    web_extensions_directory_.c_str());
  }
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context.get());
  // The engine's default, stated: a certificate error fails the load (see wkg.tls.h).
  webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  if (attributes.proxy_url) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(attributes.proxy_url->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager,
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), nullptr);
  enable_spell_checking_when_idle(context.get());
  if (web_automation && entries_.empty()) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     nullptr);
  }
  entries_.push_back(Entry{std::move(key), context, {}, store});
  return context.get();
}

Result<std::vector<DataStoreId>> WebContexts::data_stores() const {
  std::vector<DataStoreId> out;
  if (data_store_root_.empty()) return out;
  std::error_code error;
  std::filesystem::directory_iterator it(data_store_root_, error);
  if (error == std::errc::no_such_file_or_directory) return out;
  // An increment that fails sets the error and ends the loop, so a partly read listing is reported
  // as a failure below instead of being returned as complete.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (!it->is_directory()) continue;
    if (auto id = data_store_from_name(it->path().filename().string())) out.push_back(*id);
  }
  if (error) return fail("failed to list the webview data stores: " + error.message());
  std::ranges::sort(out);
  return out;
}

std::vector<WebKitWebContext*> WebContexts::store_contexts(const DataStoreId& id) const {
  std::vector<WebKitWebContext*> out;
  for (const Entry& entry : entries_) {
    if (entry.store == id) out.push_back(entry.context.get());
  }
  return out;
}

Result<void> WebContexts::remove_store(const DataStoreId& id) {
  if (data_store_root_.empty()) return {};
  // The references held here go before the files do. A pointer from get() for this store must not
  // be used afterwards unless the caller holds its own reference.
  std::erase_if(entries_, [&](const Entry& entry) { return entry.store == id; });
  std::error_code error;
  std::filesystem::remove_all(store_directory(id), error);
  if (error) {
    return fail("failed to remove the data store " + data_store_name(id) + ": " + error.message());
  }
  return {};
}

void WebContexts::register_scheme(WebKitWebContext* context, const std::string& scheme) {
  auto found = std::ranges::find_if(
      entries_, [&](const Entry& entry) { return entry.context.get() == context; });
  // A context that is not in entries_ is ignored. The set keeps a scheme from being registered
  // twice when several webviews share one context.
  if (found == entries_.end() || found->schemes.contains(scheme)) return;
  found->schemes.insert(scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_scheme_request, nullptr,
                                         nullptr);
  // Secure, so an https page may use it without mixed-content blocking; CORS-enabled, so
  // fetch() from such a page reaches it and reads the answer.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace halverd::platform::gtk
