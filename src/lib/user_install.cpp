/*
 * Installs an unpacked bundle for one user, removes it again, and brings the files outside it up
 * to date after the bundle itself has changed. A JSON record in the user's data folder ties the
 * three operations together: install_for_user writes it before the bundle, icons, metainfo and
 * menu entry, uninstall_for_user takes from it what to delete, and refresh_user_install compares
 * its bundle and version with the running product. A new bundle is copied to a hidden folder
 * beside its target and then renamed or swapped in under a lock. Before a bundle folder is
 * accepted, replaced or deleted, is_bundle_of must find the product's marker in it.
 */
#include "lib/user_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/os/profile.h"
#include "support/json.h"
#include "update/bundle.h"
#include "update/install.h"
#include "update/swap.h"

namespace halverd::lib {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

// The default argument reads errno at the call, before the body's own work can change it. A caller
// that does more after the failure passes the value it saved.
std::string errno_text(const fs::path& path, int error = errno) {
  return fmt::format("{}: {}", path.string(), std::strerror(error));
}

// An empty file gives an empty string, not an error: inserting nothing sets only the failbit of
// the string stream, which is not looked at.
Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text(path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the file under a temporary name beside it, flushes it and renames it into place.
Result<void> write_atomically(const fs::path& path, std::string_view bytes, mode_t mode = 0644) {
  // The temporary file shares the folder, and so the file system, of its target, which rename
  // needs to replace the target in one step. For installation.json the pattern is
  // .installation.json.XXXXXX; mkstemp overwrites the six X in place, so the string must be
  // writable.
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return fail(errno_text(path.parent_path()));
  bool ok = true;
  // write may take only part of the bytes, so the loop drops what was written and goes on with the
  // rest. An interrupted call is repeated, and empty input skips the loop and leaves an empty
  // file.
  for (std::string_view rest = bytes; ok && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  const int error = errno;
  // mkstemp creates the file with mode 0600; fchmod sets the wanted mode whatever the umask is.
  // The content is flushed before the rename, so that after a crash the final name does not lead
  // to a file whose data never reached the disk.
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int failure = ok ? errno : error;
    ::unlink(temporary.c_str());
    return fail(errno_text(path, failure));
  }
  // The rename is a change to the folder, so the folder is synced as well as the file.
  update::sync_path(path.parent_path());
  return {};
}

// Makes `folder` and its missing parents, adding those it made to `made`, outermost first.
Result<void> make_folders(const fs::path& folder, std::vector<fs::path>& made) {
  // Collected from the inside out: for /h/a/b/c where only /h/a exists, this holds /h/a/b/c, then
  // /h/a/b, and the reverse walk below makes b before c. symlink_status makes a dangling link
  // count as existing, so the walk ends there.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent; without this check the walk could not end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that appeared since the walk above is accepted and listed as made. That is harmless
    // later, because remove_folders deletes only empty folders.
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return fail(errno_text(*it));
    made.push_back(*it);
  }
  return {};
}

// What an installation wrote: the bundle, the files outside it and the folders it made.
struct Record {
  // Absolute in every record that read_record returns.
  fs::path bundle;
  std::string version;
  // The icons, the metainfo and the menu entry, plus files carried over from an earlier record.
  std::vector<fs::path> files;
  std::vector<fs::path> folders;  // outermost first
};

// A record that is missing, unreadable, malformed or without an absolute bundle path gives
// nullopt, which the callers treat as no installation.
std::optional<Record> read_record(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
  const Json json = Json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  Record record;
  // A missing key or a value of another type becomes an empty string. An empty version is
  // accepted, while an empty bundle fails the absolute-path check at the end.
  const auto text_of = [&](const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto paths_of = [&](const char* key) {
    std::vector<fs::path> out;
    if (const auto it = json.find(key); it != json.end() && it->is_array()) {
      for (const auto& item : *it) {
        // Relative paths are dropped: these entries are later deleted, and a relative one would be
        // resolved against whatever the current folder is.
        if (item.is_string() && item.get<std::string>().starts_with('/')) {
          out.emplace_back(item.get<std::string>());
        }
      }
    }
    return out;
  };
  record.bundle = text_of("bundle");
  record.version = text_of("version");
  record.files = paths_of("files");
  record.folders = paths_of("folders");
  if (!record.bundle.is_absolute()) return std::nullopt;
  return record;
}

Result<void> write_record(const fs::path& path, const Record& record) {
  Json json = Json::object();
  json["bundle"] = record.bundle.string();
  json["version"] = record.version;
  json["files"] = Json::array();
  for (const auto& f : record.files) json["files"].push_back(f.string());
  json["folders"] = Json::array();
  for (const auto& f : record.folders) json["folders"].push_back(f.string());
  return write_atomically(path, json.dump(2) + "\n", 0600);
}

// The icon sizes the bundle carries: icons/hicolor/<size>/apps/<identifier>.png.
std::vector<std::string> icon_sizes(const fs::path& bundle, std::string_view identifier) {
  std::vector<std::string> sizes;
  std::error_code ec;
  // With the error code, a bundle without this folder gives the end iterator and so an empty list.
  for (const auto& entry : fs::directory_iterator(bundle / "icons" / "hicolor", ec)) {
    const std::string size = entry.path().filename().string();
    if (fs::is_regular_file(entry.path() / "apps" / fmt::format("{}.png", identifier), ec)) {
      sizes.push_back(size);
    }
  }
  // Folder iteration has no fixed order; sorting keeps the record the same from run to run. The
  // order is that of text, so 128x128 comes before 32x32.
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// Looks in three fixed folders and does not consult PATH.
bool tool_exists(const char* name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (::access((std::string(folder) + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Refreshes the desktop's caches of menu entries and icons where the tools exist and the user
// has such a cache already; a cache nobody keeps is not started here (it would stay behind after
// an uninstall and hide later changes). The icon theme's folder time tells the rest that
// something changed.
void refresh_caches(const UserInstallPaths& paths) {
  const fs::path applications = paths.entry.parent_path();
  if (fs::exists(applications / "mimeinfo.cache") && tool_exists("update-desktop-database")) {
    update::run_and_wait({"update-desktop-database", "-q", applications.string()});
  }
  if (fs::exists(paths.icon_theme / "icon-theme.cache") && tool_exists("gtk-update-icon-cache")) {
    update::run_and_wait({"gtk-update-icon-cache", "-q", "-t", "-f", paths.icon_theme.string()});
  }
  // A null time array sets the access and modification times to now.
  if (fs::is_directory(paths.icon_theme))
    ::utimensat(AT_FDCWD, paths.icon_theme.c_str(), nullptr, 0);
}

// False for a missing or unreadable folder, and for a link to an empty one, since symlink_status
// looks at the link itself.
bool is_empty_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(folder, ec)) && fs::is_empty(folder, ec) && !ec;
}

// Copies the bundle `source` into the new folder `staging`: folders, files with their
// permission bits, and links as links.
Result<void> copy_bundle(const fs::path& source, const fs::path& staging) {
  std::error_code ec;
  // The staging folder exists already, so the content of the source lands directly in it and not
  // in a subfolder.
  fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec)
    return fail(
        fmt::format("copying {} to {}: {}", source.string(), staging.string(), ec.message()));
  if (!update::sync_tree(staging)) return fail(errno_text(staging));
  return {};
}

// A new hidden folder beside `bundle` whose name the updater's start-up recovery knows, so that
// what an interrupted installation leaves is removed at the next start.
Result<fs::path> hidden_folder(const fs::path& bundle, const std::string& prefix) {
  // Made in the bundle's parent folder, so that moving it to the bundle's name stays a rename
  // within one folder.
  std::string pattern = (bundle.parent_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail(errno_text(bundle.parent_path()));
  return fs::path(pattern);
}

// Puts the bundle `source` at `target`, swapping out an installation that is there.
Result<void> place_bundle(const fs::path& source, const fs::path& target,
                          const std::string& executable_name) {
  // Declared before the cleanup, so it is destroyed after it: the hidden folders are removed while
  // the lock is still held.
  update::InstallLock lock(target, update::InstallLock::Wait::Yes);
  auto staging = hidden_folder(target, update::staging_prefix(target));
  if (!staging) return Unexpected{std::move(staging).error()};
  // Removes the hidden folders on every way out, including the early returns for a failed copy or
  // swap.
  struct Cleanup {
    std::vector<fs::path> folders;
    ~Cleanup() {
      for (const auto& f : folders) update::remove_tree(f);
    }
  } cleanup{{*staging}};
  if (auto copied = copy_bundle(source, *staging); !copied) return copied;

  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec)) || is_empty_folder(target)) {
    // rename(2) replaces an empty folder too.
    if (::rename(staging->c_str(), target.c_str()) != 0) return fail(errno_text(target));
    // The staging folder has become the target, so its old name no longer needs removing.
    cleanup.folders.clear();
    update::sync_path(target.parent_path());
    return {};
  }
  auto backup = hidden_folder(target, update::backup_prefix(target));
  if (!backup) return Unexpected{std::move(backup).error()};
  cleanup.folders.push_back(*backup);
  auto swapped = update::swap_bundle({target, *staging, *backup, executable_name}, true);
  if (!swapped) return fail(fmt::format("{}: {}", target.string(), swapped.error().message()));
  return {};
}

// The same layout serves the bundle's icons/hicolor and the user's theme, so one function gives
// both ends of the icon copy: size 48x48 gives <theme>/48x48/apps/<identifier>.png.
fs::path icon_path(const fs::path& theme, const std::string& size, std::string_view identifier) {
  return theme / size / "apps" / fmt::format("{}.png", identifier);
}

// Removes the recorded files, the menu entry first.
void remove_recorded(const Record& record, const UserInstallPaths& paths) {
  // Errors are ignored, so a file that has already gone does not stop the rest. The menu entry is
  // normally in the recorded files too; removing it twice does no harm.
  std::error_code ec;
  fs::remove(paths.entry, ec);
  for (const auto& file : record.files) fs::remove(file, ec);
}

// Removes the recorded folders that are empty, innermost first.
void remove_folders(const std::vector<fs::path>& folders) {
  // With /d and /d/a recorded, deleting /d/a first is what can leave /d empty. A folder holding
  // anything else stays, and its parents with it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::error_code ec;
    if (is_empty_folder(*it)) fs::remove(*it, ec);
  }
}

}  // namespace

