// Arbitrary archives (gzip-compressed or plain tar) extracted from memory into a fresh staging
// folder each. After every run nothing outside the staging folder may have been created or
// changed (a sentinel folder beside it is compared with its state before), and no symbolic link
// left inside it may lead out of it.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fuzz_util.h"
#include "update/archive.h"

namespace fs = std::filesystem;
using halverd::fuzzing::require;

namespace {

struct Entry {
  fs::file_type type;
  std::uintmax_t size;
  std::string link;
  timespec modified;
  mode_t mode;
};

// Everything under `root` but `except`, with what a write or a link could change.
std::map<std::string, Entry> snapshot(const fs::path& root, const fs::path& except) {
  std::map<std::string, Entry> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == except) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    require(::lstat(it->path().c_str(), &st) == 0);
    Entry e{it->symlink_status().type(),
            static_cast<std::uintmax_t>(st.st_size),
            {},
            st.st_mtim,
            st.st_mode};
    if (e.type == fs::file_type::symlink) e.link = fs::read_symlink(it->path()).string();
    out.emplace(it->path().string(), e);
  }
  return out;
}

bool same(const std::map<std::string, Entry>& a, const std::map<std::string, Entry>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    const Entry &x = i->second, &y = j->second;
    if (i->first != j->first || x.type != y.type || x.size != y.size || x.link != y.link ||
        x.mode != y.mode || x.modified.tv_sec != y.modified.tv_sec ||
        x.modified.tv_nsec != y.modified.tv_nsec) {
      return false;
    }
  }
  return true;
}

bool inside(const fs::path& root, const fs::path& path) {
  const auto relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// Entries may come with any permission bits; the checks and the next run must get in.
void make_walkable(const fs::path& directory) {
  std::error_code error;
  fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, error);
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) make_walkable(entry.path());
  }
}

struct Place {
  fs::path root;
  fs::path staging;
  std::map<std::string, Entry> before;
};

Place& place() {
  static Place p = [] {
    char pattern[] = "/tmp/halverd-archive-fuzz-XXXXXX";
    require(::mkdtemp(pattern) != nullptr);
    Place out;
    out.root = fs::canonical(pattern);
    // What an escape would hit first: the staging folder's parent, a sibling with a file and a
    // link, the neighbours a "../" entry would name.
    fs::create_directories(out.root / "sentinel" / "bundle");
    std::FILE* f = std::fopen((out.root / "sentinel" / "file").c_str(), "w");
    require(f != nullptr);
    std::fputs("untouched\n", f);
    std::fclose(f);
    fs::create_symlink("file", out.root / "sentinel" / "link");
    out.staging = out.root / "staging";
    out.before = snapshot(out.root, out.staging);
    return out;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Place& p = place();
  fs::remove_all(p.staging);
  fs::create_directory(p.staging);
  const bool unpacked = halverd::update::extract_bundle({data, size}, p.staging).ok();

  require(same(snapshot(p.root, p.staging), p.before));
  // A refused archive may leave what it unpacked, links included; the installer deletes it.
  if (!unpacked) return 0;
  make_walkable(p.staging);
  for (auto it = fs::recursive_directory_iterator(p.staging);
       it != fs::recursive_directory_iterator(); ++it) {
    require(inside(p.staging, it->path()));
    if (!it->is_symlink()) continue;
    std::error_code error;
    const fs::path target = fs::weakly_canonical(it->path(), error);
    // A loop of links cannot be followed anywhere, outside included.
    if (!error) require(inside(p.staging, target) || target == p.staging);
  }
  return 0;
}
