#include "update/minisign.h"

#include <fmt/format.h>
#include <sodium.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "support/ascii.h"

namespace halverd::update {
namespace {

using Bytes = std::span<const std::uint8_t>;

void ensure_sodium() {
  // Idempotent and thread-safe; it fails only when the system has no entropy source, which
  // verification does not need.
  static const int ready = sodium_init();
  (void)ready;
}

bool is_base64_symbol(unsigned char c) {
  return support::ascii::is_alphanumeric(static_cast<char>(c)) || c == '+' || c == '/';
}

// libsodium only says that decoding failed; this names the first fault for the error message.
std::string describe_base64_error(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_base64_symbol(c) && c != '=') return fmt::format("Invalid symbol {}, offset {}.", c, i);
  }
  // Only symbols and "=" are left; padding may appear only at the end.
  const std::size_t data_length = std::min(text.find('='), text.size());
  const std::size_t padding = text.size() - data_length;
  if (text.find_first_not_of('=', data_length) != std::string_view::npos) {
    return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>('='),
                       data_length);
  }
  if (data_length % 4 == 1) return "Invalid input length.";
  if ((data_length % 4 == 0 && padding > 0) || (data_length + padding) % 4 != 0) {
    return "Invalid padding";
  }
  // The last symbol carries bits past the end of the data.
  const std::size_t last = data_length - 1;
  return fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]),
                     last);
}

bool is_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  if (static_cast<std::size_t>(length) != text.size()) return false;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Lines end in LF or CRLF; a last line without an ending counts, an empty remainder does not.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t wanted) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < wanted) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

UpdateError rejected(std::string_view message) {
  return UpdateError::signature_rejected(std::string(message));
}

// Base64 of a fixed-size binary field of a minisign file.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_field(std::string_view line) {
  auto decoded = decode_base64(line);
  if (!decoded || decoded->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), decoded->data(), N);
  return out;
}

constexpr std::array<std::uint8_t, 2> kLegacyAlgorithm = {'E', 'd'};
constexpr std::array<std::uint8_t, 2> kHashedAlgorithm = {'E', 'D'};
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

bool supported_algorithm(const std::uint8_t* tag) {
  return std::memcmp(tag, kLegacyAlgorithm.data(), 2) == 0 ||
         std::memcmp(tag, kHashedAlgorithm.data(), 2) == 0;
}

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string_view trusted_comment;  // the text after the prefix
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

// Public key file: untrusted comment, then base64 of algorithm (2) || key id (8) || key (32).
Result<PublicKey, UpdateError> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text, 2);
  if (lines.size() < 2) return Unexpected{rejected(minisign_message::kInvalidEncoding)};
  const auto raw = decode_field<42>(lines[1]);
  if (!raw) return Unexpected{rejected(minisign_message::kInvalidEncoding)};
  if (!supported_algorithm(raw->data())) {
    return Unexpected{rejected(minisign_message::kUnsupportedAlgorithm)};
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

// Signature file: untrusted comment; base64 of algorithm (2) || key id (8) || signature (64);
// "trusted comment: " and its text; base64 of the global signature (64).
Result<Signature, UpdateError> parse_signature(std::string_view text) {
  const auto lines = split_lines(text, 4);
  if (lines.size() < 4) return Unexpected{rejected(minisign_message::kInvalidEncoding)};
  const auto raw = decode_field<74>(lines[1]);
  const auto global = decode_field<crypto_sign_BYTES>(lines[3]);
  const std::string_view comment = lines[2];
  if (!raw || !global || comment.size() <= 16 || !comment.starts_with(kTrustedCommentPrefix)) {
    return Unexpected{rejected(minisign_message::kInvalidEncoding)};
  }
  if (!supported_algorithm(raw->data())) {
    return Unexpected{rejected(minisign_message::kUnsupportedAlgorithm)};
  }
  Signature signature;
  std::memcpy(signature.algorithm.data(), raw->data(), 2);
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, signature.signature.size());
  signature.trusted_comment = comment.substr(kTrustedCommentPrefix.size());
  signature.global_signature = *global;
  return signature;
}

