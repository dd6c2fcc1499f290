/*
 * Builds one application per process on the headless toolkit and passes it page calls from fuzz
 * targets. The first use runs state(), which assembles the plugins, installs the grants, starts
 * the loop thread and then looks up the page of window "main". From then on each call is posted to
 * the loop thread and enters through that page, reaching FuzzPlugin when its command names that
 * plugin. The calling thread waits for every task it posts, so the page is driven from the loop
 * thread alone.
 */
#include "bridge_harness.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/channel.h"
#include "bridge/event_name.h"
#include "bridge/event_plugin.h"
#include "bridge/event_target.h"
#include "bridge/invoke.h"
#include "platform/headless/headless.h"
#include "services/menu.h"
#include "services/menu_payload.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/runtime.h"
#include "shell/window_settings_reader.h"

namespace halverd::fuzzing {
namespace {

using bridge::Arg;
using bridge::Channel;

// Answers with what it read, so that the answer's serialisation runs on it too.
template <class... Params>
void echo(bridge::Invoke& invoke, const Params&... params) {
  auto args = invoke.take_args(params...);
  if (!args) return;
  // The answer is the number of parameters, not their values: "numbers" declares seven, so it
  // answers 7.
  invoke.resolve(Json(sizeof...(Params)));
}

class FuzzPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "fuzz"; }

  // The result tells whether the command name is known, not whether its arguments could be read. A
  // name added to this chain must also go into fuzz_commands(), which supplies the grants.
  bool on_command(bridge::Invoke& invoke) override {
    const std::string& command = invoke.command();
    if (command == "json") {
      if (auto args = invoke.take_args(Arg<Json>{"value"})) invoke.resolve(std::get<0>(*args));
    } else if (command == "text") {
      if (auto args = invoke.take_args(Arg<std::string>{"text"}))
        invoke.resolve(std::get<0>(*args));
    } else if (command == "numbers") {
      echo(invoke, Arg<std::uint8_t>{"byte"}, Arg<std::int32_t>{"small"},
           Arg<std::uint32_t>{"count"}, Arg<std::int64_t>{"offset"}, Arg<std::uint64_t>{"size"},
           Arg<double>{"ratio"}, Arg<bool>{"flag"});
    } else if (command == "optionals") {
      echo(invoke, Arg<std::optional<std::uint16_t>>{"port"},
           Arg<std::optional<std::string>>{"name"},
           Arg<std::optional<std::vector<std::int32_t>>>{"list"},
           Arg<std::optional<Json>>{"extra"});
    } else if (command == "collections") {
      echo(invoke, Arg<std::vector<std::string>>{"names"},
           Arg<std::map<std::string, std::uint16_t>>{"sizes"},
           Arg<std::vector<std::vector<double>>>{"matrix"});
    } else if (command == "unnamed") {
      echo(invoke, Arg<std::string>{""});
    } else if (command == "channel") {
      auto args =
          invoke.take_args(Arg<Channel>{"onEvent"}, Arg<std::optional<Channel>>{"onProgress"},
                           Arg<std::string>{"message"});
      if (!args) return true;
      auto& [channel, progress, message] = *args;
      // dump() throws by default on text that is not valid UTF-8; the replace handler writes
      // U+FFFD instead. The optional second channel gets the same text as unaltered bytes.
      channel.send_json_text(Json(message).dump(-1, ' ', false, Json::error_handler_t::replace));
      if (progress) progress->send_bytes({message.begin(), message.end()});
      invoke.resolve(nullptr);
    } else if (command == "window") {
      echo(invoke, Arg<shell::WindowSettings>{"options", &shell::read_window_settings},
           Arg<std::optional<platform::Rgba>>{"color", &shell::color_from_json},
           Arg<std::optional<shell::WindowEffects>>{"effects", &shell::window_effects_from_json});
    } else if (command == "event") {
      echo(invoke, Arg<bridge::EventName>{"event", &bridge::EventName::from_page},
           Arg<bridge::EventTarget>{"target", &bridge::event_target_from_json},
           Arg<std::optional<Json>>{"payload"});
    } else if (command == "menu") {
      namespace m = services::menu;
      echo(invoke, Arg<m::ItemReference>{"item", &m::decode_reference},
           Arg<std::optional<m::Position>>{"at", &m::decode_position},
           Arg<std::optional<m::IconValue>>{"icon", &m::decode_icon},
           Arg<shell::MenuKind>{"kind", &m::decode_kind});
    } else if (command == "caller") {
      auto args =
          invoke.take_args(bridge::CallerWebview{}, bridge::CallerWindow{}, bridge::RawRequest{});
      if (!args) return true;
      const bridge::InvokeRequest& request = std::get<2>(*args).get();
      // A byte body is answered with the same bytes; for any other body the answer is the
      // request's URL.
      if (const auto* bytes = std::get_if<bridge::Bytes>(&request.body)) {
        invoke.resolver().resolve_bytes(*bytes);
      } else {
        invoke.resolve(request.url.href());
      }
    } else if (command == "later") {
      // Answered from the runtime, as asynchronous commands are.
      auto resolver = invoke.resolver();
      // The resolver is captured by value because this task may run after on_command has returned,
      // when the invoke reference can no longer be relied on.
      shell::runtime::spawn([resolver] { resolver.resolve(1); });
    } else {
      return false;
    }
    return true;
  }
};

