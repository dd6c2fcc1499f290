// Arbitrary JSON as the arguments of well-formed calls, against the argument signatures of the
// plugin "fuzz" (numbers of every width, optionals, collections, channels, window records,
// event names and targets, menu references). The payload goes as a posted call object or as the
// JSON body of a scheme request, whose reader parses it itself.

#include <fuzzer/FuzzedDataProvider.h>

#include "bridge_harness.h"
#include "fuzz_util.h"
#include "support/json_parse.h"

using namespace halverd;
using namespace halverd::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BridgeHarness& harness = BridgeHarness::instance();
  FuzzedDataProvider provider(data, size);
  const auto& commands = fuzz_commands();
  const std::string command =
      "plugin:fuzz|" +
      std::string(commands[provider.ConsumeIntegralInRange<std::size_t>(0, commands.size() - 1)]);
  const bool by_scheme = provider.ConsumeBool();
  const std::string payload = provider.ConsumeRemainingBytesAsString();

  if (by_scheme) {
    platform::SchemeRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/" + command;  // the bar and the colon need no escaping here
    request.headers = {{"Content-Type", "application/json"},
                       {"Origin", std::string(kDashboard)},
                       {"Cairn-Callback", "1"},
                       {"Cairn-Error", "2"},
                       {"Cairn-Invoke-Key", harness.invoke_key()}};
    request.body.assign(payload.begin(), payload.end());
    harness.scheme_request(std::move(request));
    return 0;
  }
  auto value = support::json::parse_bounded(payload);
  if (!value) return 0;
  const Json call{{"cmd", command},     {"callback", 1},
                  {"error", 2},         {"payload", std::move(*value)},
                  {"options", nullptr}, {"__CAIRN_INVOKE_KEY__", harness.invoke_key()}};
  harness.post_message(call.dump(-1, ' ', false, Json::error_handler_t::replace), std::nullopt);
  return 0;
}
