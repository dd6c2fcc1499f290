#include "bridge/dispatch.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "bridge/bridge.h"
#include "bridge/names.h"
#include "platform/toolkit.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::bridge {

Caller classify_caller(const BridgeState& bridge, const support::Url& url) {
  // The app origin. A URL can be written relative to the app's base URL exactly
  // when it has the app origin's scheme and host, so one test covers both.
  if (url.scheme() == names::kAppScheme && url.host() == names::kAppHost) return Caller::local();
  // A scheme the application serves itself.
  if (bridge.is_local_scheme(url.scheme())) return Caller::local();
  return Caller::remote(url);
}

std::optional<std::string_view> refuse_frame_origin(std::string_view frame_origin,
                                                    const support::Url& frame_url) {
  if (frame_origin == "null") return kOriginNotAUrl;
  if (frame_origin != platform::document_origin(frame_url.href())) return kOriginNotTheUrls;
  return std::nullopt;
}

CommandRoute route_of(std::string_view command) {
  static constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) return {false, "", std::string(command)};
  std::string_view rest = command.substr(kPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return {true, std::string(rest), ""};
  std::string_view name = rest.substr(bar + 1);
  name = name.substr(0, name.find('|'));
  return {true, std::string(rest.substr(0, bar)), std::string(name)};
}

bool keys_match(std::string_view a, std::string_view b) {
  // Every byte of the longer string is visited whatever the contents.
  const std::size_t n = std::max(a.size(), b.size());
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

bool accept_invoke_key(const shell::App& app, std::string_view key) {
  if (keys_match(key, app.invoke_key())) return true;
  std::fputs("a page call arrived with a wrong invoke key and was dropped\n", stderr);
  return false;
}

void dispatch(BridgeState& bridge, const std::shared_ptr<shell::Webview>& webview,
              InvokeRequest request, const Responder& responder) {
  // Who is calling.
  const Caller caller = classify_caller(bridge, request.url);

  // The key of this launch. A wrong one is dropped unanswered and neither key is printed.
  shell::App& app = webview->app();
  if (!accept_invoke_key(app, request.invoke_key)) return;

  // The grants for this call.
  auto check = bridge.access_check();
  auto answer =
      check->resolve_shared(request.command, webview->window_label(), webview->label(), caller);
  auto grants = keep_with_check(std::move(check), std::move(answer));

  // Where it goes.
  const CommandRoute route = route_of(request.command);

  // Whether the grants count: always for plugin commands but the channel fetch, and for
  // application commands unless a local page makes them (the app has no access manifest).
  const bool channel_fetch =
      route.is_plugin && route.plugin == names::kChannelPlugin && route.command == "fetch";
  const bool checked = route.is_plugin ? !channel_fetch : !caller.is_local();
  if (checked && !grants) {
    responder.respond(
        InvokeResponse::error_text(fmt::format("Command {} not allowed by ACL", request.command)));
    return;
  }

  // This shell has no application commands.
  if (!route.is_plugin) {
    responder.respond(
        InvokeResponse::error_text(fmt::format("Command {} not found", request.command)));
    return;
  }

  // The plugin registered under the name.
  shell::Plugin* plugin = app.plugin(route.plugin);
  const std::string not_found = fmt::format("Command {} not found", route.command);
  if (!plugin) {
    responder.respond(InvokeResponse::error_text(not_found));
    return;
  }
  Invoke invoke(route.command, std::move(request), webview, std::move(grants), responder,
                bridge.channels(), bridge.max_payload_bytes());
  bool handled = false;
  try {
    handled = plugin->on_command(invoke);
  } catch (const std::exception& e) {
    // A handler fault fails its call, not the application.
    responder.respond(InvokeResponse::error_text(e.what()));
    return;
  } catch (...) {
    responder.respond(InvokeResponse::error_text("unknown error"));
    return;
  }
  if (!handled) responder.respond(InvokeResponse::error_text(not_found));
}

}  // namespace halverd::bridge
