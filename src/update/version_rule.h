#pragma once

#include <functional>

#include "support/semver.h"
#include "update/manifest.h"

namespace halverd::update {

// Decides whether a manifest's release is offered, given (current version, manifest). Checks get
// copies of both.
using VersionRule = std::function<bool(support::Version current, ReleaseManifest manifest)>;

// The rule used when none is set: the manifest's version is strictly newer, by precedence and
// then by build metadata (support::compare). Never offers a downgrade.
bool is_newer_release(const support::Version& current, const ReleaseManifest& manifest);

}  // namespace halverd::update
