#include "update/swap.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "support/ascii.h"
#include "support/json.h"
#include "update/bundle.h"

namespace halverd::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExchange = "exchange";
constexpr std::string_view kEntries = "entries";
// Phases of the entries method.
constexpr std::string_view kBackup = "backup";
constexpr std::string_view kPlace = "place";
constexpr std::string_view kClean = "clean";

struct Journal {
  std::string method;
  std::string phase;
  std::string staging;  // names beside the bundle
  std::string backup;
  std::string keep;
  std::uint64_t staging_inode = 0;
};

bool present(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool exchange(const fs::path& a, const fs::path& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)a, (void)b;
  errno = ENOSYS;
  return false;
#endif
}

// The file systems and kernels that cannot exchange say so with one of these.
bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

Json to_json(const Journal& j) {
  return Json{{"method", j.method}, {"phase", j.phase}, {"staging", j.staging},
              {"backup", j.backup}, {"keep", j.keep},   {"staging_inode", j.staging_inode}};
}

// The journal as the installation wrote it, or why it cannot be one.
struct JournalRead {
  std::optional<Journal> journal;
  std::string problem;  // empty when the journal reads and names only what it may
};

// Whether `name` is what an installation makes from `prefix` with mkdtemp: the prefix and six
// letters and digits.
bool is_hidden_folder_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     support::ascii::is_alphanumeric<char>);
}

bool is_plain_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name != "." && name != "..";
}

JournalRead read_journal(const fs::path& bundle, const fs::path& path) {
  // Never through a link, never more than a journal's size, never a device or a fifo.
  constexpr off_t kMaxJournalBytes = off_t{64} * 1024;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, std::strerror(errno)};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxJournalBytes) {
    ::close(fd);
    return {std::nullopt, "it is not a journal file"};
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) return {std::nullopt, "it cannot be read"};
  Journal j;
  try {
    const Json json = Json::parse(text);
    j = Journal{
        json.at("method").get<std::string>(),  json.at("phase").get<std::string>(),
        json.at("staging").get<std::string>(), json.at("backup").get<std::string>(),
        json.at("keep").get<std::string>(),    json.at("staging_inode").get<std::uint64_t>()};
  } catch (const Json::exception&) {
    return {std::nullopt, "it is not a journal an installation writes"};
  }
  // Only the two hidden folders an installation of this bundle makes, and one of its entries.
  if (!is_hidden_folder_name(j.staging, staging_prefix(bundle)) ||
      !is_hidden_folder_name(j.backup, backup_prefix(bundle)) || !is_plain_name(j.keep)) {
    return {std::nullopt, "it names folders an installation never makes"};
  }
  if ((j.method != kExchange && j.method != kEntries) ||
      (j.phase != kBackup && j.phase != kPlace && j.phase != kClean)) {
    return {std::nullopt, "it is not a journal an installation writes"};
  }
  for (const std::string* name : {&j.staging, &j.backup}) {
    struct stat folder;
    if (::lstat((bundle.parent_path() / *name).c_str(), &folder) == 0 && !S_ISDIR(folder.st_mode))
      return {std::nullopt, "it names something other than a folder"};
  }
  return {std::move(j), {}};
}

// A journal that cannot be followed is renamed aside, with the time in its name, and kept for
// whoever looks into it; returns the new name, or the old one when it cannot be moved.
fs::path set_journal_aside(const fs::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path aside = path.string() + ".unreadable-" + stamp;
  if (::rename(path.c_str(), aside.c_str()) != 0) return path;
  sync_path(path.parent_path());
  return aside;
}

