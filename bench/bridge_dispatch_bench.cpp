// The native half of one page call on the custom-scheme channel, on the headless toolkit: parse,
// invoke-key check, access check, routing, argument extraction and the answer, next to a bare
// scheme handler that answers with the request's body (the floor every call pays anyway).
#include <benchmark/benchmark.h>

#include "bridge/bridge.h"
#include "bridge/invoke.h"
#include "platform/headless/headless.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "support/semver.h"
#include "support/url.h"

namespace {

using namespace halverd;

// Serves the three calls that the benchmarks below compare: one that takes nothing, one that
// extracts a JSON argument, and one that hands the raw body back. Its name and command strings
// together form the `plugin:bench|noop` style of command that the fixture grants.
class BenchPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "bench"; }
  bool on_command(bridge::Invoke& invoke) override {
    if (invoke.command() == "noop") {
      invoke.resolve(nullptr);
    } else if (invoke.command() == "echo") {
      if (auto args = invoke.take_args(bridge::Arg<Json>{"value"}))
        invoke.resolve(std::get<0>(*args));
    } else if (invoke.command() == "bytes") {
      // std::get needs the body to be held as bytes, which is why BM_InvokeBytes sends
      // application/octet-stream.
      invoke.resolver().resolve_bytes(std::get<bridge::Bytes>(invoke.take_body()));
    } else {
      return false;
    }
    return true;
  }
};

// Holds one app with a single window, "main". `page` is a borrowed pointer obtained from the
// toolkit, so it is only used while `app` lives.
struct Fixture {
  std::unique_ptr<shell::App> app;
  platform::headless::HeadlessWebview* page = nullptr;

  Fixture() {
    auto builder = shell::Builder::create();
    platform::headless::HeadlessToolkit* toolkit = nullptr;
    // The factory keeps a raw pointer before giving the toolkit away. It writes to a constructor
    // local by reference, so it has to run before the webview lookup at the end of this
    // constructor.
    builder->toolkit([&]() -> Result<std::unique_ptr<platform::Toolkit>> {
      auto made = std::make_unique<platform::headless::HeadlessToolkit>();
      toolkit = made.get();
      return std::unique_ptr<platform::Toolkit>(std::move(made));
    });
    bridge::install(*builder);
    builder->plugin(std::make_unique<BenchPlugin>());
    // Registered before the window is created, so that its webview gets the "bare" scheme as well.
    builder->webview_preparer([](shell::WebviewPreparation& p) {
      p.attributes.schemes.emplace_back(
          "bare", [](platform::SchemeRequest request, platform::SchemeResponder responder) {
            platform::SchemeResponse response{.status = 200, .body = std::move(request.body)};
            response.headers = {{"Content-Type", "application/octet-stream"},
                                {"Access-Control-Allow-Origin", "*"}};
            responder.respond(std::move(response));
          });
    });
    shell::AppContext context;
    context.config.product_name = "Halverd";
    context.config.identifier = "com.brenmoor.halverd.bench";
    context.package.version = *support::Version::parse("0.1.1");
    app = std::move(*std::move(*builder).build(std::move(context)));
    auto grants = std::make_shared<bridge::GrantList>();
    // Window label and origin must agree with the window made below and with the Origin header in
    // request().
    for (const char* command : {"plugin:bench|noop", "plugin:bench|echo", "plugin:bench|bytes"}) {
      grants->allow(command, {.windows = {"main"}, .remote_origins = {"https://127.0.0.1:47443"}});
    }
    bridge::set_access_check(*app, grants);
    shell::WindowSettings settings;
    settings.label = "main";
    settings.url = shell::WebviewUrl{
        shell::WebviewUrl::External{*support::Url::parse("https://127.0.0.1:47443/")}};
    auto webview = app->create_webview_window(settings);
    page = toolkit->webview((*webview)->id());
  }

  // `command` goes into the URL as it stands, so callers percent-encode it: `plugin:bench|noop` is
  // passed as `plugin%3Abench%7Cnoop`. The URL says ipc even for the bare scheme, since send()
  // names the handler separately.
  platform::SchemeRequest request(std::string command, std::string content_type,
                                  std::vector<std::uint8_t> body) const {
    platform::SchemeRequest out;
    out.method = "POST";
    out.url = "ipc://localhost/" + command;
    out.headers = {{"Content-Type", std::move(content_type)},
                   {"Origin", "https://127.0.0.1:47443"},
                   {"Cairn-Callback", "1234567"},
                   {"Cairn-Error", "7654321"},
                   {"Cairn-Invoke-Key", app->invoke_key()}};
    out.body = std::move(body);
    return out;
  }

  // Takes the request by value, so each iteration also pays for copying the caller's body and
  // headers. The answer must arrive before scheme_request returns: `status` is a local captured by
  // reference, and if still 0 it counts as an error.
  void send(std::string_view scheme, platform::SchemeRequest request, benchmark::State& state) {
    int status = 0;
    page->scheme_request(scheme, std::move(request),
                         [&](platform::SchemeResponse r) { status = r.status; });
    if (status != 200) state.SkipWithError("the call was not answered with 200");
  }
};

// Built on first use and shared by the benchmarks, each of which calls it ahead of its timed loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BareScheme(benchmark::State& state) {
  auto& f = fixture();
  const auto request = f.request("x", "text/plain", std::vector<std::uint8_t>(state.range(0), 1));
  for (auto _ : state) f.send("bare", request, state);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 2 bytes equals the `{}` body of BM_InvokeNoop, and 1 << 20 (1048576) equals the body of
// BM_InvokeBytes, so each has a floor of its own size.
BENCHMARK(BM_BareScheme)->Arg(2)->Arg(1 << 20);

void BM_InvokeNoop(benchmark::State& state) {
  auto& f = fixture();
  const auto request = f.request("plugin%3Abench%7Cnoop", "application/json", {'{', '}'});
  for (auto _ : state) f.send("ipc", request, state);
}
BENCHMARK(BM_InvokeNoop);

void BM_InvokeEchoArgument(benchmark::State& state) {
  auto& f = fixture();
  // Only the object under "value" is extracted and sent back, not the wrapper around it.
  const std::string body = R"({"value":{"text":"hello","list":[1,2,3]}})";
  const auto request = f.request("plugin%3Abench%7Cecho", "application/json",
                                 std::vector<std::uint8_t>(body.begin(), body.end()));
  for (auto _ : state) f.send("ipc", request, state);
}
BENCHMARK(BM_InvokeEchoArgument);

void BM_InvokeBytes(benchmark::State& state) {
  auto& f = fixture();
  const auto request = f.request("plugin%3Abench%7Cbytes", "application/octet-stream",
                                 std::vector<std::uint8_t>(1 << 20, 1));
  for (auto _ : state) f.send("ipc", request, state);
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_InvokeBytes);

}  // namespace
