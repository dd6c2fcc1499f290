#pragma once

#include <chrono>
#include <optional>

#include "support/url.h"
#include "update/http_client.h"

namespace halverd::update {

// What a caller may set for the updater's requests: the manifest request and the archive
// download.
struct UpdateRequestOptions {
  HeaderList headers;
  // The whole of each request, from connecting to the last body byte; absent means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Carries every request when set; otherwise the proxy environment variables decide.
  std::optional<support::Url> proxy;
};

// The HTTP client settings of every updater request: the options' timeout and proxy, and the
// extra CA certificate this executable trusts (shell::deployment()).
HttpClientOptions http_client_options(const UpdateRequestOptions& options);

}  // namespace halverd::update
