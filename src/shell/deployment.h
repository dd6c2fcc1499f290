#pragma once

#include <string_view>

namespace halverd::shell {

// Values that differ between the production and the loopback executable. Each executable links
// exactly one generated definition of deployment().
struct Deployment {
  std::string_view identifier;
  std::string_view dashboard_origin;
  std::string_view parent_origin;
  std::string_view signin_origin;
  std::string_view update_endpoint;
  // Base64 of a minisign public-key file.
  std::string_view updater_pubkey;
  // PEM of one extra trusted CA certificate; empty means the system trust store alone.
  std::string_view extra_ca_pem;
  // The application's version (semantic version text).
  std::string_view version;
  // The largest release archive the updater downloads.
  unsigned long long update_max_archive_bytes = 0;
};

const Deployment& deployment();

}  // namespace halverd::shell
