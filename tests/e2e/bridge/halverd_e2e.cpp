// halverd-e2e: the loopback application with a plugin "e2e" whose commands the bridge's
// end-to-end tests and benchmarks call, an explicit grant list for exactly those commands, and a
// bare custom scheme "bench" that answers a POST with its own body (the floor the bridge is
// measured against). Test-only: no production executable links this file.
//
// For the tests of hostile pages it also writes the invoke key to the file named by
// HALVERD_E2E_KEY_FILE, so that a test can look for it in whatever a page managed to observe,
// and offers "pending_scheme_requests", the number of scheme requests the webview still holds.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "bridge/bridge.h"
#include "bridge/event_bus.h"
#include "bridge/events.h"
#include "bridge/invoke.h"
#include "bridge/names.h"
#include "lib/run.h"
#include "platform/gtk/gtk.factory.h"
#include "platform/gtk/wkg.webview.h"
#include "shell/app.h"
#include "shell/deployment.h"
#include "shell/window.h"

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
    auto grants = std::make_shared<bridge::GrantList>();
    for (const char* command : {"echo", "noop", "bytes", "make_bytes", "channel",
                                "pending_scheme_requests", "emit_event", "eval_like_emit"}) {
      grants->allow(std::string("plugin:e2e|") + command,
                    {.windows = {"main"}, .local = true, .remote_origins = {kDashboard}});
    }
    for (const char* command : {"plugin:event|listen", "plugin:event|unlisten"}) {
      grants->allow(command, {.windows = {"main"}, .local = true, .remote_origins = {kDashboard}});
    }
    // The benchmarks turn the report off: a line written and flushed per call is the harness's
    // cost, not the bridge's.
    std::shared_ptr<const bridge::AccessCheck> check = grants;
    if (!std::getenv("HALVERD_E2E_QUIET_CHECKS")) check = std::make_shared<ReportingCheck>(grants);
    if (!bridge::set_access_check(app, check)) {
      return fail("the application has no page bridge");
    }
    if (const char* path = std::getenv("HALVERD_E2E_KEY_FILE")) {
      std::ofstream(path) << app.invoke_key();
    }
    return {};
  }

  bool on_command(bridge::Invoke& invoke) override {
    const std::string& command = invoke.command();
    if (command == "noop") {
      invoke.resolve(nullptr);
    } else if (command == "echo") {
      // The value is moved out of the body, not copied, as a command that hands a large payload
      // on would do.
      if (auto found = invoke.lookup("value", false); !found) {
        invoke.reject(found.error());
      } else {
        auto body = invoke.take_body();
        invoke.resolver().resolve_json(std::move(std::get<Json>(body)["value"]));
      }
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
    } else if (command == "pending_scheme_requests") {
      auto* native = dynamic_cast<platform::gtk::WkgWebview*>(invoke.webview()->native());
      if (!native) {
        invoke.reject(Json("not a GTK webview"));
      } else {
        invoke.resolve(native->pending_requests());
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
    } else if (command == "emit_event") {
      // An emit of `size` bytes of payload to every listener of the name.
      auto args = invoke.take_args(Arg<std::string>{"event"}, Arg<std::uint32_t>{"size"});
      if (!args) return true;
      auto& [event, size] = *args;
      invoke.resolver().respond(
          bridge::events::emit(invoke.app(), event, Json(std::string(size, 'x'))));
    } else if (command == "eval_like_emit") {
      // The floor an emit is measured against: one evaluation of a script of the same size that
      // calls a page function directly.
      auto args = invoke.take_args(Arg<std::string>{"event"}, Arg<std::uint32_t>{"size"},
                                   Arg<std::vector<std::uint32_t>>{"ids"});
      if (!args) return true;
      auto& [event, size, ids] = *args;
      auto event_name = bridge::EventName::parse(event);
      if (!event_name) {
        invoke.reject(event_name.error());
        return true;
      }
      // The emit's own script with the emit function's name replaced by one as long, made of
      // underscores, under which the page keeps its bare function.
      std::string script =
          bridge::emit_script(*event_name, Json(std::string(size, 'x')).dump(), Json(ids).dump());
      const std::string_view function = bridge::names::kEmitFunction;
      script.replace(script.rfind(function), function.size(), std::string(function.size(), '_'));
      invoke.webview()->eval(std::move(script));
      invoke.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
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

// A bare post-message round trip for the benchmark: a posted "bench:<digits>" is answered by
// evaluating window.__benchPosted(<digits>) and goes no further; every other message goes on to
// the bridge.
void add_bench_post_message(shell::WebviewPreparation& preparation) {
  auto bridge = std::move(preparation.attributes.on_message);
  std::weak_ptr<shell::Webview> weak = preparation.webview;
  preparation.attributes.on_message = [bridge, weak](platform::PostedMessage posted) {
    constexpr std::string_view kPrefix = "bench:";
    if (posted.body.starts_with(kPrefix)) {
      const std::string digits = posted.body.substr(kPrefix.size());
      const bool number = !digits.empty() && digits.size() < 10 &&
                          digits.find_first_not_of("0123456789") == std::string::npos;
      if (auto webview = weak.lock(); webview && number) {
        webview->eval("window.__benchPosted(" + digits + ")");
      }
      return;
    }
    if (bridge) bridge(std::move(posted));
  };
}

// HALVERD_E2E_CHANNELS=specified: the webview takes no calls through its calling function, so
// the bridge script uses the custom scheme and, where that is blocked, posted messages: the
// tests of those two channels.
void without_call_channel(shell::WebviewPreparation& preparation) {
  const char* channels = std::getenv("HALVERD_E2E_CHANNELS");
  if (channels && std::string_view(channels) == "specified") preparation.attributes.on_call = {};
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
            builder.webview_preparer(&e2e::add_bench_post_message);
            builder.webview_preparer(&e2e::without_call_channel);
          },
  });
}
