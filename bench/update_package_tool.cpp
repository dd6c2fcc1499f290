// The updater's verification and extraction as a command, so that bench/update_package.sh can time
// them against `minisign -V` and `tar xzf` on the same file, process start included:
//
//   update_package_tool verify ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE
//   update_package_tool extract ARCHIVE DIRECTORY
//

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "update/archive.h"
#include "update/archive_memory.h"
#include "update/minisign.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The archive in memory the way the download leaves it: appended chunk by chunk to a buffer
// reserved for its length and marked for huge pages. The copies are timed too, although the
// download has paid for them by the time the updater verifies.
std::vector<std::uint8_t> read_archive(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(path);
    std::exit(2);
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  halverd::update::advise_huge_pages(bytes);
  std::vector<std::uint8_t> chunk(64 << 10);
  ssize_t n;
  while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  if (n < 0) {
    std::perror(path);
    std::exit(2);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halverd::update;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "verify" && argc == 5) {
    const auto archive = read_archive(argv[2]);
    auto verified = verify_signature(archive, encode_base64(read_file(argv[3])),
                                     encode_base64(read_file(argv[4])));
    if (!verified) std::fprintf(stderr, "%s\n", verified.error().message().c_str());
    return verified ? 0 : 1;
  }
  if (command == "extract" && argc == 4) {
    const auto archive = read_archive(argv[2]);
    auto extracted = extract_bundle(archive, argv[3]);
    if (!extracted) std::fprintf(stderr, "%s\n", extracted.error().message().c_str());
    return extracted ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: update_package_tool verify ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE\n"
               "       update_package_tool extract ARCHIVE DIRECTORY\n");
  return 2;
}
