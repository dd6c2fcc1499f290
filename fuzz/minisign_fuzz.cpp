// Arbitrary minisign signature and public-key files against arbitrary data: base64 decoding,
// the files' lines and fields, the algorithm tags and the key ids. The texts are given as the
// updater receives them (base64) and as raw bytes, so both the decoder and the file readers see
// hostile input. No input but a real signature may verify.

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_util.h"
#include "update/minisign.h"

using namespace halverd;
using halverd::fuzzing::require;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool encode = provider.ConsumeBool();
  std::string signature = provider.ConsumeRandomLengthString(1024);
  std::string key = provider.ConsumeRandomLengthString(512);
  const std::string message = provider.ConsumeRemainingBytesAsString();
  if (encode) {
    signature = update::encode_base64(signature);
    key = update::encode_base64(key);
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()),
                                            message.size());
  const auto verified = update::verify_signature(bytes, signature, key);
  if (verified) {
    // Only a key file and a signature file that fit together get here; the same files must
    // refuse the data with one more byte.
    std::string longer = message + '!';
    const std::span<const std::uint8_t> other(reinterpret_cast<const std::uint8_t*>(longer.data()),
                                              longer.size());
    require(!update::verify_signature(other, signature, key));
  }
  if (const auto decoded = update::decode_base64(signature)) {
    require(update::encode_base64(*decoded) == signature);
  }
  return 0;
}
