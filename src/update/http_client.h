#pragma once

// The updater's HTTP client: one GET per client, on libcurl.
//
// Use:
//   auto client = HttpClient::create({.timeout = 10s, .extra_ca_pem = ...});
//   if (!client) ...;  // HttpClient::create fails on an unusable proxy or CA certificate
//   auto head = client->get(url, headers, {
//       .on_head = [](const ResponseHead& head) { return head.status / 100 == 2; },
//       .on_chunk = [&](std::string_view bytes) { body.append(bytes); return true; }});
//   if (!head) head.error().stage / .message  // curl's own error text
//
// Transport rules, fixed here for every caller: server certificates and host names are always
// verified against the system trust store, plus the one extra CA certificate when given; the
// timeout covers the whole transfer, connecting included; redirects are followed (at most 10,
// and only to https); response bodies are delivered as sent (no decompression), chunk by chunk.
//
// Proxies: an explicit proxy carries every request, whatever the target's scheme and whatever
// NO_PROXY says. Without one, the environment decides, resolved here rather than by libcurl:
// libcurl on its own never reads upper-case HTTP_PROXY, prefers lower-case names over upper-case
// ones and would apply NO_PROXY even to an explicit proxy. See resolve_environment_proxy().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace halverd::update {

inline constexpr std::string_view kUserAgent = "cairn-updater/2.10.1";

// Request or response headers in order. Names compare case-insensitively; a name repeats only
// when it was appended.
class HeaderList {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Replaces every header of that name (keeping the first one's place), or appends.
  void set(std::string name, std::string value);
  void append(std::string name, std::string value);
  bool contains(std::string_view name) const;
  // The first value under that name.
  std::optional<std::string_view> get(std::string_view name) const;

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  bool operator==(const HeaderList&) const = default;

 private:
  std::vector<Entry> entries_;
};

// RFC 9110 field names are tokens; values may hold no control character but tab, and no DEL.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);
bool header_name_equals(std::string_view a, std::string_view b);

struct HttpClientOptions {
  std::string user_agent = std::string(kUserAgent);
  // The whole transfer; absent means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Connecting alone; absent means libcurl's default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A transfer slower than low_speed_bytes per second for low_speed_time ends with an error;
  // 0 means no such limit.
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // An absolute proxy URL (http, https, socks4, socks4a, socks5, socks5h).
  std::optional<std::string> proxy;
  // PEM of extra trusted CA certificates, added to the system trust store; empty for none.
  std::string extra_ca_pem;
};

struct ResponseHead {
  int status = 0;
  // The reason phrase as the server sent it; empty over HTTP/2.
  std::string reason;
  HeaderList headers;

  // "404 Not Found": the status and its standard reason phrase (the server's when the status
  // has none).
  std::string status_text() const;
};

// The standard reason phrase of a status code; empty when unknown.
std::string_view standard_reason_phrase(int status);

struct HttpError {
  enum class Stage {
    Request,  // no response head: connection, TLS, proxy, time-out or protocol failure
    Body,     // the head arrived, reading the body failed
  };
  Stage stage = Stage::Request;
  std::string message;
};

// What the environment says about proxying one target scheme. Upper case is read before lower
// case; the scheme's own variable (HTTPS_PROXY for https, HTTP_PROXY for http) wins over
// ALL_PROXY; empty values count as unset.
struct EnvironmentProxy {
  std::optional<std::string> proxy;
  std::string no_proxy;  // NO_PROXY's value, matched by libcurl; empty for none
};
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentProxy resolve_environment_proxy(std::string_view scheme,
                                           const EnvironmentLookup& lookup);
// Reads the process environment.
EnvironmentProxy resolve_environment_proxy(std::string_view scheme);

class HttpClient {
 public:
  struct Handlers {
    // Called once with the final response head (after redirects). Returning false ends the
    // transfer there, successfully, without reading the body.
    std::function<bool(const ResponseHead&)> on_head;
    // Each body chunk as it arrives, in order; never called with an empty chunk. Returning false
    // ends the transfer there, successfully.
    std::function<bool(std::string_view bytes)> on_chunk;
  };

  // Fails on an unusable proxy URL, an extra CA text that holds no PEM certificate, or when
  // libcurl cannot be set up; the message says which.
  static Result<HttpClient> create(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends one GET and blocks until the response has been read or the transfer failed. Call it
  // from a worker thread, once per client.
  Result<ResponseHead, HttpError> get(const std::string& url, const HeaderList& headers,
                                      Handlers handlers);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace halverd::update