// The outer layer: base64 of a UTF-8 text file.
Result<std::string, UpdateError> decode_text(std::string_view base64) {
  auto decoded = decode_base64(base64);
  if (!decoded) return Unexpected{UpdateError::bad_base64(std::move(decoded).error())};
  if (!is_utf8(*decoded)) return Unexpected{UpdateError::signature_not_text(base64)};
  return std::move(decoded).value();
}

bool ed25519_verify(const std::array<std::uint8_t, crypto_sign_BYTES>& signature, Bytes message,
                    const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.key.data()) == 0;
}

}  // namespace

Result<std::string, std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  // libsodium takes some bytes above 0x7F for symbols of the alphabet ("\xa4" reads as "/").
  const auto outside = [](unsigned char c) { return !is_base64_symbol(c) && c != '='; };
  if (std::any_of(text.begin(), text.end(), outside)) {
    return Unexpected{describe_base64_error(text)};
  }
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Unexpected{describe_base64_error(text)};
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct SignatureVerifier::State {
  std::optional<UpdateError> fault;  // in the signature or the key, reported by finish()
  PublicKey key{};
  std::string signature_text;  // the trusted comment is a view into it
  Signature signature{};
  bool hashed = false;
  crypto_generichash_state hash;
};

SignatureVerifier::SignatureVerifier(std::string_view signature, std::string_view public_key)
    : state_(std::make_unique<State>()) {
  ensure_sodium();
  State& s = *state_;
  auto read = [&]() -> Result<void, UpdateError> {
    // The public key.
    auto key_text = decode_text(public_key);
    if (!key_text) return Unexpected{std::move(key_text).error()};
    auto key = parse_public_key(*key_text);
    if (!key) return Unexpected{std::move(key).error()};
    s.key = *key;

    // The signature.
    auto signature_text = decode_text(signature);
    if (!signature_text) return Unexpected{std::move(signature_text).error()};
    s.signature_text = std::move(signature_text).value();
    auto parsed = parse_signature(s.signature_text);
    if (!parsed) return Unexpected{std::move(parsed).error()};
    s.signature = *parsed;

    // The key that signed must be the one we trust.
    if (s.signature.key_id != s.key.key_id) {
      return Unexpected{rejected(minisign_message::kUnexpectedKeyId)};
    }
    return {};
  };
  if (auto ready = read(); !ready) {
    s.fault = std::move(ready).error();
    return;
  }

  // "ED" signs the BLAKE2b-512 hash of the data, "Ed" the data itself.
  s.hashed = s.signature.algorithm == kHashedAlgorithm;
  if (s.hashed) crypto_generichash_init(&s.hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

SignatureVerifier::~SignatureVerifier() = default;
SignatureVerifier::SignatureVerifier(SignatureVerifier&&) noexcept = default;
SignatureVerifier& SignatureVerifier::operator=(SignatureVerifier&&) noexcept = default;

void SignatureVerifier::update(Bytes piece) {
  State& s = *state_;
  if (!s.fault && s.hashed) crypto_generichash_update(&s.hash, piece.data(), piece.size());
}

bool SignatureVerifier::signs_whole_data() const {
  return !state_->hashed;
}

Result<void, UpdateError> SignatureVerifier::finish(Bytes data) {
  State& s = *state_;
  if (s.fault) return Unexpected{*s.fault};

  bool valid;
  if (s.hashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash_final(&s.hash, hash.data(), hash.size());
    valid = ed25519_verify(s.signature.signature, hash, s.key);
  } else {
    valid = ed25519_verify(s.signature.signature, data, s.key);
  }
  if (!valid) return Unexpected{rejected(minisign_message::kVerificationFailed)};

  // The global signature binds the trusted comment to the signature.
  const auto& signed_part = s.signature.signature;
  std::vector<std::uint8_t> global_message(signed_part.begin(), signed_part.end());
  global_message.insert(global_message.end(), s.signature.trusted_comment.begin(),
                        s.signature.trusted_comment.end());
  if (!ed25519_verify(s.signature.global_signature, global_message, s.key)) {
    return Unexpected{rejected(minisign_message::kVerificationFailed)};
  }
  return {};
}

Result<void, UpdateError> verify_signature(Bytes data, std::string_view signature,
                                           std::string_view public_key) {
  SignatureVerifier verifier(signature, public_key);
  verifier.update(data);
  return verifier.finish(data);
}

}  // namespace halverd::update
