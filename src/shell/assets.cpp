#include "shell/assets.h"

#include <brotli/decode.h>

#include <utility>

#include "log/log.h"
#include "shell/mime.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace halverd::shell {
namespace {

Result<std::vector<std::uint8_t>> decompress(const AssetPath& path,
                                             std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail(fmt::format("cannot decompress asset {}: out of memory", path.str()));

  std::vector<std::uint8_t> out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    std::uint8_t chunk[16 * 1024];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto state = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                     &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
    if (state == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or input that ends before the stream does.
    return fail(fmt::format("cannot decompress asset {}: corrupt data", path.str()));
  }
}

}  // namespace

AssetPath::AssetPath(std::string_view path)
    : path_(path.starts_with('/') ? std::string(path) : "/" + std::string(path)) {}

AssetTable::AssetTable(Entries entries, std::vector<CspHash> global_csp_hashes,
                       std::map<AssetPath, std::vector<CspHash>> page_csp_hashes)
    : entries_(std::move(entries)),
      global_csp_hashes_(std::move(global_csp_hashes)),
      page_csp_hashes_(std::move(page_csp_hashes)) {}

std::optional<std::span<const std::uint8_t>> AssetTable::get(const AssetPath& path) const {
  if (auto it = entries_.find(path); it != entries_.end()) return it->second;
  return std::nullopt;
}

Result<ServedAsset> AssetTable::lookup(std::string_view request_path) const {
  // One trailing "/" goes; the rest is percent-decoded, invalid UTF-8 replaced.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = support::utf8_lossy(support::percent_decode(request_path));

  // The empty path is the root page; otherwise the leading "/" goes.
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }

  // The path itself, then "<path>.html", "<path>/index.html" and "index.html".
  AssetPath found(path);
  auto compressed = get(found);
  if (!compressed) {
    log::debug(log::target::kAssets, "Asset `{}` not found; fallback to {}.html", path, path);
    found = AssetPath(path + ".html");
    compressed = get(found);
  }
  if (!compressed) {
    log::debug(log::target::kAssets, "Asset `{}` not found; fallback to {}/index.html", path, path);
    found = AssetPath(path + "/index.html");
    compressed = get(found);
  }
  if (!compressed) {
    log::debug(log::target::kAssets, "Asset `{}` not found; fallback to index.html", path);
    found = AssetPath("index.html");
    compressed = get(found);
  }

  // Not even the root page.
  if (!compressed) {
    const std::string message = fmt::format("asset not found: {}", path);
    log::error(log::target::kAssets, "{}", message);
    return fail(message);
  }

  // Decompressed on every request; HTML is served as UTF-8 text.
  auto bytes = decompress(found, *compressed);
  if (!bytes) {
    log::error(log::target::kAssets, "{}", bytes.error().message);
    return fail(bytes.error().message);
  }
  if (found.str().ends_with(".html")) {
    std::string text = support::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    bytes->assign(text.begin(), text.end());
  }

  // Typed by the bytes and the requested path, not the path of the fallback that was served.
  ServedAsset served;
  served.mime_type = std::string(mime_type(*bytes, path));
  served.bytes = std::move(*bytes);
  return served;
}

}  // namespace halverd::shell
