/*
 * Opens libcurl and the matching OpenSSL libraries at run time and fills one table of function
 * pointers from them. The first failure is remembered by the loader and turns every later step
 * into a no-op, so load checks once, at the end. The outcome, table or error, is kept in a static
 * that all callers share.
 */
#include "update/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

namespace halverd::update {
namespace {

// Two levels are needed because # does not expand its operand: the outer macro expands
// OPENSSL_VERSION_MAJOR, the inner one quotes the result. A major version of 3 gives "libssl.so.3"
// for kSsl outside macOS.
#define HALVERD_STRING(x) #x
#define HALVERD_VALUE_STRING(x) HALVERD_STRING(x)
// The library versions the headers belong to: libcurl's has been 4 since 2006, OpenSSL's is
// its major version.
#if defined(__APPLE__)
constexpr const char* kCurl = "libcurl.4.dylib";
constexpr const char* kCrypto = "libcrypto." HALVERD_VALUE_STRING(OPENSSL_VERSION_MAJOR) ".dylib";
constexpr const char* kSsl = "libssl." HALVERD_VALUE_STRING(OPENSSL_VERSION_MAJOR) ".dylib";
#else
constexpr const char* kCurl = "libcurl.so.4";
constexpr const char* kCrypto = "libcrypto.so." HALVERD_VALUE_STRING(OPENSSL_VERSION_MAJOR);
constexpr const char* kSsl = "libssl.so." HALVERD_VALUE_STRING(OPENSSL_VERSION_MAJOR);
#endif
#undef HALVERD_VALUE_STRING
#undef HALVERD_STRING

class Loader {
 public:
  void* open(const char* name) {
    if (!error_.empty()) return nullptr;
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, instead of at a
    // first call. RTLD_LOCAL keeps the library's symbols from resolving references in libraries
    // loaded later.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) error_ = fmt::format("cannot load {}: {}", name, ::dlerror());
    return handle;
  }
  // F is deduced from the table's field, whose type comes from the real header declaration, so the
  // cast gives the pointer its proper signature.
  template <typename F>
  void find(void* library, const char* name, F& out) {
    out = nullptr;
    if (!library || !error_.empty()) return;
    out = reinterpret_cast<F>(::dlsym(library, name));
    if (!out) error_ = fmt::format("the loaded library has no {}", name);
  }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

Result<CurlLibrary> load() {
  Loader loader;
  void* curl = loader.open(kCurl);
  void* crypto = loader.open(kCrypto);
  void* ssl = loader.open(kSsl);
  CurlLibrary l{};
  loader.find(curl, "curl_global_init", l.global_init);
  loader.find(curl, "curl_easy_init", l.easy_init);
  loader.find(curl, "curl_easy_setopt", l.easy_setopt);
  loader.find(curl, "curl_easy_perform", l.easy_perform);
  loader.find(curl, "curl_easy_getinfo", l.easy_getinfo);
  loader.find(curl, "curl_easy_cleanup", l.easy_cleanup);
  loader.find(curl, "curl_easy_strerror", l.easy_strerror);
  loader.find(curl, "curl_slist_append", l.slist_append);
  loader.find(curl, "curl_slist_free_all", l.slist_free_all);
  loader.find(curl, "curl_version_info", l.version_info);
  loader.find(crypto, "BIO_new_mem_buf", l.bio_new_mem_buf);
  loader.find(crypto, "BIO_free", l.bio_free);
  loader.find(crypto, "PEM_read_bio_X509", l.pem_read_bio_x509);
  loader.find(crypto, "X509_free", l.x509_free);
  loader.find(ssl, "SSL_CTX_get_cert_store", l.ssl_ctx_get_cert_store);
  loader.find(crypto, "X509_STORE_add_cert", l.x509_store_add_cert);
  loader.find(crypto, "ERR_peek_last_error", l.err_peek_last_error);
  loader.find(crypto, "ERR_clear_error", l.err_clear_error);
  if (!loader.error().empty()) return fail(loader.error());
  // Has to run before any easy_init. The static in curl_library keeps two threads from getting
  // here at once.
  if (const CURLcode code = l.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(fmt::format("libcurl did not initialise: {}", l.easy_strerror(code)));
  }
  return l;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // A function-local static: loaded once, whichever thread asks first.
  static const Result<CurlLibrary> loaded = load();
  if (!loaded) return fail(loaded.error().message);
  // Points into the static, so the table outlives every client that keeps the pointer.
  return &*loaded;
}

}  // namespace halverd::update
