#pragma once

// The loopback application on the headless toolkit, with the bridge, the event and menu plugins
// and a plugin "fuzz" whose commands take arguments of many types. Every command of those three
// plugins is granted to window "main" for local pages and the dashboard origin, so that fuzzed
// calls get past the access check and into argument extraction. Built once per process; its loop
// runs on a thread of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.h"

namespace halverd::fuzzing {

inline constexpr std::string_view kDashboard = "https://127.0.0.1:47443";

// Commands of the plugin "fuzz", one per argument signature.
const std::vector<std::string_view>& fuzz_commands();

class BridgeHarness {
 public:
  static BridgeHarness& instance();

  const std::string& invoke_key() const;

  // Each runs on the loop thread and returns once the handler has returned; an answer a command
  // gives later arrives whenever it does.
  void scheme_request(platform::SchemeRequest request);
  void post_message(std::string body, std::optional<std::string> frame_url);

 private:
  BridgeHarness();
};

}  // namespace halverd::fuzzing
