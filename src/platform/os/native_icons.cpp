/*
 * Looks up native icon names in one constant table and reports whether a profile can show them.
 * find_native_icon does the search, and is_native_icon and the profiles' native_icon_name build on
 * it. check_native_icon joins both steps, so that an unknown name and an icon without a
 * counterpart get different errors.
 */
#include "platform/os/native_icons.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace halverd::platform::os {
namespace {

// Sorted by macOS name. The Linux names come from the freedesktop.org standard icon names,
// or, where the standard has none, from names common icon themes (Adwaita among them) provide.
constexpr NativeIconNames kIcons[] = {
    {"Add", "list-add"},
    {"Advanced", "preferences-other"},
    {"Bluetooth", "bluetooth"},
    {"Bookmarks", "user-bookmarks"},
    {"Caution", "dialog-warning"},
    {"ColorPanel", "color-select"},
    {"ColumnView", ""},
    {"Computer", "computer"},
    {"EnterFullScreen", "view-fullscreen"},
    {"Everyone", "system-users"},
    {"ExitFullScreen", "view-restore"},
    {"FlowView", ""},
    {"Folder", "folder"},
    {"FolderBurnable", ""},
    {"FolderSmart", "folder-saved-search"},
    {"FollowLinkFreestanding", "go-jump"},
    {"FontPanel", "preferences-desktop-font"},
    {"GoLeft", "go-previous"},
    {"GoRight", "go-next"},
    {"Home", "go-home"},
    {"IChatTheater", ""},
    {"IconView", "view-grid"},
    {"Info", "dialog-information"},
    {"InvalidDataFreestanding", "dialog-error"},
    {"LeftFacingTriangle", "pan-start"},
    {"ListView", "view-list"},
    {"LockLocked", "changes-prevent"},
    {"LockUnlocked", "changes-allow"},
    {"MenuMixedState", ""},
    {"MenuOnState", "object-select"},
    {"MobileMe", ""},
    {"MultipleDocuments", ""},
    {"Network", "network-workgroup"},
    {"Path", ""},
    {"PreferencesGeneral", "preferences-system"},
    {"QuickLook", "view-reveal"},
    {"Refresh", "view-refresh"},
    {"RefreshFreestanding", "view-refresh"},
    {"Remove", "list-remove"},
    {"RevealFreestanding", "system-search"},
    {"RightFacingTriangle", "pan-end"},
    {"Share", "emblem-shared"},
    {"Slideshow", "x-office-presentation"},
    {"SmartBadge", ""},
    {"StatusAvailable", "user-available"},
    {"StatusNone", "user-offline"},
    {"StatusPartiallyAvailable", "user-away"},
    {"StatusUnavailable", "user-busy"},
    {"StopProgress", "process-stop"},
    {"StopProgressFreestanding", "process-stop"},
    {"TrashEmpty", "user-trash"},
    {"TrashFull", "user-trash-full"},
    {"User", "avatar-default"},
    {"UserAccounts", "system-users"},
    {"UserGroup", "system-users"},
    {"UserGuest", "avatar-default"},
};

// The binary search below relies on this order, so an entry put in the wrong place stops the build
// instead of making lookups miss. The order is by character value, with capitals before small
// letters.
static_assert(std::ranges::is_sorted(kIcons, {}, &NativeIconNames::macos));

}  // namespace

const NativeIconNames* find_native_icon(std::string_view name) {
  // lower_bound gives the first entry not less than the name, which need not be equal to it: "Goo"
  // lands on "Home" and is rejected by the comparison. "Zoom" lands on the end, which must be
  // ruled out before it is dereferenced. Case counts, so "add" is not found.
  const auto* found = std::ranges::lower_bound(kIcons, name, {}, &NativeIconNames::macos);
  return found != std::end(kIcons) && found->macos == name ? found : nullptr;
}

bool is_native_icon(std::string_view name) {
  return find_native_icon(name) != nullptr;
}

Result<void> check_native_icon(const Profile& profile, std::string_view name) {
  // This test has to come first, because native_icon_name answers nullopt for an unknown name as
  // well. With "Path", a known icon, the Linux profile gets as far as the second error; the macOS
  // profile has a name for each entry in the table.
  if (!is_native_icon(name)) return fail(fmt::format("\"{}\" is not a native icon name.", name));
  if (!profile.native_icon_name(name)) {
    return fail(fmt::format("The native icon \"{}\" has no counterpart on {}.", name,
                            profile.display_name()));
  }
  return {};
}

}  // namespace halverd::platform::os
