// halverd-e2e: the loopback application with a plugin "e2e" whose commands the bridge's
// end-to-end tests and benchmarks call, an explicit grant list for exactly those commands, and a
// bare custom scheme "bench" that answers a POST with its own body (the floor the bridge is
// measured against). Test-only: no production executable links this file.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bridge/bridge.h"
#include "bridge/invoke.h"
#include "bridge/scripts.h"
#include "lib/run.h"
#include "platform/gtk/gtk.factory.h"
#include "shell/app.h"
#include "shell/deployment.h"

namespace halverd::e2e {
namespace {

using bridge::Arg;

constexpr const char* kDashboard = "https://127.0.0.1:47443";

// Every access check, one JSON line on standard output, so a test can see which commands the
// page asked for, granted or not.
class ReportingCheck final : public bridge::AccessCheck {
 public:
  explicit ReportingCheck(std::shared_ptr<const bridge::AccessCheck> inner)
      : inner_(std::move(inner)) {}
  std::optional<bridge::Grants> resolve(std::string_view command, std::string_view window,
                                        std::string_view webview,
                                        const bridge::Caller& caller) const override {
    auto grants = inner_->resolve(command, window, webview, caller);
    const Json line{{"check", command},
                    {"caller", caller.is_local() ? std::string("local") : caller.url().href()},
                    {"granted", grants.has_value()}};
    std::fprintf(stdout, "%s\n", line.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
    return grants;
  }

 private:
  std::shared_ptr<const bridge::AccessCheck> inner_;
};

class E2ePlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "e2e"; }

  Result<void> initialize(shell::App& app, const Json&) override {
    app_ = &app;
    auto grants = std::make_shared<bridge::GrantList>();
    for (const char* command : {"echo", "noop", "bytes", "make_bytes", "channel"}) {
      grants->allow(std::string("plugin:e2e|") + command,
                    {.windows = {"main"}, .local = true, .remote_origins = {kDashboard}});
    }
    if (!bridge::set_access_check(app, std::make_shared<ReportingCheck>(grants))) {
      return fail("the application has no page bridge");
    }
    return {};
  }

  // The drag-region and print scripts belong to the window and webview plugins; until those
  // are registered, this plugin carries them so that the page behaves as it will with them.
  std::string page_script() const override {
    std::string out;
    if (!app_ || !app_->plugin("window")) out += bridge::scripts::window_plugin_script() + "\n";
    if (!app_ || !app_->plugin("webview")) out += bridge::scripts::webview_plugin_script();
    return out;
  }

  bool on_command(bridge::Invoke& invoke) override {
    const std::string& command = invoke.command();
    if (command == "noop") {
      invoke.resolve(nullptr);
    } else if (command == "echo") {
      if (auto args = invoke.take_args(Arg<Json>{"value"})) invoke.resolve(std::get<0>(*args));
    } else if (command == "bytes") {
      // Answers a binary payload with the same bytes.
      auto body = invoke.take_body();
      if (auto* bytes = std::get_if<bridge::Bytes>(&body)) {
        invoke.resolver().resolve_bytes(std::move(*bytes));
      } else {
        invoke.reject(Json("expected a binary payload"));
      }
    } else if (command == "make_bytes") {
      if (auto args = invoke.take_args(Arg<std::uint32_t>{"size"})) {
        bridge::Bytes out(std::get<0>(*args));
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i % 251);
        invoke.resolver().resolve_bytes(std::move(out));
      }
    } else if (command == "channel") {
      // JSON strings and byte strings of the given sizes, then the channel is let go.
      auto args =
          invoke.take_args(Arg<bridge::Channel>{"onEvent"}, Arg<std::vector<std::size_t>>{"json"},
                           Arg<std::vector<std::size_t>>{"bytes"});
      if (!args) return true;
      auto& [channel, json_sizes, byte_sizes] = *args;
      for (std::size_t size : json_sizes) {
        channel.send_json_text('"' + std::string(size < 2 ? 0 : size - 2, 'j') + '"');
      }
      for (std::size_t size : byte_sizes) channel.send_bytes(bridge::Bytes(size, 7));
      invoke.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  shell::App* app_ = nullptr;
};

// bench://localhost/: a POST answered with its body, nothing else.
void add_bench_scheme(shell::WebviewPreparation& preparation) {
  preparation.attributes.schemes.emplace_back(
      "bench", [](platform::SchemeRequest request, platform::SchemeResponder responder) {
        platform::SchemeResponse response{.status = 200, .body = std::move(request.body)};
        response.headers = {{"Content-Type", "application/octet-stream"},
                            {"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Allow-Headers", "*"}};
        responder.respond(std::move(response));
      });
}

}  // namespace
}  // namespace halverd::e2e

int main() {
  using namespace halverd;
  lib::run_with(lib::RunOptions{
      .make_toolkit = &lib::make_toolkit,
      .customize =
          [](shell::Builder& builder) {
            builder.plugin(std::make_unique<e2e::E2ePlugin>());
            builder.webview_preparer(&e2e::add_bench_scheme);
          },
  });
}
