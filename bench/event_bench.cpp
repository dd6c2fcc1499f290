// The native cost of one emit on the headless toolkit: building and queuing the scripts of the
// webviews whose pages listen, for 1, 10 and 100 listeners in one webview and 100 listeners
// spread over 5 webviews. The loop runs on a thread of its own and only counts the scripts, so
// what is measured is the emitting thread's work.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/event_bus.h"
#include "bridge/event_plugin.h"
#include "bridge/events.h"
#include "platform/headless/headless.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/window.h"
#include "support/semver.h"
#include "support/url.h"

namespace {

using namespace halverd;

struct Fixture {
  std::unique_ptr<shell::App> app;
  platform::headless::HeadlessToolkit* toolkit = nullptr;
  std::thread loop;

  Fixture() {
    auto builder = shell::Builder::create();
    builder->toolkit([&]() -> Result<std::unique_ptr<platform::Toolkit>> {
      auto made = std::make_unique<platform::headless::HeadlessToolkit>(
          platform::headless::HeadlessOptions{.keep_scripts = false});
      toolkit = made.get();
      return std::unique_ptr<platform::Toolkit>(std::move(made));
    });
    bridge::install(*builder);
    builder->plugin(std::make_unique<bridge::EventPlugin>());
    shell::AppContext context;
    context.config.product_name = "Halverd";
    context.config.identifier = "com.brenmoor.halverd.bench";
    context.package.version = *support::Version::parse("0.1.1");
    for (const char* label : {"w0", "w1", "w2", "w3", "w4"}) {
      shell::WindowSettings settings;
      settings.label = label;
      settings.url = shell::WebviewUrl{
          shell::WebviewUrl::External{*support::Url::parse("https://127.0.0.1:47443/")}};
      context.config.windows.push_back(settings);
    }
    app = std::move(*std::move(*builder).build(std::move(context)));
    std::promise<void> running;
    toolkit->post([&] { running.set_value(); });
    loop = std::thread([this] { app->run(); });
    running.get_future().wait();

    // "one1", "one10", "one100": that many listeners in w0; "spread": 20 in each webview.
    auto bus = bridge::EventBus::of(*app);
    auto listen = [&](const char* webview, const char* name, int count) {
      for (int i = 0; i < count; ++i) {
        (void)bus->listen_page(*app->webview(webview), bus->current_page(webview),
                               *bridge::EventName::parse(name), bridge::EventTarget::any(),
                               1000 + i);
      }
    };
    listen("w0", "one1", 1);
    listen("w0", "one10", 10);
    listen("w0", "one100", 100);
    for (const char* label : {"w0", "w1", "w2", "w3", "w4"}) listen(label, "spread", 20);
  }

  ~Fixture() {
    toolkit->exit(0);
    loop.join();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void emit(benchmark::State& state, const char* name) {
  auto& f = fixture();
  const Json payload{{"width", 1320}, {"height", 860}};
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): Google Benchmark's loop variable
  for (auto _ : state) {
    if (!bridge::events::emit(*f.app, name, payload)) state.SkipWithError("the emit failed");
  }
}

void BM_Emit1ListenerIn1Webview(benchmark::State& state) {
  emit(state, "one1");
}
void BM_Emit10ListenersIn1Webview(benchmark::State& state) {
  emit(state, "one10");
}
void BM_Emit100ListenersIn1Webview(benchmark::State& state) {
  emit(state, "one100");
}
void BM_Emit100ListenersIn5Webviews(benchmark::State& state) {
  emit(state, "spread");
}
BENCHMARK(BM_Emit1ListenerIn1Webview);
BENCHMARK(BM_Emit10ListenersIn1Webview);
BENCHMARK(BM_Emit100ListenersIn1Webview);
BENCHMARK(BM_Emit100ListenersIn5Webviews);

}  // namespace