// Guards the steps that replace or delete a bundle folder, so a doubtful marker must give false.
// An identifier line decides alone; the program name counts only when there is no such line.
bool is_bundle_of(const fs::path& folder, std::string_view identifier,
                  std::string_view executable_name) {
  if (!update::has_bundle_marker(folder)) return false;
  auto text = read_text(folder / update::kBundleMarker);
  if (!text) return false;
  std::istringstream lines(*text);
  std::string line;
  std::optional<std::string> id, program;
  while (std::getline(lines, line)) {
    if (line.starts_with("identifier: ")) id = line.substr(12);
    if (line.starts_with("program: ")) program = line.substr(9);
  }
  if (id) return *id == identifier;
  return program && *program == executable_name;
}

Result<UserInstallPaths> user_install_paths(std::string_view identifier) {
  const auto inputs = os::Inputs::current(std::string(identifier));
  const auto& profile = os::current_profile();
  auto data = profile.base_directory(os::BaseDirectory::Data, inputs);
  if (!inputs.home || !data) {
    return fail("the home folder is unknown: set HOME to install for this user");
  }
  UserInstallPaths paths;
  paths.home = *inputs.home;
  paths.default_bundle = *inputs.home / ".local" / "opt" / std::string(identifier);
  paths.record = *data / std::string(identifier) / "installation.json";
  paths.entry = *data / "applications" / fmt::format("{}.desktop", identifier);
  paths.metainfo = *data / "metainfo" / fmt::format("{}.metainfo.xml", identifier);
  paths.icon_theme = *data / "icons" / "hicolor";
  // Purging deletes these folders. A base folder that cannot be determined is left out.
  for (auto base : {os::BaseDirectory::AppLocalData, os::BaseDirectory::AppConfig,
                    os::BaseDirectory::AppCache, os::BaseDirectory::AppLog}) {
    auto folder = profile.base_directory(base, inputs);
    if (!folder) continue;
    // The log folder is <state>/<identifier>/logs: the whole <identifier> folder is ours.
    fs::path ours = *folder;
    // Climbs to the folder named after the identifier: <state>/<identifier>/logs gives
    // <state>/<identifier>. If no part of the path has that name, the climb ends at the root or an
    // empty path and the check below adds nothing, so a purge never gets a folder of another name.
    while (!ours.empty() && ours.filename() != identifier && ours != ours.parent_path()) {
      ours = ours.parent_path();
    }
    if (ours.filename() == identifier) paths.user_data.push_back(ours);
  }
  return paths;
}

