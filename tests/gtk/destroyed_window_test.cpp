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
#include <vector>

#include "platform/gtk/gtk.factory.h"

extern char** environ;

namespace halverd::platform::gtk {
namespace {

// Starts a server that prints a line (its display number, its address) once it accepts
// clients, on the descriptor named by the option; the pipe ends if it dies first.
std::string start_and_read(pid_t& pid, std::vector<std::string> args, const char* option) {
  int ready[2];
  if (::pipe(ready) != 0) return {};
  args.push_back(option + std::to_string(ready[1]));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = 0;
  ::close(ready[1]);
  std::string line;
  char c;
  while (pid > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(ready[0]);
  return line;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Xvfb on a display number it picks, and a session bus of its own (the engine's sandbox
// connects to one; without it libdbus launches one that outlives the test), for as long as the
// object lives.
class OwnDisplay {
 public:
  OwnDisplay() {
    const std::string number = start_and_read(
        xvfb_, {"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-displayfd"}, "");
    const std::string bus =
        start_and_read(bus_, {"dbus-daemon", "--session", "--nofork"}, "--print-address=");
    if (number.empty() || bus.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ok_ = true;
  }
  ~OwnDisplay() {
    stop(bus_);
    stop(xvfb_);
  }
  bool ok() const { return ok_; }

 private:
  pid_t xvfb_ = 0;
  pid_t bus_ = 0;
  bool ok_ = false;
};

TEST(GtkBackend, ADestroyedWindowAnswersAsEveryBackendDoes) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb or the session bus did not start";
  auto toolkit = make_gtk_toolkit({});
  ASSERT_TRUE(toolkit) << "GTK could not open the display";
  testing::expect_destroyed_window_answers(*toolkit);
}

}  // namespace
}  // namespace halverd::platform::gtk
