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
#include <span>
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

[[noreturn]] void exit_on(const char* path) {
  std::perror(path);
  std::exit(2);
}

// Calls `piece` with the file's bytes in the chunk size a download delivers them in.
template <typename Piece>
void read_in_pieces(const char* path, Piece&& piece) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) exit_on(path);
  std::vector<std::uint8_t> chunk(64 << 10);
  ssize_t n;
  while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) {
    piece(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
  }
  if (n < 0) exit_on(path);
  ::close(fd);
}

// The archive in memory the way the download leaves it: appended chunk by chunk to a buffer
// reserved for its length and marked for huge pages. The copies are timed too, although the
// download has paid for them by the time the updater extracts.
std::vector<std::uint8_t> read_archive(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) exit_on(path);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  halverd::update::advise_huge_pages(bytes);
  read_in_pieces(path, [&](auto piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
  return bytes;
}

// Verification as the download does it: each chunk is hashed as it arrives. The legacy form
// signs the whole archive, so for it the archive is read into memory first, copies timed.
halverd::Result<void, halverd::update::UpdateError> verify(const char* archive,
                                                           halverd::update::SignatureVerifier& v) {
  if (v.signs_whole_data()) {
    const auto bytes = read_archive(archive);
    v.update(bytes);
    return v.finish(bytes);
  }
  read_in_pieces(archive, [&](auto piece) { v.update(piece); });
  return v.finish();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halverd::update;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "verify" && argc == 5) {
    SignatureVerifier verifier(encode_base64(read_file(argv[3])),
                               encode_base64(read_file(argv[4])));
    auto verified = verify(argv[2], verifier);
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
