/*
 * Performs HTTP GET requests through a libcurl loaded as a table of functions, passing the
 * response head and body to the caller's handlers as they arrive. HttpClient::create sets the
 * options that last for the client's life on one curl handle, and get adds the URL, headers and
 * proxy of a single request. During the transfer libcurl calls back into State, which gathers
 * header lines, skips interim and redirect responses, and delivers the head before any body bytes.
 * State also records why a transfer stopped, which get reads afterwards to tell a caller's stop or
 * exception from a network failure. The header list and proxy helpers at the top serve these
 * steps.
 */
#include "update/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

#include "log/redact.h"
#include "support/ascii.h"
#include "update/curl_library.h"

namespace halverd::update {
namespace {

// Line ends are removed only at the back, where a header line has them: " text/html\r\n" becomes
// "text/html". The result is a view into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The deleters carry their function as a pointer taken from the loaded library. X509_free and the
// curl names appear only inside decltype, which needs their type but no linked symbol.
struct X509Free {
  decltype(&X509_free) free;
  void operator()(X509* cert) const { free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct CurlFree {
  decltype(&curl_easy_cleanup) cleanup;
  void operator()(CURL* curl) const { cleanup(curl); }
};
struct SlistFree {
  decltype(&curl_slist_free_all) free_all;
  void operator()(curl_slist* list) const { free_all(list); }
};

// Reads certificates one after another until the parser returns null. The BIO reads straight from
// the given text without copying it, so the text must outlive the loop.
Result<std::vector<X509Ptr>> read_pem_certificates(const CurlLibrary& l, std::string_view pem) {
  std::unique_ptr<BIO, decltype(l.bio_free)> bio(
      l.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size())), l.bio_free);
  if (!bio) return fail("cannot read the extra CA certificate");
  std::vector<X509Ptr> certs;
  while (X509* cert = l.pem_read_bio_x509(bio.get(), nullptr, nullptr, nullptr))
    certs.emplace_back(cert, X509Free{l.x509_free});
  l.err_clear_error();  // the loop ends on an expected "no start line"
  // A setting that yields no certificate at all is an error, so that a wrong file is noticed here
  // and not at a later TLS handshake.
  if (certs.empty()) return fail("the extra CA certificate holds no PEM certificate");
  return certs;
}

// Refuses, with libcurl's wording, what it could not use as a proxy; it would otherwise only
// fail once connecting, looking like an unreachable server. The message names the proxy without
// its password: it ends up in the log.
Result<void> check_proxy(std::string_view url) {
  // A bare "proxy.example:3128" is refused here because it names no scheme.
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos)
    return fail(fmt::format("Unsupported proxy syntax in '{}'", log::redacted_url(url)));
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  const std::string scheme = support::ascii::to_lower(url.substr(0, colon));
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end())
    return fail(fmt::format("Unsupported proxy scheme for '{}'", log::redacted_url(url)));
  const std::string_view rest = url.substr(colon + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == ':')
    return fail(fmt::format("Unsupported proxy syntax in '{}'", log::redacted_url(url)));
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Headers

bool header_name_equals(std::string_view a, std::string_view b) {
  return support::ascii::equals_ignoring_case(a, b);
}

// Leaves exactly one entry of that name, at the place of the first. With A: 1, B: 2, a: 3, setting
// "a" to 4 gives a: 4, B: 2. The second search compares with first->first because name has been
// moved from by then.
void HeaderList::set(std::string name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return header_name_equals(e.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::move(name), std::move(value));
    return;
  }
  *first = {std::move(name), std::move(value)};
  entries_.erase(
      std::remove_if(std::next(first), entries_.end(),
                     [&](const Entry& e) { return header_name_equals(e.first, first->first); }),
      entries_.end());
}

void HeaderList::append(std::string name, std::string value) {
  // Keeps earlier entries of the same name, which a response needs for repeatable headers such as
  // Set-Cookie.
  entries_.emplace_back(std::move(name), std::move(value));
}

bool HeaderList::contains(std::string_view name) const {
  return get(name).has_value();
}

// Returns the first match in order of insertion. The view points into the list and is valid only
// until the entry is changed or removed.
std::optional<std::string_view> HeaderList::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (header_name_equals(n, name)) return v;
  return std::nullopt;
}

