#include "update/bundle_kind.h"

#include <cstddef>
#include <string>

namespace halverd::update {
namespace {

// A packaging tool finds these bytes in the executable and overwrites the code in place. The
// array is volatile so that the compiler can neither fold the reads below into constants nor
// drop the bytes, and `used` keeps it even though nothing takes its address from outside.
[[gnu::used]] volatile const char kKindTag[] = "__CAIRN_BUNDLE_KIND_TAG_UNK";

}  // namespace

std::string_view bundle_kind_name(BundleKind kind) {
  switch (kind) {
    case BundleKind::Deb:
      return "deb";
    case BundleKind::Rpm:
      return "rpm";
    case BundleKind::AppImage:
      return "appimage";
    case BundleKind::Msi:
      return "msi";
    case BundleKind::Nsis:
      return "nsis";
    case BundleKind::App:
      return "app";
  }
  return "app";
}

BundleKind bundle_kind_from_marker(std::string_view marker) {
  if (marker.size() != kBundleMarkerPrefix.size() + 3 || !marker.starts_with(kBundleMarkerPrefix))
    return BundleKind::App;
  const std::string_view code = marker.substr(kBundleMarkerPrefix.size());
  if (code == "DEB") return BundleKind::Deb;
  if (code == "RPM") return BundleKind::Rpm;
  if (code == "APP") return BundleKind::AppImage;
  if (code == "MSI") return BundleKind::Msi;
  if (code == "NSS") return BundleKind::Nsis;
  return BundleKind::App;
}

BundleKind current_bundle_kind() {
  // Up to the first NUL: a tool that wrote a longer text without one gives a wrong length.
  std::string marker;
  for (std::size_t i = 0; i < sizeof kKindTag && kKindTag[i] != '\0'; ++i) marker += kKindTag[i];
  return bundle_kind_from_marker(marker);
}

}  // namespace halverd::update
