#pragma once

// Hosts of the WHATWG URL Standard: the host parser and its helpers, each returning the host
// already serialised ("example.com", "192.168.0.1", "[::1]", an opaque host as it was encoded).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halverd::support::url {

enum class IsOpaque { No, Yes };

// Why a host did not parse, in words fit for a user.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidDomain = "invalid international domain name";
inline constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

struct HostResult {
  std::optional<std::string> host;  // serialised; nullopt on failure
  std::string_view error;           // set on failure
};

// The host parser.
HostResult parse_host(std::string_view input, IsOpaque is_opaque);

// Domain to ASCII with beStrict false: the UTS #46 ToASCII processing the URL Standard asks for.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The IPv6 parser (input without brackets) and serializer (without brackets).
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

// The IPv4 parser and serializer.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

bool is_forbidden_host_code_point(char c);
bool is_forbidden_domain_code_point(char c);

}  // namespace halverd::support::url
