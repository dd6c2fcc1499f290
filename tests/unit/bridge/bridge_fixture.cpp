/*
 * Drives the bridge in a headless app with one window, "main", through two ways a page can call a
 * command: a custom-scheme request and a posted message. SetUp installs a plugin whose commands
 * exercise different arguments, answers and failures, and puts a recording access check in front
 * of it. Test steps run inside the app's event loop, one turn each. Scheme answers come back
 * through a completion, while a posted call is answered by a script evaluated in the page. Both
 * call builders need the app from SetUp for its invoke key.
 */
#include "bridge_fixture.h"

#include <strings.h>

#include "bridge/channel.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/json_convert.h"

namespace halverd::bridge::testing {
namespace {

enum class Kind { A, B };

// Passes on the conversion error of a non-string; a string other than "a" or "b", such as "c",
// becomes an unknown-variant error listing both.
Result<Kind> kind_from_json(const Json& value) {
  auto text = support::json::convert<std::string>(value);
  if (!text) return Unexpected{std::move(text).error()};
  if (*text == "a") return Kind::A;
  if (*text == "b") return Kind::B;
  return support::json::unknown_variant(*text, {"a", "b"});
}

}  // namespace

// Returns whether the command name is known, not whether the call succeeded: when take_args yields
// nothing, the handler adds no answer and still returns true.
bool TestPlugin::on_command(Invoke& invoke) {
  const std::string& command = invoke.command();
  if (command == "echo") {
    if (auto args = invoke.take_args(Arg<Json>{"value"})) invoke.resolve(std::get<0>(*args));
  } else if (command == "text") {
    if (auto args = invoke.take_args(Arg<std::string>{"text"})) invoke.resolve(std::get<0>(*args));
  } else if (command == "maybe") {
    if (auto args = invoke.take_args(Arg<std::optional<std::uint32_t>>{"count"})) {
      auto& [count] = *args;
      // Tests for presence, not value, so a count of 0 is answered with 0 and not with "absent".
      invoke.resolve(count ? Json(*count) : Json("absent"));
    }
  } else if (command == "unnamed") {
    if (auto args = invoke.take_args(Arg<std::string>{""})) invoke.resolve(std::get<0>(*args));
  } else if (command == "kind") {
    if (auto args = invoke.take_args(Arg<Kind>{"kind", &kind_from_json})) {
      invoke.resolve(std::get<0>(*args) == Kind::A ? "a" : "b");
    }
  } else if (command == "two") {
    // The first failing argument decides the error.
    if (auto args = invoke.take_args(Arg<std::string>{"first"}, Arg<std::string>{"second"})) {
      invoke.resolve(nullptr);
    }
  } else if (command == "caller") {
    if (auto args = invoke.take_args(CallerWebview{}, CallerWindow{}, CallerApp{}, RawRequest{})) {
      auto& [webview, window, app, request] = *args;
      invoke.resolve(Json{{"webview", webview->label()},
                          {"window", window->label()},
                          {"app", app.get().config().identifier},
                          {"command", request.get().command},
                          {"url", request.get().url.href()}});
    }
  } else if (command == "bytes") {
    auto args = invoke.take_args(RawRequest{});
    if (!args) return true;
    const InvokeRequest& request = std::get<0>(*args);
    if (auto* bytes = std::get_if<Bytes>(&request.body)) {
      invoke.resolver().resolve_bytes(*bytes);
    } else {
      invoke.reject(Json("expected bytes"));
    }
  } else if (command == "channel") {
    // Sends JSON texts and byte strings of the given sizes, then lets the channel go.
    auto args = invoke.take_args(Arg<Channel>{"onEvent"}, Arg<std::vector<std::size_t>>{"json"},
                                 Arg<std::vector<std::size_t>>{"bytes"});
    if (!args) return true;
    auto& [channel, json_sizes, byte_sizes] = *args;
    // Each size counts the whole JSON text, quotes included: 10 sends eight j characters between
    // two quotes. Sizes must be at least 2, or the subtraction wraps around.
    for (std::size_t size : json_sizes)
      channel.send_json_text('"' + std::string(size - 2, 'j') + '"');
    for (std::size_t size : byte_sizes) channel.send_bytes(Bytes(size, 7));
    invoke.resolve(nullptr);
  } else if (command == "optional_channel") {
    if (auto args = invoke.take_args(Arg<std::optional<Channel>>{"onEvent"})) {
      invoke.resolve(std::get<0>(*args).has_value());
    }
  } else if (command == "reject") {
    invoke.reject(Json{{"code", 7}});
  } else if (command == "bad_utf8") {
    // The bytes 0xff and 0xfe never occur in UTF-8, so this answer cannot be serialised as valid
    // JSON text.
    invoke.resolve(Json(std::string("\xff\xfe")));
  } else if (command == "later") {
    pending = invoke.resolver();
  } else if (command == "keep") {
    // Keeps a copy of the whole call, not just its resolver, so a test can still read its grants
    // after the handler returns.
    kept = invoke;
  } else if (command == "throws") {
    throw std::runtime_error("the handler broke");
  } else {
    return false;
  }
  return true;
}

std::optional<Grants> RecordingCheck::resolve(std::string_view command, std::string_view window,
                                              std::string_view webview,
                                              const Caller& caller) const {
  // Recorded before the decision, so refused calls are listed too.
  calls.push_back(std::string(command) + " " + std::string(window) + " " + std::string(webview) +
                  " " + (caller.is_local() ? std::string("local") : caller.url().href()));
  return inner_->resolve(command, window, webview, caller);
}

void BridgeTest::SetUp() {
  auto owned = std::make_unique<TestPlugin>();
  // The raw pointer is taken before ownership moves to the builder; tests may use it only while
  // the plugin is alive.
  plugin = owned.get();
  h = halverd::testing::build_headless(
      halverd::testing::test_context({halverd::testing::window_settings("main")}),
      [&](shell::Builder& builder) {
        install(builder);
        builder.plugin(std::move(owned));
      });
  ASSERT_TRUE(h.app);
  auto grants = std::make_shared<GrantList>();
  // The list includes names on_command does not know, such as "nope": they pass the access check,
  // so tests can see what happens beyond it.
  for (std::string command : {"echo", "text", "maybe", "unnamed", "kind", "two", "caller", "bytes",
                              "channel", "optional_channel", "reject", "bad_utf8", "later", "keep",
                              "throws", "nope", "", "echo|extra"}) {
    grants->allow(
        "plugin:test|" + command,
        {.windows = {"main"}, .local = true, .remote_origins = {std::string(kDashboard)}});
  }
  grants->allow("plugin:test",
                {.windows = {"main"}, .local = true, .remote_origins = {std::string(kDashboard)}});
  check = std::make_shared<RecordingCheck>(grants);
  ASSERT_TRUE(set_access_check(*h.app, check));
}

void BridgeTest::run_steps(std::vector<std::function<void()>> steps) {
  // The first page loads in a turn of the loop after the window is made; the steps follow it.
  steps.insert(steps.begin(), [] {});
  auto remaining = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
  auto next = std::make_shared<std::function<void(std::size_t)>>();
  *next = [this, remaining, next](std::size_t i) {
    // Two steps make three entries with the empty one in front: indexes 0 to 2 run, and index 3
    // ends the loop.
    if (i == remaining->size()) {
      h.toolkit->exit(0);
      return;
    }
    (*remaining)[i]();
    // Posted after the step has returned, so each step gets its own turn; a failed ASSERT leaves
    // only its own step, and the later ones still run.
    h.toolkit->post([next, i] { (*next)(i + 1); });
  };
  h.toolkit->post([next] { (*next)(0); });
  EXPECT_EQ(h.app->run(), 0);
  *next = nullptr;  // breaks the cycle
}

platform::SchemeRequest BridgeTest::request(std::string command, std::string json_body) const {
  platform::SchemeRequest out;
  out.method = "POST";
  out.url = "ipc://localhost/" + command;
  out.headers = {{"Content-Type", "application/json"},
                 {"Origin", std::string(kDashboard)},
                 {"Cairn-Callback", "11"},
                 {"Cairn-Error", "22"},
                 {"Cairn-Invoke-Key", h.app->invoke_key()}};
  out.body.assign(json_body.begin(), json_body.end());
  return out;
}

void set_header(platform::SchemeRequest& request, std::string name, std::string value) {
  // Dropping any header of that name first, whatever its case, leaves exactly one.
  remove_header(request, name);
  request.headers.emplace_back(std::move(name), std::move(value));
}

void remove_header(platform::SchemeRequest& request, std::string_view name) {
  // strcasecmp needs a terminated string, which a string_view does not promise, hence the copy.
  std::erase_if(request.headers, [&](const auto& header) {
    return strcasecmp(header.first.c_str(), std::string(name).c_str()) == 0;
  });
}

std::optional<platform::SchemeResponse> BridgeTest::send(platform::SchemeRequest request) {
  // Shared with the completion, which a handler may also run after this returns.
  auto answer = std::make_shared<std::optional<platform::SchemeResponse>>();
  EXPECT_TRUE(page().scheme_request(
      "ipc", std::move(request), [answer](platform::SchemeResponse r) { *answer = std::move(r); }));
  // Empty if the completion has not run yet, as with the "later" command; an answer that arrives
  // afterwards is not seen by the caller.
  return *answer;
}

Json BridgeTest::call_object(std::string command, Json payload) const {
  return Json{{"cmd", std::move(command)},
              {"callback", 11},
              {"error", 22},
              {"payload", std::move(payload)},
              {"options", nullptr},
              {"__CAIRN_INVOKE_KEY__", h.app->invoke_key()}};
}

void BridgeTest::post(Json call) {
  page().post_message(call.dump());
}

std::string BridgeTest::body_of(const platform::SchemeResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

std::optional<std::string> BridgeTest::header_of(const platform::SchemeResponse& response,
                                                 std::string_view name) {
  // The first match wins; nullopt tells an absent header from one with an empty value.
  for (const auto& [key, value] : response.headers) {
    if (strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace halverd::bridge::testing