// Whether a journal set aside earlier is still there: the folders beside the bundle stay as they
// are while it is.
bool journal_set_aside(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".unreadable-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// Written to a temporary name, flushed, renamed over the old journal, and the folder flushed:
// the journal on disk is always one whole version.
bool write_journal(const fs::path& path, const Journal& journal) {
  const fs::path temporary = path.string() + ".tmp";
  const std::string text = to_json(journal).dump() + "\n";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return sync_path(path.parent_path());
}

void remove_journal(const fs::path& path) {
  ::unlink(path.c_str());
  ::unlink((path.string() + ".tmp").c_str());
  sync_path(path.parent_path());
}

// One swap of a bundle, driven from the journal's phase; used by the installer and by recovery.
class Swap {
 public:
  Swap(fs::path bundle, Journal journal, StepHook step)
      : bundle_(std::move(bundle)),
        parent_(bundle_.parent_path()),
        journal_path_(journal_path(bundle_)),
        staging_(parent_ / journal.staging),
        backup_(parent_ / journal.backup),
        journal_(std::move(journal)),
        step_(std::move(step)) {}

  // Runs the entries method from the journal's phase to the end. On failure `error` says why.
  bool run_entries() {
    if (journal_.phase == kBackup && !back_up_entries()) return false;
    if (journal_.phase == kPlace && !place_entries()) return false;
    return true;
  }

  // Undoes a failed entries swap: new entries back to the staging folder, old ones back in.
  void roll_back_entries() {
    if (journal_.phase == kPlace || journal_.phase == kClean) {
      for (const auto& name : entries_of(bundle_)) {
        if (name != journal_.keep) ::rename((bundle_ / name).c_str(), (staging_ / name).c_str());
      }
    }
    for (const auto& name : entries_of(backup_)) {
      if (name == journal_.keep) continue;
      ::rename((backup_ / name).c_str(), (bundle_ / name).c_str());
    }
    if (!journal_.keep.empty()) {
      const auto kept = stat_of(backup_ / journal_.keep);
      const auto current = stat_of(bundle_ / journal_.keep);
      if (kept && (!current || current->st_ino != kept->st_ino)) {
        ::rename((backup_ / journal_.keep).c_str(), (bundle_ / journal_.keep).c_str());
      }
    }
    sync_path(bundle_);
    finish();
  }

  // Deletes the old bundle and the journal once the new bundle is in place (or the old one is
  // back).
  void finish() {
    remove_tree(backup_);
    remove_tree(staging_);
    remove_journal(journal_path_);
  }

  bool step(std::string_view name) {
    if (!step_ || step_(name)) return true;
    error_ = EIO;
    return false;
  }

  Journal& journal() { return journal_; }
  const fs::path& staging() const { return staging_; }
  int error() const { return error_; }
  // Whether the first move failed, so nothing has changed yet.
  bool nothing_moved() const { return moves_ == 0; }

 private:
  bool move(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    ++moves_;
    return true;
  }

  bool set_phase(std::string_view phase) {
    journal_.phase = phase;
    if (!write_journal(journal_path_, journal_)) {
      error_ = errno ? errno : EIO;
      return false;
    }
    return true;
  }

  bool back_up_entries() {
    const std::string& keep = journal_.keep;
    // The old executable stays in the bundle until its replacement arrives; the backup gets a
    // second name for it.
    if (!keep.empty()) {
      const auto st = stat_of(bundle_ / keep);
      if (st && S_ISREG(st->st_mode) && !present(backup_ / keep)) {
        if (::link((bundle_ / keep).c_str(), (backup_ / keep).c_str()) != 0) {
          error_ = errno;
          return false;
        }
        if (!step("linked " + keep)) return false;
      }
    }
    for (const auto& name : entries_of(bundle_)) {
      if (name == keep) continue;
      if (!move(bundle_ / name, backup_ / name) || !step("backed-up " + name)) return false;
    }
    if (!sync_path(backup_) || !sync_path(bundle_)) {
      error_ = errno ? errno : EIO;
      return false;
    }
    return set_phase(kPlace) && step("backed-up");
  }

  bool place_entries() {
    const std::string& keep = journal_.keep;
    for (const auto& name : entries_of(staging_)) {
      if (name == keep) continue;
      if (!move(staging_ / name, bundle_ / name) || !step("placed " + name)) return false;
    }
    if (!keep.empty() && present(staging_ / keep)) {
      if (!move(staging_ / keep, bundle_ / keep) || !step("replaced " + keep)) return false;
    }
    // The new bundle's own permission bits.
    if (const auto st = stat_of(staging_)) ::chmod(bundle_.c_str(), st->st_mode & 07777);
    if (!sync_path(bundle_)) {
      error_ = errno ? errno : EIO;
      return false;
    }
    return set_phase(kClean) && step("placed");
  }

  fs::path bundle_, parent_, journal_path_, staging_, backup_;
  Journal journal_;
  StepHook step_;
  int error_ = 0;
  int moves_ = 0;
};

}  // namespace

std::string staging_prefix(const fs::path& bundle) {
  return fmt::format(".{}.cairn_updated_app", bundle.filename().string());
}

std::string backup_prefix(const fs::path& bundle) {
  return fmt::format(".{}.cairn_current_app", bundle.filename().string());
}

fs::path journal_path(const fs::path& bundle) {
  return bundle.parent_path() / fmt::format(".{}.cairn-update", bundle.filename().string());
}

bool sync_path(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP;  // a symbolic link has nothing of its own to flush
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool sync_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if ((type == fs::file_type::regular || type == fs::file_type::directory) &&
        !sync_path(it->path())) {
      return false;
    }
  }
  return !ec && sync_path(root);
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
    return;
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      ec.clear();
    }
  }
  fs::remove_all(path, ec);
}

