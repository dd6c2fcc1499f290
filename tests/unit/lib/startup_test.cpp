// Every way start-up can end the process, each run in a child process (a death test) with its
// text on standard error and its exit status.

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <thread>

#include "lib/run.h"
#include "platform/headless/headless.h"
#include "shell/guarded.h"
#include "testing/app_fixture.h"

namespace halverd::lib {
namespace {

using testing::EventLog;
using testing::RecordingPlugin;

// Stands in for the desktop toolkit, so start-up can run without a display.
Result<std::unique_ptr<platform::Toolkit>> headless() {
  return std::unique_ptr<platform::Toolkit>(new platform::headless::HeadlessToolkit());
}

// The context factory captures its own copy of the window list, so the returned options stay valid
// after the argument is gone. Tests change single fields of the result to make one step of
// start-up fail.
RunOptions options(std::vector<shell::WindowSettings> windows = {
                       testing::window_settings("main")}) {
  return RunOptions{
      .make_toolkit = &headless,
      .make_context = [windows]() -> Result<shell::AppContext> {
        return testing::test_context(windows);
      },
  };
}

// A plugin that closes the window `main` as soon as the application is ready.
std::unique_ptr<shell::Plugin> closer() {
  auto plugin = std::make_unique<RecordingPlugin>("closer", std::make_shared<EventLog>());
  // Waiting for Ready matters: the window has to exist before it can be looked up by its label and
  // asked to close.
  plugin->on_run_event = [](shell::App& app, const shell::RunEvent& e) {
    if (std::holds_alternative<shell::run_event::Ready>(e))
      app.window("main")->native()->request_close();
  };
  return plugin;
}

// Runs start-up with a private home, so that the log plugin writes there.
[[noreturn]] void run_isolated(const RunOptions& run) {
  char home[] = "/tmp/halverd-startup-XXXXXX";
  if (!mkdtemp(home)) std::abort();
  setenv("HOME", home, 1);
  // An inherited XDG_STATE_HOME would take the place of the default below HOME and lead the log
  // out of the private folder.
  unsetenv("XDG_STATE_HOME");
  run_with(run);
}

class StartupDeathTest : public ::testing::Test {
 protected:
  // In this style the child starts the test program afresh and runs the test up to its death
  // statement, instead of continuing from a bare fork. Code before EXPECT_EXIT therefore runs in
  // parent and child, while the statement inside it runs in the child alone.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupDeathTest, ClosingTheOnlyWindowEndsWithStatusZero) {
  auto run = options();
  run.customize = [](shell::Builder& b) { b.plugin(closer()); };
  EXPECT_EXIT(run_isolated(run), ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupDeathTest, EntropySourceUnavailable) {
  // The filter loads the system call number and compares it with getrandom. On a match it falls
  // through to the return of ENOSYS; otherwise it skips one instruction and allows the call. A
  // filter cannot be taken off again, so it is installed inside the death statement, where it
  // affects just the child.
  auto deny_getrandom = [] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The kernel accepts a filter from an unprivileged process only once this flag is set.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
  };
  EXPECT_EXIT((deny_getrandom(), run_isolated(options())), ::testing::ExitedWithCode(101),
              "^failed to read the operating system's entropy source: Function not implemented\n$");
}

TEST_F(StartupDeathTest, ContextThreadCannotBeCreated) {
  // Leave too little address space for an 8 MiB stack.
  auto limit_address_space = [] {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = 0;
    // Reads word by word until the VmSize label; the next word is the address space in use, in
    // KiB.
    while (status >> key) {
      if (key == "VmSize:") {
        status >> kib;
        break;
      }
    }
    // The limit is the present size plus 2 MiB. With a VmSize of 100000 KiB it becomes 102048 KiB,
    // or 104497152 bytes: room for small allocations, but not for mapping an 8 MiB stack, so
    // thread creation fails with EAGAIN.
    rlimit limit{static_cast<rlim_t>(kib + 2048) * 1024, static_cast<rlim_t>(kib + 2048) * 1024};
    setrlimit(RLIMIT_AS, &limit);
  };
  EXPECT_EXIT((limit_address_space(), run_isolated(options())), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$");
}

TEST_F(StartupDeathTest, ContextCreationFails) {
  auto run = options();
  run.make_context = []() -> Result<shell::AppContext> { return fail("no dashboard URL"); };
  // Unlike the other failure patterns here, this one has no leading anchor, so text may come
  // before the message. The patterns with both anchors require it to be the whole of standard
  // error.
  EXPECT_EXIT(run_isolated(run), ::testing::ExitedWithCode(101), "panicked during creation\n$");
}

TEST_F(StartupDeathTest, PluginInitialisationFails) {
  auto run = options();
  // The failing plugin is named "log", and that name must reappear in the message, which is how a
  // user learns which plugin stopped the start.
  run.customize = [](shell::Builder& b) {
    auto log = std::make_unique<RecordingPlugin>("log", std::make_shared<EventLog>());
    log->on_initialize = [](shell::App&) -> Result<void> {
      return fail("Not a directory (os error 20)");
    };
    b.plugin(std::move(log));
  };
  EXPECT_EXIT(run_isolated(run), ::testing::ExitedWithCode(101),
              "^error while running Halverd: PluginInitialization: failed to initialize plugin "
              "`log`: Not a directory \\(os error 20\\)\n$");
}

TEST_F(StartupDeathTest, ToolkitCannotBeCreated) {
  auto run = options();
  run.make_toolkit = []() -> Result<std::unique_ptr<platform::Toolkit>> {
    return fail("cannot open display");
  };
  EXPECT_EXIT(run_isolated(run), ::testing::ExitedWithCode(101),
              "^error while running Halverd: Runtime: cannot open display\n$");
}

TEST_F(StartupDeathTest, ConfiguredWindowCannotBeCreated) {
  // The space in the label is outside the permitted characters, so creating the window fails after
  // the context and toolkit were made successfully.
  EXPECT_EXIT(run_isolated(options({testing::window_settings("bad label")})),
              ::testing::ExitedWithCode(101),
              "^Failed to setup app: Window labels must only include alphanumeric characters, "
              "`-`, `/`, `:` and `_`.\n$");
}

TEST_F(StartupDeathTest, SetupHookFails) {
  auto run = options();
  run.customize = [](shell::Builder& b) {
    b.setup([](shell::App&) -> Result<void> { return fail("boom"); });
  };
  EXPECT_EXIT(run_isolated(run), ::testing::ExitedWithCode(101),
              "^Failed to setup app: error encountered during setup hook: boom\n$");
}

TEST_F(StartupDeathTest, APoisonedRegistryEndsTheProcessOnItsNextUse) {
  auto poison_then_use = [] {
    // The first argument is the text written when a poisoned value is used; the second is the
    // guarded value.
    shell::Guarded<int> registry("poisoned plugin store", 0);
    std::thread worker([&] {
      // The exception passes out of with() and must be caught here, since one that leaves a
      // thread's function would terminate the process before the second use is reached.
      try {
        registry.with([](int&) -> int { throw std::runtime_error("plugin failed"); });
      } catch (const std::exception&) {
      }
    });
    // Joining first makes sure the failure has happened before the value is used again on this
    // thread.
    worker.join();
    registry.with([](int& v) { return v; });
  };
  EXPECT_EXIT(poison_then_use(), ::testing::ExitedWithCode(101), "^poisoned plugin store\n$");
}

}  // namespace
}  // namespace halverd::lib
