#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/bundle.h"

namespace halverd::update {
namespace {

namespace fs = std::filesystem;
using Components = std::vector<std::string>;

struct ReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
// The deleter drops the result of the free call, so run() closes the writer itself to see errors
// from the last step.
struct WriteDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReadDeleter>;
using Writer = std::unique_ptr<struct archive, WriteDeleter>;

// Owns one file descriptor, with -1 for none. It can be moved but not copied, so a descriptor is
// closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The swap hands the old descriptor to `other`, whose destructor closes it. In open_directory
  // that is how each level is closed as the walk goes one deeper.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

UpdateError fs_error(std::string message) {
  return UpdateError::file_system(std::move(message));
}

std::string archive_message(struct archive* a, std::string_view fallback) {
  // libarchive may have no text for a failure, and then the caller's fallback is used.
  const char* text = archive_error_string(a);
  return text && *text ? std::string(text) : std::string(fallback);
}

// What the file system said, when it said something (a full disk is "No space left on
// device"), else libarchive's own text.
UpdateError write_error(struct archive* writer, const std::string& what) {
  const int error = archive_errno(writer);
  if (error > 0) return fs_error(fmt::format("{}: {}", what, std::strerror(error)));
  return fs_error(archive_message(writer, what));
}

// Modes the bundle gets whatever the archive recorded: nothing group- or world-writable, no
// special bits; a file is executable when the archive made it executable for anyone.
mode_t normalized_mode(bool directory, bool file, mode_t recorded) {
  if (directory) return 0755;
  if (file) return (recorded & 0111) ? 0755 : 0644;
  return recorded & 0777;  // a link's own mode means nothing
}

std::string join(const Components& components) {
  std::string out;
  for (const auto& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

// An entry path inside the bundle: components after the first, or nothing when the path is
// absolute or climbs with "..". A leading "." counts as the first component, other "." and
// empty components are skipped.
std::optional<Components> bundle_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  Components components;
  bool first = true;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view c = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Tested before the first component is dropped, so a leading ".." is refused as well.
    if (c == "..") return std::nullopt;
    if (first) {
      first = false;
      continue;
    }
    if (c.empty() || c == ".") continue;
    components.emplace_back(c);
  }
  // `app/./bin//tool` gives {bin, tool}; `app` alone gives an empty list, which stands for the
  // bundle directory itself.
  return components;
}

// Walks from the destination down `components`, each a real directory (never a symbolic
// link), creating the missing ones with 0777 before the umask when asked.
Result<Fd, UpdateError> open_directory(int root, const Components& components, bool create) {
  // A duplicate, so that the walk can close each level it leaves without closing the caller's
  // root.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (const auto& c : components) {
    // EEXIST says only that something has the name, perhaps a file or a link; the open below
    // decides whether it is a directory.
    if (create && ::mkdirat(current.get(), c.c_str(), 0777) != 0 && errno != EEXIST) {
      return Unexpected{fs_error(fmt::format("{}: {}", c, std::strerror(errno)))};
    }
    // O_NOFOLLOW guards only the last component of a path, so each component is opened by itself,
    // relative to the directory before it. A link left by an earlier entry stops the walk here.
    Fd next(::openat(current.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      if (error == ELOOP || error == ENOTDIR) {
        return Unexpected{
            fs_error(fmt::format("refusing to extract through `{}`: it is not a directory", c))};
      }
      return Unexpected{fs_error(fmt::format("{}: {}", c, std::strerror(error)))};
    }
    current = std::move(next);
  }
  return current;
}

std::optional<std::string> read_link(const fs::path& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // readlink does not report a cut-off target, so a result that fills the whole buffer counts as a
  // failure.
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Resolves a link target the way the kernel would, following the links already on disk, and
// reports whether it stays inside `root`. `directory` is where the link itself lives.
bool resolves_inside(const fs::path& root, Components directory, std::string_view target) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  if (target.empty() || target.front() == '/') return false;
  std::deque<std::string> pending;
  // Puts the parts of a path ahead of what is still pending, so a link's target is walked before
  // the rest of the path the link stood in.
  const auto push_front_path = [&](std::string_view path) {
    std::deque<std::string> parts;
    while (!path.empty()) {
      const auto slash = path.find('/');
      parts.emplace_back(path.substr(0, slash));
      path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  push_front_path(target);
  int links = 0;
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // `directory` has its links resolved already, so ".." is simply its parent, and at the top
      // there is none inside the root. For a link in `bin`, `../lib/x` ends at `lib/x`, while
      // `../../x` fails at the second "..".
      if (directory.empty()) return false;
      directory.pop_back();
      continue;
    }
    directory.push_back(std::move(c));
    const fs::path on_disk = root / join(directory);
    struct stat st;
    // A component that is missing or is no link is kept as it stands. A target that does not exist
    // yet can therefore pass, which is one reason run() resolves the links again at the end.
    if (::lstat(on_disk.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    const auto next = read_link(on_disk);
    // The count ends loops: a link that names itself would refill `pending` forever.
    if (!next || next->empty() || next->front() == '/' || ++links > kMaxLinks) return false;
    // A link's target is relative to the directory that holds the link, so the link's own name is
    // taken off before the target is walked.
    directory.pop_back();
    push_front_path(*next);
  }
  return true;
}

class Extractor {
 public:
  Extractor(fs::path root, Fd root_fd) : root_(std::move(root)), root_fd_(std::move(root_fd)) {}

  Result<void, UpdateError> run(std::span<const std::uint8_t> bytes) {
    Reader reader(archive_read_new());
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) return Unexpected{fs_error("out of memory")};
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // The checks below and our own directory creation come first; libarchive's own refusal to
    // write through links stays on as a second line.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_AUTODIR);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
      return Unexpected{fs_error(archive_message(reader.get(), "cannot read the archive"))};
    }

    std::size_t entries = 0;
    for (;;) {
      struct archive_entry* entry;
      const int r = archive_read_next_header(reader.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) {
        return Unexpected{fs_error(archive_message(reader.get(), "cannot read the archive"))};
      }
      if (entries++ == 0 && archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
        return Unexpected{fs_error("the archive is not gzip-compressed")};
      }
      if (auto done = extract_entry(reader.get(), writer.get(), entry); !done) return done;
    }
    if (entries == 0) return Unexpected{fs_error("the archive holds no entries")};
    // Directory permissions and times are applied here, after their contents.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
      return Unexpected{write_error(writer.get(), "cannot finish extraction")};
    }
    // A link may have been made to leave the tree by links that came after it.
    for (const auto& [directory, name] : links_) {
      Components path = directory;
      path.push_back(name);
      const fs::path on_disk = root_ / join(path);
      struct stat st;
      if (::lstat(on_disk.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
      const auto target = read_link(on_disk);
      if (!target || !resolves_inside(root_, directory, *target)) {
        return Unexpected{link_escapes(join(path))};
      }
    }
    return {};
  }

 private:
  static UpdateError refused(std::string_view path, std::string_view why) {
    return fs_error(fmt::format("refusing archive entry `{}`: {}", path, why));
  }
  static UpdateError link_escapes(std::string_view path) {
    return refused(path, "its link leads outside the bundle");
  }

  Result<void, UpdateError> extract_entry(struct archive* reader, struct archive* writer,
                                          struct archive_entry* entry) {
    const char* raw_path = archive_entry_pathname(entry);
    if (!raw_path) return Unexpected{fs_error("cannot read the path of an archive entry")};
    const std::string path = raw_path;
    auto relative = bundle_relative(path);
    if (!relative) return Unexpected{refused(path, "it leads outside the bundle")};

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    const bool is_directory = !hardlink && type == AE_IFDIR;
    if (relative->empty() && !is_directory) {
      return Unexpected{refused(path, "it is not inside the bundle directory")};
    }
    if (!hardlink && type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK) {
      return Unexpected{refused(path, "only directories, files and links are unpacked")};
    }

    Components parent = *relative;
    if (!parent.empty()) parent.pop_back();
    auto directory = open_directory(root_fd_.get(), parent, /*create=*/true);
    if (!directory) return Unexpected{std::move(directory).error()};

    if (hardlink) {
      auto target = check_hard_link(hardlink);
      if (!target) return Unexpected{refused(path, target.error())};
      archive_entry_set_hardlink(entry, target->c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !resolves_inside(root_, parent, target)) {
        return Unexpected{link_escapes(path)};
      }
      links_.emplace_back(parent, relative->back());
    }

    const fs::path target = relative->empty() ? root_ : root_ / join(*relative);
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, normalized_mode(is_directory, hardlink || type == AE_IFREG,
                                                  archive_entry_perm(entry)));
    // Only regular files keep their recorded time.
    if (hardlink || type != AE_IFREG) archive_entry_unset_mtime(entry);
    archive_entry_unset_atime(entry);
    archive_entry_unset_ctime(entry);
    archive_entry_unset_birthtime(entry);

    // The writer's warnings are failures too: a short write, or modes and times not applied.
    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
      return Unexpected{write_error(writer, "cannot create " + path)};
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      const void* block;
      size_t size;
      la_int64_t offset;
      for (;;) {
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
          return Unexpected{fs_error(archive_message(reader, "cannot read " + path))};
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
          return Unexpected{write_error(writer, "cannot write " + path)};
        }
      }
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) {
      return Unexpected{write_error(writer, "cannot write " + path)};
    }
    return {};
  }

