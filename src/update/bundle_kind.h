#pragma once

// How the running program was packaged, as written into the executable by the packaging tool.

#include <string_view>

namespace halverd::update {

enum class BundleKind { Deb, Rpm, AppImage, Msi, Nsis, App };

// "deb", "rpm", "appimage", "msi", "nsis", "app": the name used in update URLs and platform keys.
std::string_view bundle_kind_name(BundleKind kind);

// The packaging marker: a 24-character prefix and a three-letter code (DEB, RPM, APP, MSI,
// NSS). Any other code, or a marker that is not 27 characters long, means App.
inline constexpr std::string_view kBundleMarkerPrefix = "__CAIRN_BUNDLE_KIND_TAG_";
BundleKind bundle_kind_from_marker(std::string_view marker);

// Reads the marker compiled into this executable ("UNK" as built).
BundleKind current_bundle_kind();

}  // namespace halverd::update
