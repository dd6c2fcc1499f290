#pragma once

// URLPatternInit of the WHATWG URLPattern Standard: each component as a string, or absent.

#include <optional>
#include <string>

namespace halverd::support {

struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  bool operator==(const UrlPatternInit&) const = default;
};

}  // namespace halverd::support
