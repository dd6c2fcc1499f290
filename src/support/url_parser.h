#pragma once

// The URL record and the basic URL parser of the WHATWG URL Standard. support::Url wraps the
// result for everyone; the URLPattern code uses the parser directly with a state override.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/text_encoding.h"

namespace halverd::support::url {

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A URL record. The host is kept serialised; the path is kept as the URL path serializer writes
// it ("/" before each segment), which makes shortening and serialising cheap.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  std::string_view first_path_segment() const;
  void append_path_segment(std::string_view segment);
  // Shorten url's path.
  void shorten_path();
};

struct ParseOutcome {
  bool ok = true;
  std::string_view error;  // why it failed, in words fit for a user
};

// The basic URL parser. Without a state override url should be a fresh record; with one, url
// is changed in place as the URL setters do, and "return" without failure leaves it as it is.
// Input must be UTF-8. Encoding applies to the query of special non-WebSocket URLs.
ParseOutcome basic_url_parse(std::string_view input, const Record* base, Record& url,
                             std::optional<State> state_override = std::nullopt,
                             const TextEncoding* encoding = nullptr);

// Where each component landed in a serialisation: [begin, end) byte offsets.
struct SerializedOffsets {
  std::size_t scheme_end = 0;
  std::size_t username_begin = 0, username_end = 0;
  std::size_t password_begin = 0, password_end = 0;
  std::size_t host_begin = 0, host_end = 0;
  std::size_t path_begin = 0, path_end = 0;
  std::size_t query_begin = 0, query_end = 0;
  std::size_t fragment_begin = 0;
};

// The URL serializer.
enum class ExcludeFragment { No, Yes };
std::string serialize(const Record& url, ExcludeFragment exclude_fragment = ExcludeFragment::No,
                      SerializedOffsets* offsets = nullptr);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Messages of the parser's own failures.
inline constexpr std::string_view kRelativeUrlWithoutBase = "relative URL without a base";
inline constexpr std::string_view kRelativeUrlWithOpaqueBase =
    "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidScheme = "invalid scheme";
inline constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

}  // namespace halverd::support::url
