#include "update/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <new>

#include "support/ascii.h"
#include "update/archive_memory.h"
#include "update/http_client.h"
#include "update/minisign.h"
#include "update/request_options.h"

namespace halverd::update {
namespace {

constexpr std::string_view kDefaultAccept = "application/octet-stream";
// Reserving for a declared length saves copies, but a server may declare anything.
constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  const bool visible = std::all_of(value.begin(), value.end(),
                                   [](char c) { return c == '\t' || (c >= 0x21 && c <= 0x7e); });
  if (!visible) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (!support::ascii::is_digits(value)) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return number;
}

Result<DownloadedPackage, UpdateError> download(const AvailableUpdate& update,
                                                const ChunkHandler& on_chunk,
                                                const FinishedHandler& on_finished) {
  // Request headers.
  HeaderList headers = update.request_options.headers;
  if (!headers.contains("Accept")) headers.append("Accept", std::string(kDefaultAccept));

  // A client of its own.
  auto client = HttpClient::create(http_client_options(update.request_options));
  if (!client) return Unexpected{UpdateError::http_client(std::move(client.error().message))};

  // The response, its body chunk by chunk.
  // The body is held in memory, never beyond the cap: a declared length over it is refused
  // unread, and an undeclared one is cut off where it crosses it.
  const std::uint64_t cap = update.request_options.max_archive_bytes;
  DownloadedPackage package;
  // Hashed while each chunk is fresh in cache; judged once the body is complete.
  SignatureVerifier verifier(update.signature, update.public_key);
  std::optional<std::uint64_t> content_length;
  bool too_large = false, out_of_memory = false;
  HttpClient::Handlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    if (!is_success(head.status)) return false;  // no body wanted
    if (auto value = head.headers.get("Content-Length")) {
      content_length = parse_content_length(*value);
    }
    if (content_length) {
      if (*content_length > cap) {
        too_large = true;
        return false;
      }
      try {
        package.bytes.reserve(static_cast<std::size_t>(std::min(*content_length, kMaxReserve)));
        advise_huge_pages(package.bytes);
      } catch (const std::bad_alloc&) {
      }
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (package.bytes.size() + chunk.size() > cap) {
      too_large = true;
      return false;
    }
    if (on_chunk) on_chunk(chunk.size(), content_length);
    try {
      const std::size_t capacity = package.bytes.capacity();
      package.bytes.insert(package.bytes.end(), chunk.begin(), chunk.end());
      if (package.bytes.capacity() != capacity) advise_huge_pages(package.bytes);
      verifier.update({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      return false;
    }
    return true;
  };
  auto head = client->get(update.download_url.href(), headers, std::move(handlers));
  if (too_large) {
    return Unexpected{UpdateError::download_failed(
        fmt::format("the release archive is larger than the {} bytes an update may have", cap))};
  }
  if (out_of_memory) {
    return Unexpected{UpdateError::download_failed("not enough memory for the release archive")};
  }
  if (!head) return Unexpected{UpdateError::http_client(std::move(head.error().message))};
  if (!is_success(head->status)) {
    return Unexpected{UpdateError::download_failed(
        fmt::format("Download request failed with status: {}", head->status_text()))};
  }

  // The body is complete.
  if (on_finished) on_finished();

  // Only verified bytes leave here.
  auto verified = verifier.finish(package.bytes);
  if (!verified) return Unexpected{std::move(verified).error()};
  return package;
}

Result<void, UpdateError> download_and_install(const AvailableUpdate& update,
                                               const ChunkHandler& on_chunk,
                                               const FinishedHandler& on_finished,
                                               const InstallContext& context) {
  // A folder the installation would refuse is refused before the download.
  if (auto replaceable = check_installable(update, context); !replaceable) return replaceable;
  auto package = download(update, on_chunk, on_finished);
  if (!package) return Unexpected{std::move(package).error()};
  return install(update, package->bytes, context);
}

}  // namespace halverd::update