[[noreturn]] void die(std::string_view what) {
  // A string_view need not end in a null byte, so its length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "bridge harness: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Never deleted by state(), so the joinable thread is never destroyed, which would call
// std::terminate. The raw pointers do not own their objects: toolkit is set by the factory given
// to the builder, page once the loop runs.
struct State {
  std::unique_ptr<shell::App> app;
  platform::headless::HeadlessToolkit* toolkit = nullptr;
  platform::headless::HeadlessWebview* page = nullptr;
  std::thread loop;

  // Runs `task` on the loop thread and waits for it.
  void on_loop(std::function<void()> task) {
    // The task and the promise are captured by reference, which works only because this frame
    // lives until wait() returns. Call this from outside the loop thread: a task queued there
    // could not run while that thread waits for it.
    std::promise<void> done;
    auto finished = done.get_future();
    if (!toolkit->post([&] {
          task();
          done.set_value();
        })) {
      die("the loop has ended");
    }
    finished.wait();
  }
};

State& state() {
  // Runs once, and a concurrent first caller waits for it. Code in here must use out, since
  // calling state() again would re-enter the unfinished initialisation.
  static State* const s = [] {
    auto* out = new State;
    auto context = shell::make_context();
    if (!context) die("no compiled-in context");
    auto builder = shell::Builder::create();
    if (!builder) die("no builder");
    builder->toolkit([out]() -> Result<std::unique_ptr<platform::Toolkit>> {
      // Millions of answers: count the scripts instead of keeping them.
      auto toolkit = std::make_unique<platform::headless::HeadlessToolkit>(
          platform::headless::HeadlessOptions{.keep_scripts = false});
      // Moving a unique_ptr leaves the object where it is, so this address stays good for as long
      // as the toolkit's new owner keeps it.
      out->toolkit = toolkit.get();
      return std::unique_ptr<platform::Toolkit>(std::move(toolkit));
    });
    bridge::install(*builder);
    std::vector<std::unique_ptr<shell::Plugin>> core;
    core.push_back(std::make_unique<bridge::EventPlugin>());
    core.push_back(std::make_unique<services::MenuPlugin>());
    builder->core_plugins(std::move(core));
    builder->plugin(std::make_unique<FuzzPlugin>());
    // build() consumes the builder, so plugins and the bridge have to be registered before this
    // point.
    auto app = std::move(*builder).build(std::move(*context));
    if (!app) die(app.error().diagnostic());
    out->app = std::move(*app);

    // Keys have the form plugin:name|command, as in "plugin:fuzz|json". One entry serves them all,
    // so changing it changes the reach of every command granted here.
    auto grants = std::make_shared<bridge::GrantList>();
    const bridge::GrantList::Entry entry{
        .windows = {"main"}, .local = true, .remote_origins = {std::string(kDashboard)}};
    for (auto command : fuzz_commands())
      grants->allow("plugin:fuzz|" + std::string(command), entry);
    for (const char* command : {"listen", "unlisten", "emit", "emit_to"}) {
      grants->allow(std::string("plugin:event|") + command, entry);
    }
    for (const char* command : {"new",
                                "create_default",
                                "append",
                                "prepend",
                                "insert",
                                "remove",
                                "remove_at",
                                "items",
                                "get",
                                "popup",
                                "set_as_app_menu",
                                "set_as_window_menu",
                                "text",
                                "set_text",
                                "is_enabled",
                                "set_enabled",
                                "set_accelerator",
                                "is_checked",
                                "set_checked",
                                "set_icon",
                                "set_as_windows_menu_for_nsapp",
                                "set_as_help_menu_for_nsapp"}) {
      grants->allow(std::string("plugin:menu|") + command, entry);
    }
    grants->allow("plugin:__CAIRN_CHANNEL__|fetch", entry);
    // Set before the loop thread starts, so the grants are in place when run() begins its work.
    if (!bridge::set_access_check(*out->app, grants)) die("no bridge");

    out->loop = std::thread([out] { out->app->run(); });
    // The first task runs once the loop has made the windows.
    out->on_loop([out] {
      // Without a record for "main", page stays null and the check below aborts. Waiting in
      // on_loop makes this write visible to that check.
      auto record = out->app->webview("main");
      if (record) out->page = out->toolkit->webview(record->id());
    });
    if (!out->page) die("no webview \"main\"");
    return out;
  }();
  return *s;
}

}  // namespace

// invoke_args_fuzz picks a command by index, 0 to 11 for these twelve names, so reordering or
// resizing the list changes which command a saved input reaches.
const std::vector<std::string_view>& fuzz_commands() {
  static const std::vector<std::string_view> commands = {
      "json",    "text",   "numbers", "optionals", "collections", "unnamed",
      "channel", "window", "event",   "menu",      "caller",      "later"};
  return commands;
}

BridgeHarness& BridgeHarness::instance() {
  static BridgeHarness harness;
  return harness;
}

// Building here makes a setup failure abort as soon as a target asks for the instance, before it
// decodes its input.
BridgeHarness::BridgeHarness() {
  (void)state();
}

const std::string& BridgeHarness::invoke_key() const {
  return state().app->invoke_key();
}

void BridgeHarness::scheme_request(platform::SchemeRequest request) {
  State& s = state();
  // The request is moved inside the task through a reference that stays valid because on_loop
  // waits. The empty responder discards the response, so its content is not checked here.
  s.on_loop(
      [&] { s.page->scheme_request("ipc", std::move(request), [](platform::SchemeResponse) {}); });
}

void BridgeHarness::post_message(std::string body, std::optional<std::string> frame_url) {
  State& s = state();
  // An absent frame_url stands for the top frame.
  s.on_loop([&] { s.page->post_message(std::move(body), std::move(frame_url)); });
}

}  // namespace halverd::fuzzing