Result<std::string> install_for_user(const UserInstall& install, const fs::path& source_in,
                                     const std::optional<fs::path>& prefix) {
  const auto& product = install.product;
  const auto& paths = install.paths;
  std::error_code ec;
  // Source and target are both brought to canonical form, because the comparisons below work on
  // path parts and would miss a folder reached through a link.
  const fs::path source = fs::weakly_canonical(source_in, ec);
  if (!is_bundle_of(source, product.identifier, install.executable_name)) {
    return fail(fmt::format(
        "{} is not a bundle of {} (it has no {} marker naming {}): run --install from the folder "
        "unpacked from the release archive",
        source.string(), product.name, update::kBundleMarker, product.identifier));
  }
  fs::path target = prefix ? fs::absolute(*prefix, ec) : paths.default_bundle;
  target = fs::weakly_canonical(target, ec).lexically_normal();
  // A trailing slash leaves an empty last part; dropping it makes /opt/x/ equal to /opt/x and
  // keeps parent_path pointing at /opt.
  if (target.filename().empty()) target = target.parent_path();
  if (update::is_shared_folder(target, paths.home)) {
    return fail(fmt::format("{} is a shared folder: install into a folder of its own, such as {}",
                            target.string(), paths.default_bundle.string()));
  }
  // True when the bundle is installed where it already lies; then nothing is copied and only the
  // record and the files outside the bundle are written.
  const bool in_place = target == source;
  if (!in_place) {
    // Compares part by part: /a/b and /a/b/c run out on one side and are refused, while /a/b and
    // /a/bc differ in a part and pass. With the target inside the source, the staging folder
    // beside the target would lie in the tree being copied.
    const auto [s, t] = std::mismatch(source.begin(), source.end(), target.begin(), target.end());
    if (s == source.end() || t == target.end()) {
      return fail(fmt::format("{} and {} lie inside each other: install into another folder",
                              source.string(), target.string()));
    }
    if (fs::exists(fs::symlink_status(target, ec)) && !is_empty_folder(target) &&
        !is_bundle_of(target, product.identifier, install.executable_name)) {
      return fail(fmt::format(
          "{} exists and is not a bundle of {}: nothing was changed; choose another --prefix or "
          "remove it",
          target.string(), product.name));
    }
  }

  // What this installation writes, recorded before anything is written, so that an uninstall
  // after an interruption still finds it.
  const auto previous = read_record(paths.record);
  Record record;
  record.bundle = target;
  record.version = std::string(product.version);
  const auto sizes = icon_sizes(source, product.identifier);
  for (const auto& size : sizes)
    record.files.push_back(icon_path(paths.icon_theme, size, product.identifier));
  record.files.push_back(paths.metainfo);
  record.files.push_back(paths.entry);
  std::vector<fs::path> made;
  // Folders from the earlier record that still exist stay ours to remove. make_folders adds only
  // missing ones, so there are no repeats, and a new folder cannot be the parent of a kept one, so
  // the order stays outermost first.
  if (previous) {
    for (const auto& f : previous->folders) {
      if (fs::is_directory(f, ec)) made.push_back(f);
    }
  }
  if (auto done = make_folders(paths.record.parent_path(), made); !done)
    return Unexpected{std::move(done).error()};
  // Only the parent is made here; the target itself appears when place_bundle renames the staged
  // copy.
  if (auto done = make_folders(target.parent_path(), made); !done)
    return Unexpected{std::move(done).error()};
  for (const auto& file : record.files) {
    if (auto done = make_folders(file.parent_path(), made); !done)
      return Unexpected{std::move(done).error()};
  }
  record.folders = made;
  if (previous) {
    // Files of the earlier installation that this one does not write again (icon sizes it no
    // longer has) stay recorded, so that an uninstall removes them too.
    std::set<fs::path> now(record.files.begin(), record.files.end());
    for (const auto& f : previous->files) {
      if (!now.contains(f)) record.files.insert(record.files.begin(), f);
    }
  }
  // This overwrites the earlier record on disk; the step that removes an old bundle works from the
  // copy in `previous`.
  if (auto done = write_record(paths.record, record); !done)
    return Unexpected{std::move(done).error()};

  if (!in_place) {
    if (auto placed = place_bundle(source, target, install.executable_name); !placed) {
      return Unexpected{std::move(placed).error()};
    }
  }
  // A bundle somewhere else that an earlier installation put there is replaced by this one.
  if (previous && previous->bundle != target &&
      is_bundle_of(previous->bundle, product.identifier, install.executable_name)) {
    update::remove_tree(previous->bundle);
  }

  // Icons and metainfo, then the menu entry, which names the program.
  for (const auto& size : sizes) {
    // Read from the target, which holds the bundle by now whether it was copied or installed in
    // place.
    auto bytes = read_text(icon_path(target / "icons" / "hicolor", size, product.identifier));
    if (!bytes) return Unexpected{std::move(bytes).error()};
    if (auto done = write_atomically(icon_path(paths.icon_theme, size, product.identifier), *bytes);
        !done) {
      return Unexpected{std::move(done).error()};
    }
  }
  if (auto done = write_atomically(paths.metainfo, metainfo(product)); !done) {
    return Unexpected{std::move(done).error()};
  }
  // The entry holds the path inside the target, so it is written again on every install, and only
  // once the program is there to be started.
  const fs::path program = target / install.executable_name;
  if (auto done = write_atomically(paths.entry, desktop_entry(product, program)); !done) {
    return Unexpected{std::move(done).error()};
  }
  refresh_caches(paths);
  return fmt::format("installed {} {} in {}; its menu entry is {}", product.name, product.version,
                     target.string(), paths.entry.string());
}

