/*
 * Copies the environment variables from environ and the arguments from /proc/self/cmdline into one
 * snapshot by value.
 */
#include "shell/state.h"

#include <fstream>

extern char** environ;

namespace halverd::shell {

EnvironmentSnapshot EnvironmentSnapshot::take() {
  EnvironmentSnapshot snapshot;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    // Splits at the first '=' only, since a value may hold more: "A=b=c" gives "A" and "b=c".
    auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    snapshot.variables.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  // The arguments as the kernel recorded them, NUL-separated.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(cmdline, argument, '\0')) snapshot.arguments.push_back(argument);
  return snapshot;
}

}  // namespace halverd::shell