InstallLock::InstallLock(const fs::path& bundle, Wait wait) {
  fd_ = ::open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  const int operation = LOCK_EX | (wait == Wait::No ? LOCK_NB : 0);
  int rc;
  do {
    rc = ::flock(fd_, operation);
  } while (rc != 0 && errno == EINTR);
  held_ = rc == 0;
}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Result<void, UpdateError> swap_bundle(const SwapPaths& paths, bool allow_exchange,
                                      const StepHook& step) {
  const fs::path journal_file = journal_path(paths.bundle);
  // Before anything has moved, a failure just removes the journal; the caller removes the
  // folders.
  const auto give_up = [&](int error) {
    remove_journal(journal_file);
    return Unexpected{UpdateError::from_errno(error)};
  };
  const auto staging_status = stat_of(paths.staging);
  if (!staging_status) return give_up(errno);
  Journal journal{std::string(allow_exchange ? kExchange : kEntries),
                  std::string(kBackup),
                  paths.staging.filename().string(),
                  paths.backup.filename().string(),
                  paths.keep,
                  static_cast<std::uint64_t>(staging_status->st_ino)};
  if (!write_journal(journal_file, journal)) return give_up(errno ? errno : EIO);
  Swap swap(paths.bundle, journal, step);
  if (!swap.step("journaled")) return give_up(swap.error());

  if (allow_exchange) {
    if (exchange(paths.staging, paths.bundle)) {
      // The old bundle now sits at the staging path.
      sync_path(paths.bundle.parent_path());
      (void)swap.step("exchanged");  // past the point of no return: a failure here means nothing
      swap.finish();
      return {};
    }
    const int error = errno;
    if (!exchange_unsupported(error)) return give_up(error);
    swap.journal().method = kEntries;
    if (!write_journal(journal_file, swap.journal())) return give_up(errno ? errno : EIO);
  }

  if (!swap.run_entries()) {
    const int error = swap.error();
    const bool untouched = swap.nothing_moved();
    swap.roll_back_entries();
    // Only a refusal of the very first move may go on to the administrator step.
    if (untouched) return Unexpected{UpdateError::from_errno(error)};
    return Unexpected{UpdateError::file_system(std::strerror(error))};
  }
  swap.finish();
  return {};
}

bool journal_describes_a_bundle(const fs::path& bundle) {
  const JournalRead read = read_journal(bundle, journal_path(bundle));
  if (!read.journal) return false;
  return has_bundle_marker(bundle.parent_path() / read.journal->staging) ||
         has_bundle_marker(bundle.parent_path() / read.journal->backup);
}

Result<Recovery, UpdateError> recover_interrupted_install(const fs::path& bundle_location) {
  const fs::path bundle = bundle_location.lexically_normal();
  const fs::path parent = bundle.parent_path();
  InstallLock lock(bundle, InstallLock::Wait::No);
  if (!lock.held()) return Recovery::Nothing;

  Recovery outcome = Recovery::Nothing;
  const fs::path journal_file = journal_path(bundle);
  if (present(journal_file)) {
    JournalRead read = read_journal(bundle, journal_file);
    if (!read.journal) {
      // Nothing it says is followed, and nothing beside the bundle is removed: a swap it may
      // have described could need the folders.
      const fs::path aside = set_journal_aside(journal_file);
      return Unexpected{UpdateError::file_system(fmt::format(
          "the update journal {} was not followed because {}; {}, and nothing beside the bundle "
          "was changed",
          journal_file.string(), read.problem,
          aside == journal_file ? std::string("it stays where it is")
                                : fmt::format("it was kept as {}", aside.filename().string())))};
    }
    const Journal& journal = *read.journal;
    Swap swap(bundle, journal, {});
    if (journal.method == kExchange) {
      const auto current = stat_of(bundle);
      if (current && current->st_ino == journal.staging_inode) {
        outcome = Recovery::Completed;  // the old bundle waits at the staging path
      } else {
        outcome = Recovery::RolledBack;
      }
      swap.finish();
    } else if (swap.run_entries()) {
      swap.finish();
      outcome = Recovery::Completed;
    } else {
      const int error = swap.error();
      swap.roll_back_entries();
      return Unexpected{UpdateError::file_system(std::strerror(error))};
    }
  }
  if (journal_set_aside(journal_file)) return outcome;

  // Folders of an installation that ended before its journal was written, by their exact names.
  const std::string staging = staging_prefix(bundle), backup = backup_prefix(bundle);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if ((is_hidden_folder_name(name, staging) || is_hidden_folder_name(name, backup)) &&
        entry.is_directory(ec) && !entry.is_symlink(ec)) {
      remove_tree(entry.path());
      // Left where the folder is not ours to change: the next installation's helper removes it.
      if (!present(entry.path()) && outcome == Recovery::Nothing) outcome = Recovery::RolledBack;
    }
  }
  if (present(journal_file.string() + ".tmp")) remove_journal(journal_file);
  return outcome;
}

}  // namespace halverd::update