Result<std::string> uninstall_for_user(const UserInstall& install, bool purge) {
  const auto& product = install.product;
  const auto& paths = install.paths;
  const auto record = read_record(paths.record);
  std::vector<std::string> done;
  if (record) {
    remove_recorded(*record, paths);
    refresh_caches(paths);
    if (is_bundle_of(record->bundle, product.identifier, install.executable_name)) {
      // The same lock as in place_bundle, so the removal waits for an installation of this bundle
      // that is under way.
      update::InstallLock lock(record->bundle, update::InstallLock::Wait::Yes);
      update::remove_tree(record->bundle);
      std::error_code ec;
      if (fs::exists(fs::symlink_status(record->bundle, ec))) {
        // Returns with the record still on disk, so that a later uninstall has something to work
        // from.
        return fail(fmt::format("{} could not be removed entirely", record->bundle.string()));
      }
    }
    std::error_code ec;
    fs::remove(paths.record, ec);
    done.push_back(fmt::format("removed {} from {} and its menu entry", product.name,
                               record->bundle.string()));
  }
  // Does not depend on a record: data left by a bundle that was never installed can be purged too.
  if (purge) {
    for (const auto& folder : paths.user_data) {
      std::error_code ec;
      // Also passes over a folder listed twice, which the first round has removed.
      if (!fs::exists(fs::symlink_status(folder, ec))) continue;
      update::remove_tree(folder);
      done.push_back(fmt::format("removed {}", folder.string()));
      // The base folders the application's data made (~/.cache, ~/.local/state, ...) go too
      // when nothing else is in them.
      for (fs::path parent = folder.parent_path();
           parent != paths.home && parent.string().starts_with(paths.home.string()) &&
           is_empty_folder(parent);
           parent = parent.parent_path()) {
        // With home /home/u and /home/u/.cache/<identifier> removed, an empty .cache goes next;
        // its parent is the home folder, which ends the loop. A parent with other content ends it
        // sooner.
        fs::remove(parent, ec);
      }
    }
  }
  // Comes last because folders may become empty only through the steps above: the one holding
  // installation.json once the record is deleted, others once the purge has run.
  if (record) remove_folders(record->folders);
  // Reached with nothing done when there is no record and the purge, if asked for, found no data.
  if (done.empty()) {
    return fail(fmt::format("{} is not installed for this user (there is no {})", product.name,
                            paths.record.string()));
  }
  std::string text;
  for (const auto& line : done) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Gives true only when the files were written again. No record, a record of another bundle, or an
// equal version gives false and changes nothing; any other version counts as a change, an older
// one too.
Result<bool> refresh_user_install(const UserInstall& install, const fs::path& bundle) {
  const auto record = read_record(install.paths.record);
  std::error_code ec;
  if (!record || fs::weakly_canonical(record->bundle, ec) != fs::weakly_canonical(bundle, ec) ||
      record->version == install.product.version) {
    return false;
  }
  // The bundle is both source and prefix, so the installation is in place: the bundle is not
  // copied, and the record, icons, metainfo and menu entry are renewed.
  auto done = install_for_user(install, bundle, bundle);
  if (!done) return Unexpected{std::move(done).error()};
  return true;
}

}  // namespace halverd::lib
