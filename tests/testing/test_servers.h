#pragma once

// Loopback servers for tests, run as child processes (tests/servers/*.py).
//
//   halverd::testing::HttpsServer server;             // TLS with tests/fixtures/tls/server.pem
//   server.route("/latest.json", {.status = 200, .body = R"({"version":"0.2.0"})"});
//   client.get(server.url("/latest.json"), ...);      // trust tests/fixtures/tls/ca.pem
//   server.requests()                                 // what the server received, in order
//
//   halverd::testing::ProxyServer proxy;              // CONNECT-capable HTTP proxy
//   proxy.url()  -> "http://127.0.0.1:<port>";  proxy.forwarded() -> what it carried
//
// The constructors start the process and wait for its port (a failure throws, which fails the
// test); the destructors stop it. Each server has its own temporary directory.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halverd::testing {

// A file under tests/fixtures/.
std::filesystem::path fixture_path(std::string_view relative);

// The text of tests/fixtures/tls/ca.pem, which signed the servers' default certificate.
std::string test_ca_pem();

// Clears the proxy variables (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY, in both cases) for
// the life of the object and restores them afterwards; set() changes one meanwhile.
class ScopedProxyEnvironment {
 public:
  ScopedProxyEnvironment();
  ~ScopedProxyEnvironment();
  ScopedProxyEnvironment(const ScopedProxyEnvironment&) = delete;
  ScopedProxyEnvironment& operator=(const ScopedProxyEnvironment&) = delete;
  void set(const std::string& name, const std::string& value);

 private:
  std::map<std::string, std::string> saved_;
};

// A child process whose first line of standard output is read at start.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const std::string& first_line() const { return first_line_; }
  int pid() const { return pid_; }

 private:
  void stop();

  int pid_ = -1;
  std::string first_line_;
};

struct Response {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;             // Transfer-Encoding: chunked, one HTTP chunk per piece
  std::size_t chunk_size = 0;       // split the body into pieces of this size; 0: one piece
  double chunk_delay = 0;           // seconds before each piece after the first
  double delay = 0;                 // seconds before the status line
  bool send_content_length = true;  // false: none, the body ends at close
  std::optional<std::string> content_length;  // sent verbatim instead of the body's size
};

struct RecordedRequest {
  std::string method;
  std::string path;  // with the query
  std::vector<std::pair<std::string, std::string>> headers;
  // The values under that name, compared case-insensitively.
  std::vector<std::string> header(std::string_view name) const;
};

class HttpsServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::filesystem::path cert = fixture_path("tls/server.pem");
    std::filesystem::path key = fixture_path("tls/server-key.pem");
    bool plain = false;  // plain HTTP instead of TLS
  };
  HttpsServer();
  explicit HttpsServer(Options options);
  ~HttpsServer();

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" (http:// for a plain server).
  std::string origin() const;
  std::string url(std::string_view path_and_query) const;

  // Sets the response for a path ("/x") or a path with query ("/x?y=1"); takes effect with the
  // next request.
  void route(const std::string& path, const Response& response);
  std::vector<RecordedRequest> requests() const;

 private:
  void write_routes() const;

  Options options_;
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, Response>> routes_;
  std::optional<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

class ProxyServer {
 public:
  ProxyServer();
  ~ProxyServer();

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  // "CONNECT 127.0.0.1:4443" or "GET http://host/path", in order.
  std::vector<std::string> forwarded() const;

 private:
  std::filesystem::path dir_;
  std::optional<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace halverd::testing
