#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "support/url.h"
#include "update/http_client.h"

namespace halverd::update {

// The largest update manifest read; a larger answer is refused unread.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
// The largest release archive downloaded, unless the caller says otherwise. The whole archive is
// held in memory, so a server must not be able to send an endless body.
inline constexpr std::uint64_t kDefaultMaxArchiveBytes = std::uint64_t{1} << 30;

// Limits that end a request that hangs, whatever the total timeout: the start-up check sets them
// so that a server that stalls cannot keep it (and its download) waiting for ever.
struct StallLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // Slower than this many bytes per second for `low_speed_time` ends the transfer.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

// What a caller may set for the updater's requests: the manifest request and the archive
// download.
struct UpdateRequestOptions {
  HeaderList headers;
  // The whole of each request, from connecting to the last body byte; absent means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Carries every request when set; otherwise the proxy environment variables decide.
  std::optional<support::Url> proxy;
  std::optional<StallLimits> stall;
  // The largest archive a download accepts.
  std::uint64_t max_archive_bytes = kDefaultMaxArchiveBytes;
};

// The HTTP client settings of every updater request: the options' timeout and proxy, and the
// extra CA certificate this executable trusts (shell::deployment()).
HttpClientOptions http_client_options(const UpdateRequestOptions& options);

}  // namespace halverd::update
