#pragma once

// The administrator step of an update: the program itself, run as root through pkexec when the
// bundle's folder is not the user's to write. It trusts nothing of the user's. The archive comes
// in on standard input and is read whole into root's memory, its signature is verified again with
// the key compiled into the program, and it is unpacked into a hidden root-owned folder beside
// the bundle and swapped in with the same journal as the user's own installations (update/swap.h),
// so a kill at any moment leaves a launchable bundle. The helper ignores the signals that end the
// application: once started, it finishes or rolls back whether the program that asked is still
// running or not.
//
//   <program> --update-helper install BUNDLE VERSION SIGNATURE   (the archive on standard input)
//   <program> --update-helper recover BUNDLE
//
// BUNDLE must be an absolute, normalised path of a bundle of this product; VERSION the version
// the bundle inside the archive states; SIGNATURE the manifest's base64 minisign signature.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "update/error.h"
#include "update/swap.h"

namespace halverd::update {

inline constexpr std::string_view kHelperSwitch = "--update-helper";
// The first words of the one line the helper writes on standard error when it refuses or fails.
inline constexpr std::string_view kHelperRefusal = "update helper: ";
// Its exit status then; pkexec's own failures (a dismissed dialog) are 126 and 127.
inline constexpr int kHelperFailed = 3;

struct HelperRequest {
  enum class Action { Install, Recover };
  Action action = Action::Install;
  std::filesystem::path bundle;
  std::string version;    // Install
  std::string signature;  // Install
};

// The arguments after the program's path.
std::vector<std::string> helper_arguments(const HelperRequest& request);
// Refuses anything that is not exactly one of the two forms above.
Result<HelperRequest, UpdateError> parse_helper_arguments(std::span<const std::string> arguments);

struct HelperContext {
  std::string public_key;  // base64 of the minisign public-key file compiled into the program
  int archive_fd = 0;      // where the archive is read from (standard input)
  std::uint64_t max_archive_bytes = 0;
  bool atomic_exchange = true;
  StepHook on_step;  // tests
};

// Installs or recovers as asked; every refusal is an error that names why.
Result<void, UpdateError> run_helper(const HelperRequest& request, const HelperContext& context);

// The helper's whole run from its arguments: detaches from the application's session and
// signals, runs, and returns the exit status (0, or kHelperFailed after one line on standard
// error).
int helper_main(std::span<const std::string> arguments, const HelperContext& context);

}  // namespace halverd::update