  // A hard link may only repeat a regular file already unpacked inside the tree.
  Result<std::string, std::string> check_hard_link(std::string_view link) {
    // The link name loses its first component just as entry paths do, so both are relative to the
    // same root.
    auto relative = bundle_relative(link);
    if (!relative || relative->empty())
      return Unexpected{std::string("its link leads outside the bundle")};
    Components parent = *relative;
    parent.pop_back();
    // Nothing is created for a check: a missing parent means that the target was not unpacked.
    auto directory = open_directory(root_fd_.get(), parent, /*create=*/false);
    struct stat st;
    if (!directory ||
        ::fstatat(directory->get(), relative->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      return Unexpected{std::string("its link does not name a file of the archive")};
    }
    return (root_ / join(*relative)).string();
  }

  fs::path root_;
  Fd root_fd_;
  // Every symbolic link made: its directory and its name.
  std::vector<std::pair<Components, std::string>> links_;
};

}  // namespace

Result<void, UpdateError> extract_bundle(std::span<const std::uint8_t> archive,
                                         const fs::path& destination) {
  // Links in the destination's own path would trip the refusal to write through links.
  std::error_code ec;
  // Fails when the destination does not exist, so it is not created here.
  fs::path root = fs::canonical(destination, ec);
  if (ec) return Unexpected{fs_error(ec.message())};
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return Unexpected{fs_error(std::strerror(errno))};
  return Extractor(std::move(root), std::move(root_fd)).run(archive);
}

std::optional<std::string> archive_bundle_version(std::span<const std::uint8_t> bytes) {
  Reader reader(archive_read_new());
  if (!reader) return std::nullopt;
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::nullopt;
  }
  const Components marker{std::string(kBundleMarker)};
  // The last entry of that name is the one extraction leaves.
  std::optional<std::string> stated;
  struct archive_entry* entry;
  while (archive_read_next_header(reader.get(), &entry) >= ARCHIVE_WARN) {
    const char* raw = archive_entry_pathname(entry);
    const auto relative = raw ? bundle_relative(raw) : std::nullopt;
    if (!relative || *relative != marker) continue;
    stated.reset();
    if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string text(kMaxMarkerHeaderBytes, '\0');
    const la_ssize_t n = archive_read_data(reader.get(), text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (const auto header = marker_header(text)) stated = marker_value(*header, kBundleVersionKey);
  }
  return stated;
}

}  // namespace halverd::update
