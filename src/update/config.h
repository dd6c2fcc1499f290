#pragma once

// The updater's section of the configuration: {"endpoints": [...], "pubkey": "..."}.

#include <cstdint>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "support/url.h"
#include "update/error.h"

namespace halverd::update {

struct UpdaterConfig {
  std::vector<support::Url> endpoints;  // tried in order
  std::string pubkey;                   // base64 of a minisign public-key file
  // The largest release archive a download accepts (a deployment setting).
  std::uint64_t max_archive_bytes = std::uint64_t{1} << 30;
};

// Reads the plugin section's "updater" member. "endpoints" defaults to an empty list; "pubkey"
// is required; "maxArchiveBytes" defaults to 1 GiB. Other keys are ignored: the transport-relaxing
// "dangerous*" switches of the schema are deliberately not supported.
Result<UpdaterConfig> read_updater_config(const Json& section);

// Every endpoint must use https; the first that does not fails with InsecureEndpoint. An empty
// list passes (building a checker refuses it later).
Result<void, UpdateError> validate_updater_config(const UpdaterConfig& config);

}  // namespace halverd::update
