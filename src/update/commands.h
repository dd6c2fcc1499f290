#pragma once

// The updater's page commands: check, download, install and download_and_install. Each call is
// a task of its own on the runtime; updates and downloaded packages reach the page as resource
// ids of the calling webview's table.
//
//   check                {headers?, timeout?, proxy?, target?, allowDowngrades?} -> metadata | null
//   download             {rid, onEvent, headers?, timeout?}                      -> package rid
//   install              {updateRid, bytesRid}                                   -> null
//   download_and_install {rid, onEvent, headers?, timeout?}                      -> null

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/resource_table.h"
#include "support/json.h"
#include "support/json_convert.h"
#include "support/result.h"
#include "update/checker.h"
#include "update/download.h"
#include "update/install.h"

namespace halverd::bridge {
class Invoke;
}

namespace halverd::update {

// What the commands take from outside the application; tests replace it.
struct CommandEnvironment {
  CheckerEnvironment checker;      // the running executable by default
  std::filesystem::path temp_dir;  // TMPDIR, else /tmp
  AdminRunner run_as_admin = run_as_administrator;
};

// An update found by check, as the page holds it. Never changed: download works on a copy.
class AvailableUpdateResource final : public shell::Resource {
 public:
  explicit AvailableUpdateResource(AvailableUpdate update) : update_(std::move(update)) {}
  std::string_view name() const override { return "updater::AvailableUpdate"; }
  const AvailableUpdate& update() const { return update_; }

 private:
  const AvailableUpdate update_;
};

// A downloaded, verified release archive, kept for a later install.
class DownloadedPackageResource final : public shell::Resource {
 public:
  explicit DownloadedPackageResource(DownloadedPackage package) : package_(std::move(package)) {}
  std::string_view name() const override { return "updater::DownloadedPackage"; }
  const DownloadedPackage& package() const { return package_; }

 private:
  const DownloadedPackage package_;
};

// One [name, value] pair of a "headers" argument.
struct HeaderPair {
  std::string name;
  std::string value;
};
using HeaderPairs = std::vector<HeaderPair>;

enum class RepeatedHeader { Replace, Append };
// Validates every name and value: BadHeader "invalid HTTP header name" or "failed to parse
// header value". Replace keeps the last value of a repeated name, in its first place.
Result<HeaderList, UpdateError> header_list(const HeaderPairs& pairs, RepeatedHeader repeated);

// The rule of allowDowngrades: any release whose version is not identical to the running one,
// older ones included.
bool is_other_release(const support::Version& current, const ReleaseManifest& manifest);

// The "date" of the page's update metadata: RFC 3339 text or null. DateFormatting when the date
// cannot be written (a year outside 0..9999).
Result<Json, UpdateError> metadata_date(const AvailableUpdate& update);
// The page's view of a stored update, keys in the page's order.
Json update_metadata(shell::ResourceId rid, const AvailableUpdate& update, Json date);

// The messages of a download's progress channel.
Json started_event(std::optional<std::uint64_t> content_length);
Json progress_event(std::size_t chunk_length);
Json finished_event();

// Serves the four commands; false for any other name. `state` null means the service was never
// initialised, which every command reports as a Framework error.
bool handle_update_command(bridge::Invoke& invoke, std::shared_ptr<const UpdaterState> state,
                           const CommandEnvironment& environment);

}  // namespace halverd::update

namespace halverd::support::json {

// A JSON array of exactly two strings.
template <>
struct Converter<update::HeaderPair> {
  static Result<update::HeaderPair> from(const Json& value);
};

}  // namespace halverd::support::json
