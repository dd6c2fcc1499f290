#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/json.h"
#include "support/rfc3339.h"
#include "support/url.h"
#include "update/request_options.h"

namespace halverd::update {

// A published release newer than the running program (or, under a custom version rule, one the
// rule accepted): everything the download and the installation need.
struct AvailableUpdate {
  std::string current_version;  // rendered MAJOR.MINOR.PATCH[-pre][+build]
  std::string version;          // the manifest's, rendered the same way
  std::optional<support::DateTime> date;
  std::optional<std::string> body;  // release notes
  support::Url download_url;
  std::string signature;  // base64 of a minisign signature file
  Json raw_json;          // the manifest document as received
  std::string target;     // the target override, or the OS profile's target name
  std::filesystem::path bundle_location;
  std::string public_key;  // base64 of a minisign public-key file
  UpdateRequestOptions request_options;
};

}  // namespace halverd::update
