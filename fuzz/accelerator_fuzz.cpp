// Arbitrary accelerator texts. One that parses renders to a text that parses back to the same
// accelerator.

#include "fuzz_util.h"
#include "shell/accelerator.h"

using namespace halverd;
using halverd::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto accelerator = shell::parse_accelerator({reinterpret_cast<const char*>(data), size});
  if (!accelerator) return 0;
  require(!accelerator->key.empty());
  const std::string text = shell::to_string(*accelerator);
  const auto again = shell::parse_accelerator(text);
  require(again.ok() && *again == *accelerator);
  return 0;
}
