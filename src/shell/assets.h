#pragma once

// The web files compiled into the executable (from dist/) and their lookup by request path. The
// table holds brotli-compressed bytes; each lookup decompresses afresh and nothing is cached, so
// the shared, read-only table needs no lock.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace halverd::shell {

// A key of the asset table. Always begins with "/": one is added to a path that lacks it.
class AssetPath {
 public:
  explicit AssetPath(std::string_view path);

  const std::string& str() const { return path_; }
  auto operator<=>(const AssetPath&) const = default;

 private:
  std::string path_;
};

// The hash of an inline script or style, for a content security policy.
struct CspHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string value;
};

// One answer of AssetTable::lookup.
struct ServedAsset {
  std::vector<std::uint8_t> bytes;  // decompressed
  std::string mime_type;
  // A Content-Security-Policy header value; absent while no policy is configured.
  std::optional<std::string> csp;
};

class AssetTable {
 public:
  // Path -> brotli-compressed bytes. The bytes are not copied: they must outlive the table (the
  // compiled-in table points into static storage).
  using Entries = std::map<AssetPath, std::span<const std::uint8_t>>;

  AssetTable() = default;
  explicit AssetTable(Entries entries, std::vector<CspHash> global_csp_hashes = {},
                      std::map<AssetPath, std::vector<CspHash>> page_csp_hashes = {});

  // The compressed bytes stored under `path`.
  std::optional<std::span<const std::uint8_t>> get(const AssetPath& path) const;
  const Entries& entries() const { return entries_; }
  const std::vector<CspHash>& global_csp_hashes() const { return global_csp_hashes_; }
  const std::map<AssetPath, std::vector<CspHash>>& page_csp_hashes() const {
    return page_csp_hashes_;
  }

  // The asset for a request path (percent-encoded, as it appears in the URL). A path that is not
  // in the table falls back to "<path>.html", "<path>/index.html" and finally "index.html", so
  // it fails with "asset not found: <path>" only when even "index.html" is missing (or with a
  // decompression error when an entry is corrupt).
  Result<ServedAsset> lookup(std::string_view request_path) const;

 private:
  Entries entries_;
  std::vector<CspHash> global_csp_hashes_;
  std::map<AssetPath, std::vector<CspHash>> page_csp_hashes_;
};

// The table compiled into this executable, generated from dist/ by tools/embed_assets. Each
// deployment has its own (the placeholder page links to its dashboard origin).
std::shared_ptr<const AssetTable> embedded_assets();

}  // namespace halverd::shell
