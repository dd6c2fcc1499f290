#pragma once

// The plugin "window": facts about the page's window and the screen (sizes, positions, state,
// monitors, cursor), the title-bar actions of the drag-region script, and every setter of a
// native window. Each command posts its toolkit work to the main loop once and answers from
// there when it is done (services/native_commands.h). The plugin's page script is the
// drag-region script.

#include <string>
#include <string_view>

#include "platform/toolkit.h"
#include "shell/plugin.h"
#include "support/json.h"
#include "support/result.h"

namespace halverd::services {

class WindowPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "window";

  std::string_view name() const override { return kName; }
  std::string page_script() const override;
  // activity_name and scene_identifier are not handled: the bridge answers "not found".
  bool on_command(bridge::Invoke& invoke) override;
};

// The records pages receive.
Json to_json(platform::PhysicalPosition position);
Json to_json(platform::PhysicalSize size);
Json to_json(platform::PhysicalPoint point);
Json to_json(const platform::Monitor& monitor);

// A size or position argument: {"Physical": {...}} or {"Logical": {...}}; logical values are
// multiplied by the window's scale factor.
struct SizeArg {
  bool logical = false;
  double width = 0, height = 0;
  platform::PhysicalSize physical(double scale_factor) const;
};
struct PositionArg {
  bool logical = false;
  double x = 0, y = 0;
  platform::PhysicalPosition physical(double scale_factor) const;
};
Result<SizeArg> size_from_json(const Json& value);
Result<PositionArg> position_from_json(const Json& value);

}  // namespace halverd::services
