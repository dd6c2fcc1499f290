/*
 * Lets a page give up a native object by id: close reads the id with the calling webview, and
 * bridge::close_resource decides the answer.
 */
#include "services/resources.h"

#include "bridge/invoke.h"
#include "bridge/resources.h"
#include "shell/window.h"

namespace halverd::services {

bool ResourcesPlugin::on_command(bridge::Invoke& invoke) {
  if (invoke.command() != "close") return false;
  auto args = invoke.take_args(bridge::Arg<shell::ResourceId>{"rid"}, bridge::CallerWebview{});
  if (!args) return true;
  const auto& [rid, webview] = *args;
  invoke.resolver().respond(bridge::close_resource(*webview, rid));
  return true;
}

}  // namespace halverd::services
