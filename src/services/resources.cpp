#include "services/resources.h"

#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "bridge/resources.h"
#include "shell/window.h"

namespace halverd::services {

namespace {

Result<void> close_resource_command(shell::ResourceId rid,
                                    const std::shared_ptr<shell::Webview>& webview) {
  return bridge::close_resource(*webview, rid);
}

constexpr bridge::Command<bridge::Call> kResourcesCommands[] = {
    {"close", &bridge::with_args<&close_resource_command, bridge::kRid, bridge::kCallerWebview>},
};

}  // namespace

bool ResourcesPlugin::on_command(bridge::Invoke& invoke) {
  return bridge::serve_command(kResourcesCommands, invoke);
}

}  // namespace halverd::services
