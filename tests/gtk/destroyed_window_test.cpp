// The GTK backend's answers for a window that is gone: those of every backend
// (testing/destroyed_window.h; the headless backend runs the same table), on an X server of the
// test's own.

#include "testing/destroyed_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/gtk/gtk.factory.h"

extern char** environ;

namespace halverd::platform::gtk {
namespace {

// Xvfb on a display number it picks, for as long as the object lives.
class OwnDisplay {
 public:
  OwnDisplay() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const std::string fd = std::to_string(ready[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x800x24", "-nolisten",  "tcp",      nullptr};
    const bool started =
        ::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
    ::close(ready[1]);
    // The server writes its display number once it accepts clients; the pipe ends if it dies.
    std::string number;
    char c;
    while (started && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (!started) pid_ = 0;
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ok_ = true;
  }
  ~OwnDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = 0;
  bool ok_ = false;
};

TEST(GtkBackend, ADestroyedWindowAnswersAsEveryBackendDoes) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  auto toolkit = make_gtk_toolkit({});
  ASSERT_TRUE(toolkit) << "GTK could not open the display";
  testing::expect_destroyed_window_answers(*toolkit);
}

}  // namespace
}  // namespace halverd::platform::gtk
