#pragma once

// A URL as the WHATWG URL Standard defines it: parsed by the basic URL parser, serialised by the
// URL serializer. A parse failure is a value (nullopt), never an exception.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace halverd::support {

namespace url {
struct Record;
}

class Url {
 public:
  // The API URL parser: parses input against an optional base URL.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // The same, with the parser's reason on failure ("relative URL without a base", "empty host",
  // "invalid port number", "invalid international domain name", ...).
  static Result<Url> parse_or_error(std::string_view input, const Url* base = nullptr);
  // The same, for a document whose encoding is not UTF-8: the query of a special, non-WebSocket
  // URL is encoded with the encoding this label names (for example "windows-1252"). An unknown
  // label is a failure.
  static Result<Url> parse_with_encoding(std::string_view input, const Url* base,
                                         std::string_view encoding_label);

  // The URL serializer's output.
  const std::string& href() const;
  // The scheme, without the trailing ":".
  std::string_view scheme() const { return slice(0, scheme_end_); }
  std::string_view username() const;
  std::string_view password() const;
  // The serialised host ("example.com", "127.0.0.1", "[::1]"); empty when the host is null.
  std::string_view host() const { return slice(host_begin_, host_end_); }
  bool has_host() const;
  std::optional<std::uint16_t> port() const { return port_; }
  // The URL path serializer's output.
  std::string_view pathname() const;
  // Without the leading "?" / "#"; nullopt when null.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // The serialised origin: "scheme://host[:port]" for tuple origins, "null" for opaque ones.
  std::string origin() const;
  bool is_special() const;
  bool has_opaque_path() const;

  bool operator==(const Url& other) const { return href() == other.href(); }

 private:
  Url() = default;
  static Url from_record(const url::Record& record);
  url::Record to_record() const;
  // The offsets come from the serializer and always lie within href_.
  std::string_view slice(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_.data() + begin, end - begin);
  }

  std::string href_;
  // Offsets into href_ of each component; filled from the serializer.
  std::uint32_t scheme_end_ = 0;
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t pathname_begin_ = 0, pathname_end_ = 0;
  std::uint32_t query_begin_ = 0, query_end_ = 0;  // after "?"; equal when absent
  std::uint32_t fragment_begin_ = 0;               // after "#"; href_.size() + 1 when absent
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool special_ = false;
  bool opaque_path_ = false;
};

}  // namespace halverd::support
