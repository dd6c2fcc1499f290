#pragma once

// Installing a bundle for the current user: the bundle in a folder of its own, a desktop entry
// with the program's absolute path, the icon in the icon theme's sizes and AppStream metainfo,
// and a record of what was written, so that uninstalling removes exactly that.
//
// Every file is written under a temporary name and renamed into place, the bundle is swapped in
// with the updater's own swap, and the desktop entry is written last and removed first: at any
// moment the menu entry is either absent or names a complete bundle.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/desktop_files.h"
#include "support/result.h"

namespace halverd::lib {

struct UserInstallPaths {
  std::filesystem::path home;
  std::filesystem::path default_bundle;  // ~/.local/opt/<identifier>
  std::filesystem::path record;          // <data>/<identifier>/installation.json
  std::filesystem::path entry;           // <data>/applications/<identifier>.desktop
  std::filesystem::path metainfo;        // <data>/metainfo/<identifier>.metainfo.xml
  std::filesystem::path icon_theme;      // <data>/icons/hicolor
  // The user's own data of the application, which only a purge removes: website data,
  // settings, caches and logs.
  std::vector<std::filesystem::path> user_data;
};

// The paths for this user, from HOME and the XDG variables.
Result<UserInstallPaths> user_install_paths(std::string_view identifier);

struct UserInstall {
  DesktopProduct product;
  std::string executable_name;
  UserInstallPaths paths;
};

// Installs `source` (an unpacked bundle of this product) into `prefix`, or the default folder,
// replacing an earlier installation of the product there. Returns what to tell the user.
Result<std::string> install_for_user(const UserInstall& install,
                                     const std::filesystem::path& source,
                                     const std::optional<std::filesystem::path>& prefix);

// Removes what install_for_user wrote (and, with `purge`, the user's data of the application).
Result<std::string> uninstall_for_user(const UserInstall& install, bool purge);

// Run at start: when `bundle` is the installed bundle and the record names another version (an
// update has replaced the bundle), writes the desktop entry, icons and metainfo of this version.
// Returns whether it did.
Result<bool> refresh_user_install(const UserInstall& install, const std::filesystem::path& bundle);

// Whether `folder` carries the bundle marker of the product `identifier` (or, in a marker that
// names no identifier, of the program `executable_name`).
bool is_bundle_of(const std::filesystem::path& folder, std::string_view identifier,
                  std::string_view executable_name);

}  // namespace halverd::lib
