// The updater's verification and extraction as a command, so that bench/update_package.sh can time
// them against `minisign -V` and `tar xzf` on the same file, process start included:
//
//   update_package_tool verify ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE
//   update_package_tool extract ARCHIVE DIRECTORY
//

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "update/archive.h"
#include "update/minisign.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The archive as bytes in memory, the way the download hands it over; mapped rather than read so
// that the copy into a buffer, which the download has already paid for, is not timed here.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      std::perror(path);
      std::exit(2);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data_ == MAP_FAILED) {
        std::perror(path);
        std::exit(2);
      }
      ::madvise(data_, size_, MADV_SEQUENTIAL);
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};


}  // namespace

int main(int argc, char** argv) {
  using namespace halverd::update;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "verify" && argc == 5) {
    const MappedFile archive(argv[2]);
    auto verified =
        verify_signature(archive.bytes(), halverd::update::encode_base64(read_file(argv[3])), halverd::update::encode_base64(read_file(argv[4])));
    if (!verified) std::fprintf(stderr, "%s\n", verified.error().message().c_str());
    return verified ? 0 : 1;
  }
  if (command == "extract" && argc == 4) {
    const MappedFile archive(argv[2]);
    auto extracted = extract_bundle(archive.bytes(), argv[3]);
    if (!extracted) std::fprintf(stderr, "%s\n", extracted.error().message().c_str());
    return extracted ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: update_package_tool verify ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE\n"
               "       update_package_tool extract ARCHIVE DIRECTORY\n");
  return 2;
}
