#pragma once

// The update check: asks the configured endpoints, in order, for the release manifest and turns
// a release the version rule accepts into an AvailableUpdate.
//
//   auto checker = UpdateChecker::build(*plugin.state(), current_version);
//   if (!checker) log(checker.error().message());
//   auto update = checker->check();  // blocking: run it on a worker (shell::runtime::spawn)
//   if (!update) ...error...; else if (*update) ...(*update)->version...

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/semver.h"
#include "support/url.h"
#include "update/available_update.h"
#include "update/bundle_kind.h"
#include "update/config.h"
#include "update/error.h"
#include "update/request_options.h"
#include "update/version_rule.h"

namespace halverd::platform::os {
class Profile;
}

namespace halverd::update {

// The updater service's state: made once when the service is initialised, never changed.
struct UpdaterState {
  UpdaterConfig config;  // validated
  std::optional<std::string> target;
  VersionRule version_rule;  // empty: the default rule
  HeaderList headers;
};

// What the caller of one check may set; all empty for the start-up check.
struct CheckerOptions {
  // Applied in order, each replacing earlier values of the same name.
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<support::Url> proxy;
  // Replaces the OS name in URL templating and is the only platform key looked for.
  std::optional<std::string> target;
  VersionRule version_rule;  // empty: the state's
  // Ends requests that hang; the start-up routine sets it.
  std::optional<StallLimits> stall;
};

// Facts about the running program; tests replace them.
struct CheckerEnvironment {
  const platform::os::Profile* profile = nullptr;   // null: platform::os::current_profile()
  std::optional<std::filesystem::path> executable;  // the running executable when absent
  std::optional<BundleKind> bundle_kind;            // the packaging marker's when absent
};

// The values an endpoint URL's placeholders stand for.
struct TemplateValues {
  std::string_view current_version;  // rendered; encoded by render_endpoint_url
  std::string_view target;
  std::string_view arch;
  std::string_view bundle_type;
};

// Replaces, each everywhere and in this order, %7B%7Bcurrent_version%7D%7D, %7B%7Btarget%7D%7D,
// %7B%7Barch%7D%7D and %7B%7Bbundle_type%7D%7D (the URL parser's form of braces in a path), then
// the same four in brace form. The version's control bytes, DEL, bytes from 0x80 and "+" are
// percent-encoded first.
std::string render_endpoint_url(std::string_view serialized_url, const TemplateValues& values);

class UpdateChecker {
 public:
  // Fails with NoEndpoints, FileSystem (the executable's path) or NoBundleLocation.
  static Result<UpdateChecker, UpdateError> build(const UpdaterState& state,
                                                  const support::Version& current_version,
                                                  CheckerOptions options = {},
                                                  const CheckerEnvironment& environment = {});

  // Blocks until the endpoints have answered: an update, nothing (no newer release, or an
  // endpoint answered 204), or the error. Logs to the updater target as it goes.
  Result<std::optional<AvailableUpdate>, UpdateError> check() const;

  const support::Version& current_version() const { return current_version_; }
  const std::vector<support::Url>& endpoints() const { return endpoints_; }
  const UpdateRequestOptions& request_options() const { return request_options_; }
  const std::filesystem::path& bundle_location() const { return bundle_location_; }
  std::string_view os_name() const { return os_name_; }
  std::string_view arch_name() const { return arch_name_; }
  BundleKind bundle_kind() const { return bundle_kind_; }

 private:
  UpdateChecker() = default;

  support::Version current_version_;
  std::vector<support::Url> endpoints_;
  std::string public_key_;
  UpdateRequestOptions request_options_;
  std::optional<std::string> target_;
  VersionRule version_rule_;
  std::string os_name_;
  std::string arch_name_;
  BundleKind bundle_kind_ = BundleKind::App;
  std::filesystem::path bundle_location_;
};

}  // namespace halverd::update
