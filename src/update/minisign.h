#pragma once

// Verification of release archives against a minisign signature
// (https://jedisct1.github.io/minisign/, "Signature format" and "Public key format").

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "update/error.h"

namespace halverd::update {

// `signature` and `public_key` are the base64 text of a minisign signature file and of a
// minisign public-key file. Errors: BadBase64, SignatureNotText or SignatureRejected with the
// minisign message.
Result<void, UpdateError> verify_signature(std::span<const std::uint8_t> data,
                                           std::string_view signature, std::string_view public_key);

// The same check for data that arrives in pieces, such as a download: the hashed form hashes
// each piece as it comes, so no second pass over the whole data is needed. Faults in the
// signature or the key are reported by finish(), after the data, like verify_signature does.
class SignatureVerifier {
 public:
  SignatureVerifier(std::string_view signature, std::string_view public_key);
  ~SignatureVerifier();
  SignatureVerifier(SignatureVerifier&&) noexcept;
  SignatureVerifier& operator=(SignatureVerifier&&) noexcept;

  // The next piece of the data. Only the hashed form reads it.
  void update(std::span<const std::uint8_t> piece);
  // The legacy form signs the data itself, so finish() needs it whole.
  bool signs_whole_data() const;
  // Once every piece is in. `data` is all of them together, which only the legacy form reads.
  Result<void, UpdateError> finish(std::span<const std::uint8_t> data = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Standard alphabet with canonical "=" padding and nothing else (no white space, no line
// breaks). The error is the decoder's message.
Result<std::string, std::string> decode_base64(std::string_view text);
// The same alphabet and padding, for the files this side writes: release signatures and keys.
std::string encode_base64(std::string_view bytes);

// The own messages of minisign verification failures.
namespace minisign_message {
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
}  // namespace minisign_message

}  // namespace halverd::update
