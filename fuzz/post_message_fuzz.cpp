// Arbitrary bodies posted to the dashboard's webview, from its top frame or from a frame of
// another origin, through the post-message reader, the checks, dispatch and the commands of the
// event, menu and fuzz plugins. "@KEY@" in the body stands for the launch's invoke key.

#include <fuzzer/FuzzedDataProvider.h>

#include "bridge_harness.h"
#include "fuzz_util.h"

using namespace halverd;
using namespace halverd::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BridgeHarness& harness = BridgeHarness::instance();
  FuzzedDataProvider provider(data, size);
  std::optional<std::string> frame;
  switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      break;  // the top frame
    case 1:
      frame = std::string(kDashboard) + "/frame";
      break;
    case 2:
      frame = "https://elsewhere.example/";
      break;
    default:
      frame = provider.ConsumeRandomLengthString(64);
  }
  harness.post_message(with_key(provider.ConsumeRemainingBytesAsString(), harness.invoke_key()),
                       std::move(frame));
  return 0;
}
