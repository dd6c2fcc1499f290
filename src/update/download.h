#pragma once

// Downloading a release archive: one GET of the update's download URL, the body held in memory
// and accepted only once its minisign signature verifies against the configured public key.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "update/available_update.h"
#include "update/error.h"
#include "update/install.h"

namespace halverd::update {

// The whole release archive, verified.
struct DownloadedPackage {
  std::vector<std::uint8_t> bytes;
};

// Once per received body chunk, before it is kept: the chunk's length and the response's
// content length (the same on every call; absent when the server gave none that reads).
using ChunkHandler =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
// Once, after the last chunk and before the signature is checked.
using FinishedHandler = std::function<void()>;

// Blocking; run it on a worker thread. Errors: HttpClient (no response, a failed body),
// DownloadFailed (a status outside 2xx), and the verification's BadBase64, SignatureNotText and
// SignatureRejected.
Result<DownloadedPackage, UpdateError> download(const AvailableUpdate& update,
                                                const ChunkHandler& on_chunk,
                                                const FinishedHandler& on_finished);

// Download, then install the verified bytes into the update's bundle location.
Result<void, UpdateError> download_and_install(const AvailableUpdate& update,
                                               const ChunkHandler& on_chunk,
                                               const FinishedHandler& on_finished,
                                               const InstallContext& context);

// A Content-Length value that counts: visible ASCII (or tabs) reading as an unsigned 64-bit
// decimal number, one leading "+" allowed. Anything else, overflow included, is absent.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace halverd::update
