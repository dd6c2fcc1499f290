#pragma once

// The update manifest: the JSON document an update endpoint answers with, in one of two shapes.
//
//   static:  {"version": "0.2.0", "notes": "...", "pub_date": "2025-03-04T09:05:07Z",
//             "platforms": {"darwin-aarch64": {"url": "https://...", "signature": "..."}}}
//   dynamic: {"version": "0.2.0", "url": "https://...", "signature": "..."}

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "support/rfc3339.h"
#include "support/semver.h"
#include "support/url.h"
#include "update/error.h"

namespace halverd::update {

struct PlatformAsset {
  support::Url url;
  std::string signature;  // base64 of a minisign signature file
};

struct ReleaseManifest {
  // Platform key to asset, in document order.
  using Platforms = std::vector<std::pair<std::string, PlatformAsset>>;

  support::Version version;
  std::optional<std::string> notes;
  std::optional<support::DateTime> pub_date;
  // Platforms (static shape) or the one asset for every platform (dynamic shape).
  std::variant<Platforms, PlatformAsset> assets;
};

// Reads a manifest from its parsed JSON. The error is the reader's message, e.g.
// "missing field `version`" or "the `url` field was not set on the updater response".
Result<ReleaseManifest> read_release_manifest(const Json& document);

// The asset for a platform key (compared exactly); the dynamic shape answers every key.
Result<PlatformAsset, UpdateError> platform_asset(const ReleaseManifest& manifest,
                                                  std::string_view key);
const PlatformAsset* find_platform_asset(const ReleaseManifest& manifest, std::string_view key);

// A one-line rendering for debug records.
std::string debug_string(const ReleaseManifest& manifest);

}  // namespace halverd::update
