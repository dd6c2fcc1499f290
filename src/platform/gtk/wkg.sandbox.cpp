/*
 * Starts bwrap once as a trial, running "true" inside the sandbox, and turns the outcome into
 * nothing or a reason. The reason comes from the failed spawn, else from the last line of bwrap's
 * stderr, else from its wait status.
 */
#include "platform/gtk/wkg.sandbox.h"

#include <glib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/gtk/gobject_ptr.h"

namespace halverd::platform::gtk {

namespace {

// bwrap's last line says what failed; the lines before it are context.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // "context\nreason\n" is trimmed first and then gives "reason"; text without a line break is
  // kept whole.
  const auto start = text.find_last_of('\n');
  if (start != std::string_view::npos) text.remove_prefix(start + 1);
  return std::string(text);
}

}  // namespace

// Blocks the calling thread until bwrap has ended.
std::optional<std::string> sandbox_failure(const std::vector<std::string>& folders,
                                           const std::string& bwrap) {
  // The namespaces WebKit unshares for a web process, and the mounts every one of its launches
  // makes; bwrap adds the user namespace itself when the caller is not privileged.
  std::vector<std::string> args = {bwrap,
                                   "--unshare-uts",
                                   "--unshare-pid",
                                   "--unshare-ipc",
                                   "--unshare-net",
                                   "--die-with-parent",
                                   "--ro-bind",
                                   "/",
                                   "/",
                                   "--dev",
                                   "/dev",
                                   "--proc",
                                   "/proc",
                                   "--tmpfs",
                                   "/tmp"};
  for (const std::string& folder : folders) {
    std::error_code error;
    // The overload with an error code does not throw; a folder that cannot be examined is left out
    // like a missing one.
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) continue;
    // bwrap applies mounts in argument order. These come after the read-only root and the tmpfs,
    // so a folder under /tmp stays visible and writable.
    args.insert(args.end(), {"--bind", folder, folder});
  }
  args.insert(args.end(), {"--", "true"});
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers borrow from args, which must not change until the spawn is over.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  char* err = nullptr;
  int status = 0;
  GError* raw = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                    nullptr, nullptr, nullptr, &err, &status, &raw);
  GCharsPtr stderr_text(err);
  GErrorPtr spawn_error(raw);
  if (!ran) return std::string(spawn_error->message);
  // Success needs a normal exit with status 0; a nonzero exit or a signal goes on to the reason
  // below.
  if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  std::string reason = last_line(stderr_text.get() ? stderr_text.get() : "");
  if (reason.empty()) {
    // The status is the raw wait status, not the exit code: on Linux, 256 reads as "bwrap ended
    // with status 1".
    reason = WIFEXITED(status) ? "bwrap ended with status " + std::to_string(WEXITSTATUS(status))
                               : "bwrap ended by signal " + std::to_string(WTERMSIG(status));
  }
  return reason;
}

}  // namespace halverd::platform::gtk
