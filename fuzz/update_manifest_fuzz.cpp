// Arbitrary update-server answers through the manifest reader: the JSON text with its nesting
// bounded, the static and dynamic shapes, versions, dates, URLs, and the platform lookup.

#include "fuzz_util.h"
#include "support/json_parse.h"
#include "update/manifest.h"

using namespace halverd;
using halverd::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = support::json::parse_bounded({reinterpret_cast<const char*>(data), size});
  if (!document) return 0;
  const auto manifest = update::read_release_manifest(*document);
  if (!manifest) return 0;
  (void)update::debug_string(*manifest);
  for (std::string_view key : {"linux-x86_64", "darwin-aarch64", ""}) {
    const auto asset = update::platform_asset(*manifest, key);
    const auto* found = update::find_platform_asset(*manifest, key);
    require(asset.ok() == (found != nullptr));
    if (found) require(asset->url.href() == found->url.href());
  }
  if (const auto* platforms = std::get_if<update::ReleaseManifest::Platforms>(&manifest->assets)) {
    for (const auto& [key, asset] : *platforms) {
      const auto* found = update::find_platform_asset(*manifest, key);
      require(found != nullptr);
    }
  }
  return 0;
}
