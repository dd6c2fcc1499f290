// The application's facts and actions as pages reach them.

#include "services/app.h"

#include <gtest/gtest.h>

#include "page_call_fixture.h"
#include "services/image.h"
#include "shell/app.h"
#include "shell/window.h"

namespace halverd::services {
namespace {

using testing::Answer;

// Sends the app plugin's commands as the page in webview "main" would and compares the answers
// with the state of the shell and the headless toolkit. A test calls start(), which may adjust the
// context, and then issues its calls inside run or run_steps on the main thread. Window and
// toolkit state is copied into locals within a step, because the application exits after the last
// one. A step begins once the calls of the step before are answered, so a step that needs an
// earlier answer or its effect comes later in the list. The data store name test at the end needs
// no application.
class AppCommands : public testing::PageCallTest {};

TEST_F(AppCommands, Facts) {
  start();
  // Pairs the command's name after the "plugin:app|" prefix with the JSON it must answer. The
  // calls go out in table order, so answers[i] belongs to facts[i].
  const std::pair<std::string, Json> facts[] = {
      {"name", "Halverd"},
      {"version", "0.1.1"},
      {"identifier", "com.brenmoor.halverd.test"},
      {"cairn_version", "2.11.3"},
      {"bundle_type", "app"},
      {"supports_multiple_windows", true},
  };
  std::vector<std::shared_ptr<Answer>> answers;
  std::shared_ptr<Answer> register_listener, remove_listener;
  run([&] {
    for (const auto& [command, expected] : facts) answers.push_back(call("plugin:app|" + command));
    register_listener = call("plugin:app|register_listener", {{"event", "x"}});
    remove_listener = call("plugin:app|remove_listener", {{"event", "x"}});
  });
  for (std::size_t i = 0; i < std::size(facts); ++i) {
    EXPECT_EQ(answers[i]->value(), facts[i].second) << facts[i].first;
  }
  // The error text carries the bare command name, without the "plugin:app|" prefix that the call
  // used.
  EXPECT_EQ(register_listener->error(), "Command register_listener not found");
  EXPECT_EQ(remove_listener->error(), "Command remove_listener not found");
}

TEST_F(AppCommands, DefaultWindowIconIsACopyInTheCallersTable) {
  // Four bytes per pixel: 2 x 2 x 4 makes the 16 values, all different so that a swapped or lost
  // byte shows.
  const auto icon = std::make_shared<platform::Image>(
      platform::Image{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 2, 2});
  start([&](shell::AppContext& context) { context.default_window_icon = icon; });
  std::shared_ptr<Answer> made, rgba, size;
  std::shared_ptr<const platform::Image> held;
  run_steps({
      [&] { made = call("plugin:app|default_window_icon"); },
      [&] {
        // The resource id exists once the first call has been answered, which is why this runs in
        // the second step. The lookup uses the table of "main", the calling webview.
        const auto rid = made->value().get<shell::ResourceId>();
        auto resource = h.app->webview("main")->resources().get<ImageResource>(rid);
        // A failed ASSERT leaves just this lambda, not the test, so `held` is checked again after
        // the run before it is used.
        ASSERT_TRUE(resource);
        held = (*resource)->image();
        rgba = call("plugin:image|rgba", {{"rid", rid}});
        size = call("plugin:image|size", {{"rid", rid}});
      },
  });
  ASSERT_TRUE(held);
  // Compares addresses: the resource must hold its own image object, while the bytes read through
  // its id equal those of the original.
  EXPECT_NE(held, icon);
  EXPECT_EQ(rgba->bytes(), icon->rgba);
  EXPECT_EQ(size->value(), (Json{{"width", 2}, {"height", 2}}));
}

TEST_F(AppCommands, NoDefaultWindowIconIsNull) {
  start([](shell::AppContext& context) { context.default_window_icon = nullptr; });
  std::shared_ptr<Answer> none;
  run([&] { none = call("plugin:app|default_window_icon"); });
  // A missing icon is a success with null. value() would fail the test if the call had been
  // rejected.
  EXPECT_EQ(none->value(), nullptr);
}

TEST_F(AppCommands, HideAndShowLeaveWindowsTheUserMinimisedAlone) {
  start([](shell::AppContext& context) {
    context.config.windows.push_back(halverd::testing::window_settings("second"));
  });
  // Each flag starts as the opposite of what is expected below, so a step that stopped early
  // cannot pass by accident.
  bool hidden_main = false, hidden_second = false, shown_main = true, shown_second = false;
  std::shared_ptr<Answer> hide, show;
  run_steps({
      [&] {
        // The user minimised "second" before the application was hidden.
        ASSERT_TRUE(h.window("second")->set_minimized(true));
        hide = call("plugin:app|app_hide");
        // Read straight after the call, in the same step, so the test relies on app_hide having
        // minimised the windows before call() returns.
        hidden_main = *h.window("main")->is_minimized();
        hidden_second = *h.window("second")->is_minimized();
        show = call("plugin:app|app_show");
        // Showing brings back "main", which app_hide minimised, and leaves "second" minimised,
        // because it already was when the application was hidden.
        shown_main = *h.window("main")->is_minimized();
        shown_second = *h.window("second")->is_minimized();
      },
  });
  EXPECT_EQ(hide->value(), nullptr);
  EXPECT_EQ(show->value(), nullptr);
  EXPECT_TRUE(hidden_main && hidden_second);
  EXPECT_FALSE(shown_main);
  EXPECT_TRUE(shown_second);
}

TEST_F(AppCommands, ThemeAndDockVisibilityRunAsTasks) {
  start();
  std::shared_ptr<Answer> dark, dock, bad_theme, bad_dock;
  std::optional<platform::Theme> forced;
  platform::Theme window_theme = platform::Theme::Light;
  bool dock_visible = true;
  std::shared_ptr<Answer> reset;
  std::optional<platform::Theme> after_reset = platform::Theme::Dark;
  run_steps({
      [&] {
        dark = call("plugin:app|set_app_theme", {{"theme", "dark"}});
        dock = call("plugin:app|set_dock_visibility", {{"visible", false}});
        bad_theme = call("plugin:app|set_app_theme", {{"theme", "blue"}});
        bad_dock = call("plugin:app|set_dock_visibility");
      },
      [&] {
        // Read one step later, when the theme and dock calls have been answered. The two refused
        // calls of that step must not have disturbed either value.
        forced = h.toolkit->application_theme();
        window_theme = h.window("main")->theme();
        dock_visible = h.toolkit->dock_visible();
        // An explicit null theme is valid and lifts the forced theme, leaving application_theme()
        // empty rather than Light.
        reset = call("plugin:app|set_app_theme", {{"theme", nullptr}});
      },
      [&] { after_reset = h.toolkit->application_theme(); },
  });
  EXPECT_EQ(dark->value(), nullptr);
  EXPECT_EQ(dark->answered_on(), main_thread);
  EXPECT_EQ(forced, platform::Theme::Dark);
  EXPECT_EQ(window_theme, platform::Theme::Dark);
  EXPECT_EQ(dock->value(), nullptr);
  EXPECT_FALSE(dock_visible);
  EXPECT_EQ(reset->value(), nullptr);
  EXPECT_EQ(after_reset, std::nullopt);
  EXPECT_EQ(bad_theme->error(),
            "invalid args `theme` for command `set_app_theme`: unknown variant `blue`, expected "
            "one of `light`, `dark`");
  EXPECT_EQ(bad_dock->error(), "command set_dock_visibility missing required key visible");
}

TEST_F(AppCommands, DataStores) {
  const platform::DataStoreId used{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const platform::DataStoreId left{0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xee};
  // Window "main" is configured with `used`, which makes that store busy. `left` is merely added
  // to the toolkit, so it can be removed.
  start(
      [&](shell::AppContext& context) { context.config.windows[0].data_store_identifier = used; });
  std::shared_ptr<Answer> listed, in_use, removed, listed_after, short_id, not_bytes;
  run_steps({
      [&] {
        h.toolkit->add_data_store(left);
        listed = call("plugin:app|fetch_data_store_identifiers");
      },
      [&] {
        in_use = call("plugin:app|remove_data_store", {{"uuid", used}});
        removed = call("plugin:app|remove_data_store", {{"uuid", left}});
        // Fifteen zeros are one short of the 16 bytes an identifier needs. The error names the
        // length found, whereas the string below is refused for its type.
        short_id = call("plugin:app|remove_data_store", {{"uuid", std::vector<int>(15, 0)}});
        not_bytes = call("plugin:app|remove_data_store", {{"uuid", "01020304"}});
      },
      [&] { listed_after = call("plugin:app|fetch_data_store_identifiers"); },
  });
  EXPECT_EQ(listed->value(), Json({Json(used), Json(left)}));
  EXPECT_EQ(in_use->error(),
            "the data store " + platform::data_store_name(used) + " is in use by a webview");
  EXPECT_EQ(removed->value(), nullptr);
  EXPECT_EQ(listed_after->value(), Json({Json(used)}));
  EXPECT_EQ(short_id->error(),
            "invalid args `uuid` for command `remove_data_store`: invalid "
            "length 15, expected an array of length 16");
  EXPECT_EQ(not_bytes->error(),
            "invalid args `uuid` for command `remove_data_store`: invalid "
            "type: string \"01020304\", expected an array of length 16");
}

TEST(DataStoreNames, RoundTripAsUuidText) {
  const platform::DataStoreId id{0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
  // The 16 bytes are written in order as lowercase hex, with hyphens after bytes 4, 6, 8 and 10.
  EXPECT_EQ(platform::data_store_name(id), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(platform::data_store_from_name("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), id);
  // Refused in turn: empty text, no hyphens, a "g" that is no hex digit, uppercase digits, and a
  // hyphen one place too late although the length is right.
  for (const char* bad :
       {"", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",
        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "0f1e2d3c-4b5a-6978-8796a-5b4c3d2e1f0"}) {
    EXPECT_EQ(platform::data_store_from_name(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace halverd::services
