/*
 * Runs Python test servers as child processes and exchanges data with them through files in a
 * temporary directory per server. A server constructor makes the directory, spawns the script
 * through ChildProcess and parses the port from the child's first output line. Routes then go out
 * as a rewritten JSON file, and recorded requests come back as JSON lines read afresh on each
 * call. Destructors stop the child before deleting its directory. The proxy-variable guard changes
 * the environment of the whole process, which spawned children inherit.
 */
#include "testing/test_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/ascii.h"
#include "support/json.h"

extern char** environ;

namespace halverd::testing {
namespace {

std::filesystem::path source_dir() {
  return HALVERD_TESTING_SOURCE_DIR;
}

// mkdtemp overwrites the six X characters in place, so the pattern is a local mutable string that
// then serves as the result.
std::filesystem::path make_temp_dir(std::string_view stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX"));
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  return pattern;
}

// A file that does not exist yet reads as an empty list, since the failed stream ends the loop at
// once; a malformed line throws from the parser.
std::vector<Json> read_json_lines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

std::uint16_t parse_port(const std::string& line) {
  // atoi gives 0 for text without a leading number, so a line such as "ready" fails the range
  // check just as 70000 does.
  const int port = std::atoi(line.c_str());
  if (port <= 0 || port > 65535) throw std::runtime_error("test server printed no port: " + line);
  return static_cast<std::uint16_t>(port);
}

constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                           "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

}  // namespace

ScopedProxyEnvironment::ScopedProxyEnvironment() {
  for (const char* name : kProxyVariables) {
    // The value is copied before unsetenv, which may invalidate the pointer from getenv.
    if (const char* value = std::getenv(name)) saved_[name] = value;
    unsetenv(name);
  }
}

ScopedProxyEnvironment::~ScopedProxyEnvironment() {
  // Clearing first removes variables that set() added and that were absent at construction; saved_
  // holds only those that had a value.
  for (const char* name : kProxyVariables) unsetenv(name);
  for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
}

void ScopedProxyEnvironment::set(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

std::filesystem::path fixture_path(std::string_view relative) {
  return source_dir() / "tests" / "fixtures" / relative;
}

std::string test_ca_pem() {
  std::ifstream in(fixture_path("tls/ca.pem"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child, while the copy on its standard output
  // stays open because dup2 clears the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a child that exits without printing gives end of file
  // instead of a wait until the timeout.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  pid_ = pid;

  // The first line, within 20 seconds.
  pollfd pfd{pipe_fds[0], POLLIN, 0};
  char c;
  while (true) {
    if (poll(&pfd, 1, 20000) <= 0) break;
    if (read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
    first_line_ += c;
  }
  close(pipe_fds[0]);
  if (first_line_.empty()) {
    // A constructor that throws gets no destructor call, so the child must be stopped and reaped
    // here.
    stop();
    throw std::runtime_error("no output from " + argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
  }
}

ChildProcess::~ChildProcess() {
  stop();
}

void ChildProcess::stop() {
  // The guard makes a second call harmless and keeps -1 away from kill, where it would signal
  // every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::vector<std::string> RecordedRequest::header(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (support::ascii::equals_ignoring_case(n, name)) out.push_back(v);
  return out;
}

HttpsServer::HttpsServer() : HttpsServer(Options{}) {}

HttpsServer::HttpsServer(Options options) : options_(std::move(options)) {
  dir_ = make_temp_dir("halverd-https-server");
  write_routes();
  std::vector<std::string> argv = {
      "python3",  (source_dir() / "tests/servers/https_server.py").string(),
      "--host",   options_.host,
      "--routes", (dir_ / "routes.json").string(),
      "--log",    (dir_ / "requests.jsonl").string(),
      "--cert",   options_.cert.string(),
      "--key",    options_.key.string()};
  if (options_.plain) argv.push_back("--plain");
  process_.emplace(argv);
  port_ = parse_port(process_->first_line());
}

HttpsServer::~HttpsServer() {
  // The child must be gone first, or it could still write its log into the directory being
  // removed.
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string HttpsServer::origin() const {
  return (options_.plain ? "http://" : "https://") + options_.host + ":" + std::to_string(port_);
}

std::string HttpsServer::url(std::string_view path_and_query) const {
  return origin() + std::string(path_and_query);
}

void HttpsServer::route(const std::string& path, const Response& response) {
  // Setting a path again replaces its response in place, so routes_ holds no path twice.
  for (auto& [p, r] : routes_) {
    if (p == path) {
      r = response;
      write_routes();
      return;
    }
  }
  routes_.emplace_back(path, response);
  write_routes();
}

void HttpsServer::write_routes() const {
  Json routes = Json::object();
  for (const auto& [path, r] : routes_) {
    Json headers = Json::array();
    for (const auto& [name, value] : r.headers) headers.push_back({name, value});
    Json entry = {{"status", r.status},           {"headers", headers},
                  {"chunked", r.chunked},         {"chunk_size", r.chunk_size},
                  {"chunk_delay", r.chunk_delay}, {"delay", r.delay}};
    if (!r.reason.empty()) entry["reason"] = r.reason;
    // Bodies travel as base64 so that any bytes survive JSON.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    const auto& bytes = r.body;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      // Packs three bytes into 24 bits and emits four 6-bit indexes, with = for missing bytes.
      // "Hi" is 0x48 0x69, so n is 0x486900, the indexes are 18, 6 and 36, and the result is
      // "SGk=". The unsigned char casts stop bytes from 0x80 up being sign-extended over their
      // neighbours.
      const unsigned n =
          (static_cast<unsigned char>(bytes[i]) << 16) |
          (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
          (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
      b64 += kAlphabet[(n >> 18) & 63];
      b64 += kAlphabet[(n >> 12) & 63];
      b64 += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
      b64 += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    entry["body_base64"] = b64;
    // Three cases reach the server: null for no header, a string to send verbatim, or no key at
    // all when neither was asked for.
    if (!r.send_content_length)
      entry["content_length"] = nullptr;
    else if (r.content_length)
      entry["content_length"] = *r.content_length;
    routes[path] = entry;
  }
  // Written whole and renamed, so the server never reads a half-written file.
  const auto tmp = dir_ / "routes.json.tmp";
  {
    // The inner scope closes and flushes the stream before the rename; the temporary file sits in
    // the same directory so that the rename stays on one file system.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << routes.dump();
  }
  std::filesystem::rename(tmp, dir_ / "routes.json");
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::vector<RecordedRequest> out;
  for (const auto& line : read_json_lines(dir_ / "requests.jsonl")) {
    RecordedRequest r{line.at("method").get<std::string>(), line.at("path").get<std::string>(), {}};
    for (const auto& h : line.at("headers"))
      r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

ProxyServer::ProxyServer() {
  dir_ = make_temp_dir("halverd-proxy");
  process_.emplace(std::vector<std::string>{"python3",
                                            (source_dir() / "tests/servers/proxy.py").string(),
                                            "--log", (dir_ / "forwarded.jsonl").string()});
  port_ = parse_port(process_->first_line());
}

ProxyServer::~ProxyServer() {
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string ProxyServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ProxyServer::forwarded() const {
  std::vector<std::string> out;
  for (const auto& line : read_json_lines(dir_ / "forwarded.jsonl"))
    out.push_back(line.at("method").get<std::string>() + " " +
                  line.at("target").get<std::string>());
  return out;
}

}  // namespace halverd::testing
