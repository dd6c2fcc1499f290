/*
 * Reports a last message on standard error and ends the process.
 */
#include "shell/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace halverd::shell {

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::string line(message);
  line += '\n';
  const char* data = line.data();
  std::size_t left = line.size();
  // write() may take only part of the line; the rest goes out next round.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  std::_Exit(101);
}

}  // namespace halverd::shell
