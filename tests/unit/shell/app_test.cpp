/*
 * Runs an App on the headless toolkit and checks what its run loop does from start to exit. A test
 * builds the app with testing::build_headless, queues tasks on the toolkit or hooks a plugin's run
 * events, and then calls run, which blocks until a task exits the loop or the last window closes.
 * Expectations on order are read afterwards from a shared EventLog that plugins and resources
 * write to. Tasks and hooks capture locals by reference, so those locals have to outlive the call
 * to run.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/app_fixture.h"

namespace halverd::shell {
namespace {

using testing::EventLog;
using testing::RecordingPlugin;

// Registers two logging plugins and keeps raw pointers to them so that a test can set hooks after
// the build. The pointers stay null until the installer runs, and from then on the plugins are
// owned elsewhere.
struct Recorder {
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  RecordingPlugin* first = nullptr;
  RecordingPlugin* second = nullptr;

  // The returned callback captures this, so the Recorder must still exist when the build calls it.
  // The plugins go in as first, then second, and more runs last, so a test can add its own setup
  // on top.
  std::function<void(Builder&)> install(std::function<void(Builder&)> more = {}) {
    return [this, more](Builder& b) {
      auto a = std::make_unique<RecordingPlugin>("first", log);
      auto c = std::make_unique<RecordingPlugin>("second", log);
      first = a.get();
      second = c.get();
      b.plugin(std::move(a));
      b.plugin(std::move(c));
      if (more) more(b);
    };
  }
};

// Writes to the log from its destructor, so the entry marks the moment the last reference to it
// was dropped. Its shared hold on the log keeps the log alive until then.
class Noted : public Resource {
 public:
  Noted(std::shared_ptr<EventLog> log, std::string name)
      : log_(std::move(log)), name_(std::move(name)) {}
  ~Noted() override { log_->add("released:" + name_); }
  std::string_view name() const override { return "noted"; }

 private:
  std::shared_ptr<EventLog> log_;
  std::string name_;
};

// Ready comes twice here, once raised by hand and once from the loop itself, so each plugin logs
// two entries while the setup counter stays at one.
TEST(App, SetupRunsOnceAfterTheWindowsAlthoughReadyReachesEveryHook) {
  Recorder rec;
  int setups = 0;
  auto h = testing::build_headless(
      testing::test_context({testing::window_settings("main")}), rec.install([&](Builder& b) {
        b.setup([&](App& app) -> Result<void> {
          ++setups;
          rec.log->add(app.window("main") ? "setup:window-exists" : "setup:no-window");
          return {};
        });
      }));
  ASSERT_TRUE(h.app);
  h.toolkit->raise(platform::Ready{});
  h.toolkit->post([&] { h.app->window("main")->native()->request_close(); });
  EXPECT_EQ(h.app->run(), 0);
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(rec.log->count("setup:window-exists"), 1u);
  EXPECT_EQ(rec.log->count("first:Ready"), 2u);
  EXPECT_EQ(rec.log->count("second:Ready"), 2u);
  // Hooks run in registry order.
  auto entries = rec.log->entries();
  auto first_ready = std::find(entries.begin(), entries.end(), "first:Ready");
  ASSERT_NE(first_ready, entries.end());
  EXPECT_EQ(*(first_ready + 1), "second:Ready");
}

TEST(App, ClosingTheLastWindowExitsWithZeroAfterTheExitEventReleasedTheResources) {
  Recorder rec;
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}),
                                   rec.install());
  ASSERT_TRUE(h.app);
  // The hook can be set only after the build, because rec.first is filled in while the plugins are
  // registered.
  rec.first->on_run_event = [&](App& app, const RunEvent& e) {
    if (std::holds_alternative<run_event::Ready>(e)) {
      app.resources().add(std::make_shared<Noted>(rec.log, "app"));
      app.webview("main")->resources().add(std::make_shared<Noted>(rec.log, "webview"));
      app.window("main")->native()->request_close();
    }
  };
  EXPECT_EQ(h.app->run(), 0);
  auto entries = rec.log->entries();
  // Gives the index of the first match, or entries.size() when the string was never logged, which
  // is why the event counts are asserted before positions are compared.
  auto at = [&](const std::string& s) {
    return std::find(entries.begin(), entries.end(), s) - entries.begin();
  };
  ASSERT_EQ(rec.log->count("first:Window(main):CloseRequested"), 1u);
  ASSERT_EQ(rec.log->count("first:Window(main):Destroyed"), 1u);
  ASSERT_EQ(rec.log->count("first:ExitRequested"), 1u);
  ASSERT_EQ(rec.log->count("first:Exit"), 1u);
  // The webview's table goes with its window; the application's at exit, after the event.
  EXPECT_LT(at("released:webview"), at("first:Window(main):Destroyed"));
  EXPECT_LT(at("first:ExitRequested"), at("first:Exit"));
  // The second plugin's hook is the later of the two, so comparing with it shows that both saw
  // Exit before the release.
  EXPECT_LT(at("second:Exit"), at("released:app"));
  EXPECT_EQ(h.app->windows().size(), 0u);
  EXPECT_EQ(h.app->webviews().size(), 0u);
}

TEST(App, AVetoedCloseKeepsTheWindowButStillDeliversTheRequest) {
  Recorder rec;
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}),
                                   rec.install());
  ASSERT_TRUE(h.app);
  // Returning true keeps the window open. The plugins still see CloseRequested, as the count at
  // the end shows.
  h.app->set_close_request_hook([](App&, const Window& w) { return w.label() == "main"; });
  rec.first->on_run_event = [&](App& app, const RunEvent& e) {
    if (std::holds_alternative<run_event::Ready>(e)) app.window("main")->native()->request_close();
    if (testing::describe(e) == "Window(main):CloseRequested") {
      // Looking from a later task lets the handling of the close request finish first. Exit code 7
      // tells this ending apart from the 0 of a normal close.
      app.post([&] {
        EXPECT_TRUE(app.window("main"));
        app.toolkit().exit(7);
      });
    }
  };
  EXPECT_EQ(h.app->run(), 7);
  EXPECT_EQ(rec.log->count("first:Window(main):CloseRequested"), 1u);
  EXPECT_EQ(rec.log->count("first:Window(main):Destroyed"), 0u);
}

TEST(App, AVetoedExitRequestKeepsTheLoopRunning) {
  Recorder rec;
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}),
                                   rec.install());
  ASSERT_TRUE(h.app);
  rec.first->on_run_event = [&](App& app, const RunEvent& e) {
    if (std::holds_alternative<run_event::Ready>(e)) app.window("main")->native()->request_close();
    if (auto* r = std::get_if<run_event::ExitRequested>(&e)) {
      r->prevent_exit();
      // Had the request not been vetoed, the loop would have ended before this task.
      app.post([&] { app.toolkit().exit(3); });
    }
  };
  // Code 3 can come only from the posted task, and the single ExitRequested shows that
  // toolkit().exit does not ask again.
  EXPECT_EQ(h.app->run(), 3);
  EXPECT_EQ(rec.log->count("first:ExitRequested"), 1u);
}

TEST(App, QuitEndsWithoutAnExitRequestAndTheExitEventStillRuns) {
  Recorder rec;
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}),
                                   rec.install());
  ASSERT_TRUE(h.app);
  h.toolkit->post([&] {
    const auto& first_menu = h.toolkit->application_menu().front();
    h.toolkit->activate_menu_item(first_menu.children.back());  // "Quit Halverd"
  });
  EXPECT_EQ(h.app->run(), 0);
  // The window is still open when Quit is chosen, so no closing window has caused an
  // ExitRequested, yet Exit is delivered.
  EXPECT_EQ(rec.log->count("first:ExitRequested"), 0u);
  EXPECT_EQ(rec.log->count("first:Exit"), 1u);
}

TEST(App, CreationRefusesBadAndDuplicateLabels) {
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}));
  ASSERT_TRUE(h.app);
  h.toolkit->post([&] {
    auto bad = h.app->create_webview_window(testing::window_settings("bad label"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message,
              "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
    auto again = h.app->create_webview_window(testing::window_settings("main"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "a window with label `main` already exists");
    auto other = h.app->create_webview_window(testing::window_settings("a-b/c:d_9", "index.html"));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ((*other)->origin(), "cairn://localhost");
    EXPECT_EQ(h.webview("a-b/c:d_9")->attributes().url, "cairn://localhost/index.html");
    h.app->toolkit().exit(0);
  });
  EXPECT_EQ(h.app->run(), 0);
}

TEST(App, MainWindowGetsItsAttributes) {
  auto settings = testing::window_settings("main");
  settings.width = 1320;
  settings.height = 860;
  settings.min_width = 960;
  settings.min_height = 640;
  settings.center = true;
  settings.title = "Halverd";
  settings.title_bar_style = TitleBarStyle::Overlay;
  settings.hidden_title = true;
  auto h = testing::build_headless(testing::test_context({settings}));
  ASSERT_TRUE(h.app);
  h.toolkit->post([&] {
    auto* window = h.window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->inner_size(), (platform::PhysicalSize{1320, 860}));
    EXPECT_EQ(window->attributes().min_inner_size, (platform::LogicalSize{960, 640}));
    EXPECT_FALSE(window->attributes().max_inner_size.has_value());
    EXPECT_EQ(window->attributes().title_bar_style, platform::TitleBarStyle::Overlay);
    EXPECT_TRUE(window->attributes().hidden_title);
    // Centred in the work area.
    EXPECT_EQ(*window->outer_position(), (platform::PhysicalPosition{300, 126}));
    EXPECT_EQ(h.app->webview("main")->origin(), "https://127.0.0.1:47443");
    ASSERT_TRUE(window->set_inner_size({100, 100}).ok());
    // 100 by 100 is below the minimum, so the size stops at 960 by 640. The logical minimum equals
    // the physical result, which means a scale factor of 1 here.
    EXPECT_EQ(window->inner_size(), (platform::PhysicalSize{960, 640}));
    h.app->toolkit().exit(0);
  });
  EXPECT_EQ(h.app->run(), 0);
}

class Refusing : public Plugin {
 public:
  explicit Refusing(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  std::string_view name() const override { return "refusing"; }
  bool on_navigation(const Webview&, const support::Url& url, platform::NavigationCause) override {
    // False refuses the navigation. The comparison is on the host alone, so scheme, port and path
    // play no part.
    return url.host() != "blocked.example";
  }
  void on_page_load(const Webview& w, platform::PageLoad state, const std::string& url) override {
    // Indexed by the numeric value of PageLoad, so the order here must follow the enumerators:
    // value 1 gives ":committed:".
    static constexpr const char* kStates[] = {":started:", ":committed:", ":finished:"};
    log_->add(w.label() + kStates[static_cast<int>(state)] + url);
  }

 private:
  std::shared_ptr<EventLog> log_;
};

TEST(App, NavigationNeedsAParsableUrlAndEveryPluginsConsent) {
  auto log = std::make_shared<EventLog>();
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}),
                                   [&](Builder& b) { b.plugin(std::make_unique<Refusing>(log)); });
  ASSERT_TRUE(h.app);
  // The first page loads in a later turn of the loop; navigate after it.
  h.toolkit->post([&] {
    h.toolkit->post([&] {
      auto* webview = h.webview("main");
      // The IPv6 host lacks its closing bracket, so the text does not parse; the next address
      // parses but is vetoed by the plugin. Neither leaves an entry in the log.
      EXPECT_FALSE(webview->navigate("http://[::1"));
      EXPECT_FALSE(webview->navigate("https://blocked.example/"));
      EXPECT_TRUE(webview->navigate("https://127.0.0.3:47443/login"));
      h.app->toolkit().exit(0);
    });
  });
  EXPECT_EQ(h.app->run(), 0);
  EXPECT_EQ(log->entries(), (std::vector<std::string>{
                                "main:started:https://127.0.0.1:47443/",
                                "main:committed:https://127.0.0.1:47443/",
                                "main:finished:https://127.0.0.1:47443/",
                                "main:started:https://127.0.0.3:47443/login",
                                "main:committed:https://127.0.0.3:47443/login",
                                "main:finished:https://127.0.0.3:47443/login",
                            }));
}

TEST(App, NavigationStaysOnWhatTheWebviewCanShow) {
  // A user's click included: what the engine cannot show would replace the page with an error.
  const std::pair<const char*, bool> cases[] = {
      {"https://127.0.0.2:47443/x", true},
      {"http://example.com/", true},
      {"cairn://localhost/index.html", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"data:text/html,<p>frame</p>", true},
      {"blob:https://127.0.0.1:47443/0f1e2d3c", true},
      {"mailto:ana@example.com", false},
      {"tel:+4930123456", false},
      {"file:///etc/passwd", false},
      {"about:gpu", false},
      {"view-source:https://127.0.0.1:47443/", false},
      {"ipc://localhost/plugin%3Aapp%7Cversion", false},
      {"webkit://gpu", false},
      {"ftp://example.com/file", false},
  };
  // The test installs no plugin with a say, so the verdicts come from the shell's own rule. The
  // scheme alone does not settle it: about:blank and about:srcdoc pass while about:gpu fails.
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}));
  ASSERT_TRUE(h.app);
  h.toolkit->post([&] {
    h.toolkit->post([&] {
      auto* webview = h.webview("main");
      for (const auto& [url, shown] : cases) {
        EXPECT_EQ(webview->navigate(url, platform::NavigationCause::User), shown) << url;
      }
      h.app->toolkit().exit(0);
    });
  });
  EXPECT_EQ(h.app->run(), 0);
}

TEST(App, DroppedFilesJoinTheFileAccessScopes) {
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}));
  ASSERT_TRUE(h.app);
  h.toolkit->post([&] {
    h.toolkit->raise(platform::WindowEvent{
        h.app->window("main")->id(),
        platform::DragDrop{
            platform::DragDrop::Phase::Drop, {"/tmp/a.txt", "/tmp/b c.txt"}, {5, 6}}});
    // Exiting from a later task lets the drop be handled before the loop ends.
    h.toolkit->post([&] { h.app->toolkit().exit(0); });
  });
  EXPECT_EQ(h.app->run(), 0);
  auto scopes = h.app->state().get<FileAccessScopes>();
  ASSERT_TRUE(scopes);
  EXPECT_EQ(scopes->allowed(), (std::vector<std::filesystem::path>{"/tmp/a.txt", "/tmp/b c.txt"}));
}

TEST(App, WorkersGetResultsFromTheMainThreadUntilTheLoopEnds) {
  auto h = testing::build_headless(testing::test_context({testing::window_settings("main")}));
  ASSERT_TRUE(h.app);
  std::optional<std::string> title;
  // Declared outside the task so that it can be joined after run; destroying a joinable
  // std::thread would terminate the process.
  std::thread worker;
  h.toolkit->post([&] {
    worker = std::thread([&] {
      title = h.app->run_on_main([&] { return h.app->window("main")->native()->title(); })
                  .value_or("none");
      // Posted only once the title is in hand, so this exit cannot end the loop while the worker
      // still waits for its result.
      h.app->post([&] { h.app->toolkit().exit(0); });
    });
  });
  EXPECT_EQ(h.app->run(), 0);
  // Joining comes before title is read, since the worker writes it without a lock.
  worker.join();
  EXPECT_EQ(title, "Cairn");
  // With the loop over, no task can run on it any more, so the call returns an empty optional
  // instead of waiting.
  std::thread late([&] { EXPECT_FALSE(h.app->run_on_main([] { return 1; }).has_value()); });
  late.join();
}

}  // namespace
}  // namespace halverd::shell
