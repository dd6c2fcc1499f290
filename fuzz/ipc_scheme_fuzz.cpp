// Arbitrary requests on the ipc scheme of the dashboard's webview, through the head and body
// readers, the invoke-key and access checks, dispatch and the commands of the event, menu and
// fuzz plugins. The method, the URL, each header and the body come from the input; "@KEY@" in a
// header stands for the launch's invoke key, so that calls get past the key check.

#include <fuzzer/FuzzedDataProvider.h>

#include "bridge_harness.h"
#include "fuzz_util.h"

using namespace halverd;
using namespace halverd::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BridgeHarness& harness = BridgeHarness::instance();
  FuzzedDataProvider provider(data, size);
  platform::SchemeRequest request;
  request.method = provider.ConsumeBool() ? "POST" : provider.ConsumeRandomLengthString(16);
  request.url = "ipc://localhost/" + provider.ConsumeRandomLengthString(128);
  const auto headers = provider.ConsumeIntegralInRange<int>(0, 12);
  for (int i = 0; i < headers; ++i) {
    std::string name = provider.ConsumeRandomLengthString(32);
    std::string value = with_key(provider.ConsumeRandomLengthString(128), harness.invoke_key());
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  const std::string body = provider.ConsumeRemainingBytesAsString();
  request.body.assign(body.begin(), body.end());
  harness.scheme_request(std::move(request));
  return 0;
}