bool is_valid_header_name(std::string_view name) {
  return support::ascii::is_token(name);
}

bool is_valid_header_value(std::string_view value) {
  // Refuses control characters other than tab. A carriage return or line feed in a value could
  // otherwise start a header line of its own. Bytes from 0x80 up are let through, which is why the
  // comparison is made unsigned.
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// ---------------------------------------------------------------------------------------------
// Status

std::string_view standard_reason_phrase(int status) {
  // RFC 9110 section 15 and the other codes of the IANA status code registry.
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  return {};
}

// The registered phrase wins over the server's own: 404 with reason "Nope" reads "404 Not Found".
// An unlisted 599 with reason "Custom" reads "599 Custom", and without a reason just "599".
std::string ResponseHead::status_text() const {
  std::string_view phrase = standard_reason_phrase(status);
  if (phrase.empty()) phrase = reason;
  return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

// ---------------------------------------------------------------------------------------------
// Proxy environment

EnvironmentProxy resolve_environment_proxy(std::string_view scheme,
                                           const EnvironmentLookup& lookup) {
  // Takes the first variable that is set and not empty, so an empty HTTPS_PROXY falls through to
  // https_proxy and then to ALL_PROXY.
  auto first_set =
      [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
    for (auto name : names)
      if (auto value = lookup(name); value && !value->empty()) return value;
    return std::nullopt;
  };
  EnvironmentProxy out;
  const std::string s = support::ascii::to_lower(scheme);
  if (s == "https")
    out.proxy = first_set({"HTTPS_PROXY", "https_proxy"});
  else if (s == "http")
    out.proxy = first_set({"HTTP_PROXY", "http_proxy"});
  // Also the only source for a scheme other than http and https.
  if (!out.proxy) out.proxy = first_set({"ALL_PROXY", "all_proxy"});
  out.no_proxy = first_set({"NO_PROXY", "no_proxy"}).value_or("");
  return out;
}

EnvironmentProxy resolve_environment_proxy(std::string_view scheme) {
  return resolve_environment_proxy(scheme, [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy. The value is copied too, as a later change to the environment may invalidate the
    // pointer.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

// ---------------------------------------------------------------------------------------------
// Client

struct HttpClient::State {
  const CurlLibrary* lib = nullptr;
  HttpClientOptions options;
  std::vector<X509Ptr> extra_certs;
  std::unique_ptr<CURL, CurlFree> curl;
  // libcurl writes its messages here during a transfer and keeps only the pointer, so the buffer
  // must live as long as the handle is used.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  // Per transfer.
  Handlers handlers;
  ResponseHead head;
  std::vector<HeaderList::Entry> header_lines;  // of the response being read
  // True from a status line to the blank line that ends its headers.
  bool in_status_block = false;
  // Once true, later header lines are taken as trailers and a failure is reported as one of the
  // body, not of the request.
  bool head_delivered = false;
  // Set when a handler returned false or threw, so that get does not report the resulting libcurl
  // error as a network failure.
  bool stopped_by_caller = false;
  std::exception_ptr handler_exception;

  // libcurl follows any 3xx that names a non-empty Location.
  bool follows_redirect() const {
    // Decides whether a finished header block is the final one. A 302 with a Location is passed
    // over, while a 304 or a 302 without one is delivered to the caller.
    if (head.status < 300 || head.status >= 400) return false;
    return std::any_of(header_lines.begin(), header_lines.end(), [](const auto& h) {
      return header_name_equals(h.first, "Location") && !h.second.empty();
    });
  }

  // Hands the finished head to the caller; false stops the transfer.
  bool deliver_head() {
    // Set before the handler runs, so the head is not offered a second time even if the handler
    // throws.
    head_delivered = true;
    for (auto& [name, value] : header_lines) head.headers.append(std::move(name), std::move(value));
    header_lines.clear();
    if (!handlers.on_head) return true;
    try {
      if (handlers.on_head(head)) return true;
    } catch (...) {
      // An exception must not unwind through libcurl's C code. It is stored here, the transfer is
      // stopped, and get rethrows it once libcurl has returned.
      handler_exception = std::current_exception();
    }
    stopped_by_caller = true;
    return false;
  }

  // Header lines of every response curl reads (interim 1xx ones, redirects and the final one),
  // then any trailers.
  size_t on_header_line(std::string_view line) {
    if (head_delivered) return line.size();  // trailers
    // Each status line starts afresh, so headers of an interim or redirect response do not leak
    // into the next one.
    if (line.starts_with("HTTP/")) {
      head = ResponseHead{};
      header_lines.clear();
      in_status_block = true;
      const size_t code_start = line.find(' ');
      if (code_start != std::string_view::npos) {
        std::string_view rest = line.substr(code_start + 1);
        // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". For "HTTP/1.1 204"
        // there is no second space: find returns npos, min turns that into the length of the rest,
        // and the reason stays empty.
        const size_t code_end = std::min(rest.find(' '), rest.size());
        std::string_view code = trim(rest.substr(0, code_end));
        int status = 0;
        for (char c : code) {
          if (!support::ascii::is_digit(c)) break;
          status = status * 10 + (c - '0');
        }
        head.status = status;
        if (code_end < rest.size()) head.reason = std::string(trim(rest.substr(code_end + 1)));
      }
      return line.size();
    }
    if (!in_status_block) return line.size();
    if (trim(line).empty()) {
      in_status_block = false;
      const bool interim = head.status >= 100 && head.status < 200;
      // A redirect is skipped before libcurl has followed it. If the redirect limit is then
      // reached, no head was delivered and get reports a request error.
      if (interim || follows_redirect()) return line.size();
      // Any return value other than the line's length makes libcurl abort the transfer; 0 is used
      // for that here and in on_body.
      return deliver_head() ? line.size() : 0;
    }
    // After "X: a", a line " b" turns the value into "a b". The blank-line test has to come first,
    // or a line of spaces would be taken as a continuation.
    if ((line.front() == ' ' || line.front() == '\t') && !header_lines.empty()) {
      // Obsolete line folding: the line continues the previous value.
      header_lines.back().second += " " + std::string(trim(line));
      return line.size();
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    header_lines.emplace_back(std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1))));
    return line.size();
  }

  // Delivers the head first if that has not happened yet, so on_chunk does not run before on_head.
  // Without a chunk handler the body is read and dropped.
  size_t on_body(std::string_view bytes) {
    if (!head_delivered && !deliver_head()) return 0;
    if (bytes.empty() || !handlers.on_chunk) return bytes.size();
    try {
      if (handlers.on_chunk(bytes)) return bytes.size();
    } catch (...) {
      handler_exception = std::current_exception();
    }
    stopped_by_caller = true;
    return 0;
  }

  // libcurl takes plain function pointers, so these static functions get the State back through
  // the user pointer set in create.
  static size_t header_callback(char* data, size_t size, size_t count, void* user) {
    return static_cast<State*>(user)->on_header_line(std::string_view(data, size * count));
  }
  static size_t write_callback(char* data, size_t size, size_t count, void* user) {
    return static_cast<State*>(user)->on_body(std::string_view(data, size * count));
  }
  // Runs after libcurl loaded the system trust store into the context, so the extra
  // certificates add to it rather than replace it.
  static CURLcode ssl_context_callback(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<State*>(user);
    const CurlLibrary& l = *self->lib;
    X509_STORE* store = l.ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store) return CURLE_SSL_CERTPROBLEM;
    for (const auto& cert : self->extra_certs) {
      // The store takes its own reference to the certificate, so extra_certs keeps its copies and
      // can add them again to the context of a later connection.
      if (l.x509_store_add_cert(store, cert.get()) != 1) {
        // Already present is fine; anything else is not.
        const unsigned long err = l.err_peek_last_error();
        // The error is read before the queue is cleared; left there, it could be mistaken for the
        // cause of a later TLS failure.
        l.err_clear_error();
        if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return CURLE_SSL_CERTPROBLEM;
      }
    }
    return CURLE_OK;
  }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
// The move operations and the destructor are defaulted here because they need the complete State,
// which is defined only in this source file.
HttpClient::~HttpClient() = default;

// Prepares a handle that get can use again and again. The proxy and the certificates are checked
// before options is moved into the state, since both checks still read from it.
Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto library = curl_library();
  if (!library) return fail(std::move(library.error().message));
  const CurlLibrary& l = **library;
  auto state = std::make_unique<State>();
  state->lib = &l;
  if (options.proxy) {
    if (auto usable = check_proxy(*options.proxy); !usable) return fail(usable.error().message);
  }
  if (!options.extra_ca_pem.empty()) {
    auto certs = read_pem_certificates(l, options.extra_ca_pem);
    if (!certs) return fail(std::move(certs.error().message));
    state->extra_certs = std::move(*certs);
  }
  state->options = std::move(options);
  state->curl = std::unique_ptr<CURL, CurlFree>(l.easy_init(), CurlFree{l.easy_cleanup});
  if (!state->curl) return fail("failed to initialise libcurl");

  CURL* curl = state->curl.get();
  // easy_setopt takes variable arguments, so each value must already have the exact type libcurl
  // expects. That is why numbers are written as 1L or cast to long.
  auto set = [&](CURLoption option, auto value) -> CURLcode {
    return l.easy_setopt(curl, option, value);
  };
  const auto& opts = state->options;
  CURLcode rc = CURLE_OK;
  // Keeps the first failure and ignores the results after it, so the options can be set in a row
  // and tested once at the end.
  auto check = [&](CURLcode code) {
    if (rc == CURLE_OK) rc = code;
  };
  check(set(CURLOPT_ERRORBUFFER, state->error_buffer.data()));
  // Keeps libcurl from using signals for its timeouts, which does not work well in a program with
  // several threads.
  check(set(CURLOPT_NOSIGNAL, 1L));
  check(set(CURLOPT_USERAGENT, opts.user_agent.c_str()));
  // The first URL may be http or https. Redirects are limited further below to https, so even one
  // from http to http is refused.
  check(set(CURLOPT_PROTOCOLS_STR, "http,https"));
  check(set(CURLOPT_FOLLOWLOCATION, 1L));
  check(set(CURLOPT_MAXREDIRS, 10L));
  // A redirect never downgrades to plain http.
  check(set(CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  check(set(CURLOPT_SSL_VERIFYPEER, 1L));
  // The value 2 makes libcurl check that the certificate names the host; checking the peer alone
  // would accept a valid certificate of another host.
  check(set(CURLOPT_SSL_VERIFYHOST, 2L));
  // OpenSSL parses every certificate of a CA bundle file into each new TLS context: 25 to 35 ms
  // for the 144 of a Debian system, on every start. From a hashed CA directory it reads only
  // the issuers a chain needs. Where libcurl knows the system's directory, the file is left out.
  if (const auto* info = l.version_info(CURLVERSION_NOW); info && info->capath && *info->capath) {
    check(set(CURLOPT_CAINFO, static_cast<const char*>(nullptr)));
  }
  check(set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
  check(set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
  // Without this, the header callback would also see the proxy's answer to CONNECT. Its 200 would
  // pass for the final response, and the real headers would then be dropped as trailers.
  check(set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  // A timeout of 0 is passed as 1 millisecond, while 2500 stays 2500. If none is given, the option
  // is left alone.
  if (opts.timeout) {
    // libcurl reads 0 as "no limit"; a zero timeout must expire at once instead.
    const long ms =
        static_cast<long>(std::max<std::chrono::milliseconds::rep>(opts.timeout->count(), 1));
    check(set(CURLOPT_TIMEOUT_MS, ms));
  }
  if (opts.connect_timeout) {
    const long ms = static_cast<long>(
        std::max<std::chrono::milliseconds::rep>(opts.connect_timeout->count(), 1));
    check(set(CURLOPT_CONNECTTIMEOUT_MS, ms));
  }
  // Both values are needed: libcurl gives up when the transfer stays below that many bytes per
  // second for that many seconds.
  if (opts.low_speed_bytes > 0 && opts.low_speed_time.count() > 0) {
    check(set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(opts.low_speed_bytes)));
    check(set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.low_speed_time.count())));
  }
  if (!state->extra_certs.empty()) {
    check(set(CURLOPT_SSL_CTX_FUNCTION, &State::ssl_context_callback));
    check(set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(state.get())));
  }
  // These pointers lead to the State on the heap, not to the HttpClient, so they remain valid when
  // the client is moved.
  check(set(CURLOPT_HEADERFUNCTION, &State::header_callback));
  check(set(CURLOPT_HEADERDATA, static_cast<void*>(state.get())));
  check(set(CURLOPT_WRITEFUNCTION, &State::write_callback));
  check(set(CURLOPT_WRITEDATA, static_cast<void*>(state.get())));
  if (rc != CURLE_OK) return fail(l.easy_strerror(rc));
  return HttpClient(std::move(state));
}

// Runs one blocking transfer and returns its final head; the body reaches the caller only through
// the handlers. The state is reset first because the handle and State are shared by successive
// calls, so two calls must not overlap on one client.
Result<ResponseHead, HttpError> HttpClient::get(const std::string& url, const HeaderList& headers,
                                                Handlers handlers) {
  auto request_error = [](std::string message) {
    return Unexpected{HttpError{HttpError::Stage::Request, std::move(message)}};
  };
  State& s = *state_;
  const CurlLibrary& l = *s.lib;
  CURL* curl = s.curl.get();
  s.handlers = std::move(handlers);
  s.head = ResponseHead{};
  s.in_status_block = s.head_delivered = s.stopped_by_caller = false;
  s.handler_exception = nullptr;
  // An empty buffer afterwards means libcurl wrote no message of its own, and the general text for
  // the code is used. An old message left here would be reported for the wrong request.
  s.error_buffer[0] = '\0';

  std::unique_ptr<curl_slist, SlistFree> list(nullptr, SlistFree{l.slist_free_all});
  for (const auto& [name, value] : headers.entries()) {
    // Checked before anything is sent, so a bad name or value fails the call with a request error
    // and no connection is made.
    if (!is_valid_header_name(name)) return request_error("invalid HTTP header name");
    if (!is_valid_header_value(value)) return request_error("failed to parse header value");
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    // On failure slist_append returns null and leaves the old list as it was, still owned by list
    // and freed on return.
    curl_slist* next = l.slist_append(list.get(), line.c_str());
    if (!next) return request_error("out of memory");
    (void)list.release();  // next is that same list, the line appended
    list.reset(next);
  }

  CURLcode rc = l.easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = l.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (rc == CURLE_OK) rc = l.easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  if (rc == CURLE_OK) {
    if (s.options.proxy) {
      rc = l.easy_setopt(curl, CURLOPT_PROXY, s.options.proxy->c_str());
      // An empty exclusion list keeps libcurl from applying NO_PROXY to an explicit proxy.
      if (rc == CURLE_OK) rc = l.easy_setopt(curl, CURLOPT_NOPROXY, "");
    } else {
      const std::string scheme =
          support::ascii::to_lower(url.substr(0, std::min(url.find(':'), url.size())));
      const EnvironmentProxy env = resolve_environment_proxy(scheme);
      // An empty proxy string turns off libcurl's own reading of the environment.
      rc = l.easy_setopt(curl, CURLOPT_PROXY, env.proxy ? env.proxy->c_str() : "");
      if (rc == CURLE_OK) rc = l.easy_setopt(curl, CURLOPT_NOPROXY, env.no_proxy.c_str());
    }
  }
  if (rc != CURLE_OK) return request_error(l.easy_strerror(rc));

  rc = l.easy_perform(curl);
  // libcurl does not copy the header list. The handle outlives this call while list is freed at
  // its end, so the pointer is taken out of the handle first.
  l.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // Comes before the test of rc, since a handler that threw also left an error code from the
  // aborted transfer.
  if (s.handler_exception) std::rethrow_exception(s.handler_exception);

  if (rc != CURLE_OK && !s.stopped_by_caller) {
    // Prefers the detailed text in the buffer. The stage tells the caller whether a head had
    // already been handed over when the transfer failed.
    std::string message =
        s.error_buffer[0] ? std::string(s.error_buffer.data()) : std::string(l.easy_strerror(rc));
    return Unexpected{HttpError{
        s.head_delivered ? HttpError::Stage::Body : HttpError::Stage::Request, std::move(message)}};
  }
  if (!s.head_delivered) {
    // A response without a body whose blank line never reached the header callback.
    long status = 0;
    l.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    s.head.status = static_cast<int>(status);
    s.deliver_head();
  }
  // A transfer that a handler stopped by returning false also ends here, as a success with the
  // head received so far.
  return std::move(s.head);
}

}  // namespace halverd::update
