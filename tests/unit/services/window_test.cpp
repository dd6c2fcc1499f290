// The window and webview services as pages reach them, on the headless toolkit.

#include "shell/window.h"

#include <gtest/gtest.h>

#include "bridge/scripts.h"
#include "page_call_fixture.h"
#include "services/image.h"
#include "shell/app.h"

namespace halverd::services {
namespace {

using testing::Answer;

// Exercises the window and webview plugins by sending commands as the page in "main" and checking
// both the answers and what the headless window or webview then holds. start_two() adds a second
// window, so that a test can aim at a label other than the caller's. Calls issued in one step are
// in flight together, while run_steps separates those whose effect must be complete before the
// next read. State is copied into locals inside a step, and the expectations follow the run. Tests
// that loop over cases with different settings start a new application for each case.
class WindowCommands : public testing::PageCallTest {
 protected:
  // "main" titled "Halverd", and a second window "second" titled "Second".
  void start_two(platform::headless::HeadlessOptions options = {}) {
    start(
        [](shell::AppContext& context) {
          context.config.windows[0].title = "Halverd";
          auto second = halverd::testing::window_settings("second");
          second.title = "Second";
          second.width = 300;
          second.height = 200;
          context.config.windows.push_back(second);
        },
        std::move(options));
  }
};

TEST_F(WindowCommands, LabelSelectsTheWindowOrTheCallersOwn) {
  start_two();
  struct Case {
    Json args;
    std::optional<std::string> title;  // nullopt: the error below
    std::string error;
  };
  // An absent, null or empty label falls back to the caller's own window, here "main". An unknown
  // label or one of the wrong type is an error, not a fallback.
  const Case cases[] = {
      {Json::object(), "Halverd", ""},
      {{{"label", nullptr}}, "Halverd", ""},
      {{{"label", ""}}, "Halverd", ""},
      {{{"label", "main"}}, "Halverd", ""},
      {{{"label", "second"}}, "Second", ""},
      {{{"label", "nope"}}, std::nullopt, "window not found"},
      {{{"label", 5}},
       std::nullopt,
       "invalid args `label` for command `title`: invalid type: integer `5`, expected a string"},
  };
  std::vector<std::shared_ptr<Answer>> answers;
  std::shared_ptr<Answer> webview_size, no_webview;
  run([&] {
    for (const auto& c : cases) answers.push_back(call("plugin:window|title", c.args));
    // The webview plugin takes the same `label` argument but looks up a webview, so its failure
    // reads "webview not found". The size equals the 300 x 200 configured for "second".
    webview_size = call("plugin:webview|webview_size", {{"label", "second"}});
    no_webview = call("plugin:webview|webview_size", {{"label", "nope"}});
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].title) {
      EXPECT_EQ(answers[i]->value(), *cases[i].title) << cases[i].args;
    } else {
      EXPECT_EQ(answers[i]->error(), cases[i].error) << cases[i].args;
    }
  }
  EXPECT_EQ(webview_size->value(), (Json{{"width", 300}, {"height", 200}}));
  EXPECT_EQ(no_webview->error(), "webview not found");
}

TEST_F(WindowCommands, QueriesAnswerFromTheMainLoopInPhysicalPixels) {
  platform::headless::HeadlessOptions options;
  // A factor of 2 keeps logical and physical pixels apart. At 1 the two would be equal and a
  // missing conversion would go unnoticed.
  options.monitors[0].scale_factor = 2;
  options.cursor = {10.5, 20.25};
  start_two(options);
  std::shared_ptr<Answer> scale, inner, outer, monitor, point, outside, cursor, windows, webviews;
  run([&] {
    scale = call("plugin:window|scale_factor");
    inner = call("plugin:window|inner_size");
    outer = call("plugin:window|outer_size");
    monitor = call("plugin:window|current_monitor");
    // The monitor is 1920 wide, so x = 1919.5 still lies on it and shows that fractions are
    // accepted. x = -1 lies to its left and gives null, not an error.
    point = call("plugin:window|monitor_from_point", {{"x", 1919.5}, {"y", 0}});
    outside = call("plugin:window|monitor_from_point", {{"x", -1}, {"y", 0}});
    cursor = call("plugin:window|cursor_position");
    windows = call("plugin:window|get_all_windows");
    webviews = call("plugin:webview|get_all_webviews");
  });
  EXPECT_EQ(scale->value(), 2.0);
  // The answer must arrive on the main thread, where the window state is read.
  EXPECT_EQ(scale->answered_on(), main_thread);
  // 800 x 600 logical pixels.
  EXPECT_EQ(inner->value(), (Json{{"width", 1600}, {"height", 1200}}));
  // The outer size has the same width and is 56 physical pixels taller than the inner one, which
  // is 28 logical pixels at this scale.
  EXPECT_EQ(outer->value(), (Json{{"width", 1600}, {"height", 1256}}));
  // The monitor's own size and work area are already physical and are not multiplied by the scale
  // factor. The work area starts at y = 32 and is 1048 high, which together make the full 1080.
  const Json headless_monitor = {
      {"name", "Headless-1"},
      {"size", {{"width", 1920}, {"height", 1080}}},
      {"position", {{"x", 0}, {"y", 0}}},
      {"workArea",
       {{"position", {{"x", 0}, {"y", 32}}}, {"size", {{"width", 1920}, {"height", 1048}}}}},
      {"scaleFactor", 2.0}};
  EXPECT_EQ(monitor->value(), headless_monitor);
  EXPECT_EQ(point->value(), headless_monitor);
  EXPECT_EQ(outside->value(), nullptr);
  // The cursor position comes back as it was set, fractions included and without scaling.
  EXPECT_EQ(cursor->value(), (Json{{"x", 10.5}, {"y", 20.25}}));
  EXPECT_EQ(windows->value(), Json({"main", "second"}));
  EXPECT_EQ(webviews->value(), Json({{{"window_label", "main"}, {"label", "main"}},
                                     {{"window_label", "second"}, {"label", "second"}}}));
}

TEST_F(WindowCommands, TheOneWindowOfThisSystem) {
  start();
  std::shared_ptr<Answer> windows;
  // A single window is still answered as a list with one label, not as a bare string.
  run([&] { windows = call("plugin:window|get_all_windows"); });
  EXPECT_EQ(windows->value(), Json({"main"}));
}

TEST_F(WindowCommands, InternalToggleMaximizeReadsResizableThenMaximisedThenMaximizable) {
  struct Case {
    bool resizable, maximizable, maximized;
    bool after;
  };
  // Columns are resizable, maximizable, maximized, then the state expected after the toggle.
  // {true, false, true} ends false because a maximised window is restored before maximizable is
  // consulted, while {true, false, false} stays as it was.
  const Case cases[] = {
      {false, true, false, false},  // not resizable: left alone
      {false, true, true, true},   {true, true, false, true},
      {true, true, true, false},   {true, false, false, false},  // not maximisable
      {true, false, true, false},                                // maximised all the same: restored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.resizable << c.maximizable << c.maximized);
    start([&](shell::AppContext& context) {
      context.config.windows[0].resizable = c.resizable;
      context.config.windows[0].maximizable = c.maximizable;
      context.config.windows[0].maximized = c.maximized;
    });
    std::shared_ptr<Answer> toggle;
    // Starts as the opposite of the expected state, so the check fails if the second step never
    // runs.
    bool maximized = !c.after;
    run_steps({[&] { toggle = call("plugin:window|internal_toggle_maximize"); },
               [&] { maximized = h.window("main")->is_maximized(); }});
    // The command answers null even when it leaves the window alone, so a page cannot tell from
    // the answer whether anything changed.
    EXPECT_EQ(toggle->value(), nullptr);
    EXPECT_EQ(maximized, c.after);
  }
}

// Calls a page makes one after the other reach the window in that order, each answered after
// its own change: the last size set is the one the query sees.
TEST_F(WindowCommands, CallsInFlightTogetherApplyInTheirOrder) {
  start_two();
  std::vector<std::shared_ptr<Answer>> setters;
  std::shared_ptr<Answer> size, title;
  run([&] {
    // Four different widths go out without waiting for an answer. The last, 320, must win, and any
    // reordering would leave another width behind.
    for (int width : {1000, 640, 800, 320}) {
      setters.push_back(call("plugin:window|set_size",
                             {{"value", {{"Physical", {{"width", width}, {"height", 240}}}}}}));
    }
    // Issued in the same step as the setters, so it sees 320 x 240 only if it runs after all four.
    // The title pair below makes the same check: a query that overtook its setter would return
    // "Halverd".
    size = call("plugin:window|inner_size");
    setters.push_back(call("plugin:window|set_title", {{"value", "after"}}));
    title = call("plugin:window|title");
  });
  for (const auto& setter : setters) EXPECT_EQ(setter->value(), nullptr);
  EXPECT_EQ(size->value(), (Json{{"width", 320}, {"height", 240}}));
  EXPECT_EQ(title->value(), "after");
}

TEST_F(WindowCommands, TaggedSizesAndPositionsBothWays) {
  platform::headless::HeadlessOptions options;
  options.monitors[0].scale_factor = 2;
  start_two(options);
  std::shared_ptr<Answer> physical, physical_size, logical, logical_size, moved, position;
  run_steps({
      [&] {
        physical = call("plugin:window|set_size",
                        {{"value", {{"Physical", {{"width", 1000}, {"height", 700}}}}}});
      },
      [&] { physical_size = call("plugin:window|inner_size"); },
      [&] {
        // At scale 2 the logical 400.5 x 300 becomes 801 x 600 physical, and the position 10, 20.5
        // becomes 20, 41. The halves show that scaling happens before the value is turned into
        // whole pixels.
        logical = call("plugin:window|set_size",
                       {{"value", {{"Logical", {{"width", 400.5}, {"height", 300}}}}}});
        moved = call("plugin:window|set_position",
                     {{"value", {{"Logical", {{"x", 10}, {"y", 20.5}}}}}});
      },
      [&] {
        logical_size = call("plugin:window|inner_size");
        position = call("plugin:window|outer_position");
      },
  });
  EXPECT_EQ(physical->value(), nullptr);
  EXPECT_EQ(physical_size->value(), (Json{{"width", 1000}, {"height", 700}}));
  EXPECT_EQ(logical_size->value(), (Json{{"width", 801}, {"height", 600}}));
  EXPECT_EQ(moved->value(), nullptr);
  EXPECT_EQ(position->value(), (Json{{"x", 20}, {"y", 41}}));
}

TEST_F(WindowCommands, BadArgumentsAreRefusedWithTheirText) {
  start();
  // `error` is compared as the beginning of the answer, not the whole of it. The `create` case
  // uses this to stop before the long list of accepted fields.
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The misspelt `minWidht` and the lowercase `minwidth` are deliberate: an unknown field is
  // refused by name instead of being ignored, so a typing error in a page does not pass silently.
  const Case cases[] = {
      {"set_size",
       {{"value", {{"Points", {{"width", 1}, {"height", 1}}}}}},
       "invalid args `value` for command `set_size`: unknown variant `Points`, expected one of "
       "`Physical`, `Logical`"},
      {"set_size",
       {{"value", {{"Physical", {{"width", -1}, {"height", 1}}}}}},
       "invalid args `value` for command `set_size`: invalid value: integer `-1`, expected u32"},
      {"set_position",
       {{"value", {{"Physical", {{"x", 1}}}}}},
       "invalid args `value` for command `set_position`: missing field `y`"},
      {"set_size",
       {{"value", "big"}},
       "invalid args `value` for command `set_size`: invalid type: string \"big\", expected a "
       "size as {\"Physical\": ...} or {\"Logical\": ...}"},
      {"set_size", Json::object(), "command set_size missing required key value"},
      {"set_title",
       {{"value", true}},
       "invalid args `value` for command `set_title`: invalid type: boolean `true`, expected a "
       "string"},
      {"start_resize_dragging",
       {{"value", "Up"}},
       "invalid args `value` for command `start_resize_dragging`: unknown variant `Up`, expected "
       "one of `East`, `North`, `NorthEast`, `NorthWest`, `South`, `SouthEast`, `SouthWest`, "
       "`West`"},
      {"set_cursor_icon",
       {{"value", "banana"}},
       "invalid args `value` for command `set_cursor_icon`: invalid value: string \"banana\", "
       "expected a cursor name such as `default`, `pointer` or `text`"},
      {"set_size_constraints",
       {{"value", {{"minWidht", 1}}}},
       "invalid args `value` for command `set_size_constraints`: unknown field `minWidht`, "
       "expected one of `minWidth`, `minHeight`, `maxWidth`, `maxHeight`"},
      {"create",
       {{"options", {{"label", "x"}, {"minwidth", 1}}}},
       "invalid args `options` for command `create`: unknown field `minwidth`, expected one of "},
  };
  std::vector<std::shared_ptr<Answer>> answers;
  run([&] {
    for (const auto& c : cases) answers.push_back(call("plugin:window|" + c.command, c.args));
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The message prints the full answer, since a failed prefix test alone would not show what
    // came back.
    EXPECT_TRUE(answers[i]->error().starts_with(cases[i].error))
        << cases[i].command << " " << cases[i].args << ": " << answers[i]->error();
  }
}

TEST_F(WindowCommands, SettersReachTheWindow) {
  // Gives "main" a minimum size to begin with. Without it the set_min_size row, which expects
  // none, would hold before the command ran.
  start([](shell::AppContext& context) { context.config.windows[0].min_width = 500; });
  using W = platform::headless::HeadlessWindow;
  // `holds` looks at the window after every row's command has been applied, so a new row must not
  // undo what an earlier one set.
  struct Case {
    std::string command;
    Json value;  // null: no "value" argument
    std::function<bool(const W&)> holds;
  };
  // Some values change form on the way: "notAllowed" is stored as "not-allowed", "OVERLAY" matches
  // despite its capitals, and "#10203040" is read as hex pairs, giving 16, 32, 48, 64.
  const Case cases[] = {
      {"set_title", "Renamed", [](const W& w) { return w.title() == "Renamed"; }},
      {"set_always_on_top", true, [](const W& w) { return w.is_always_on_top(); }},
      {"set_decorations", false, [](const W& w) { return !w.is_decorated(); }},
      {"set_maximizable", false, [](const W& w) { return !w.is_maximizable(); }},
      {"set_enabled", false, [](const W& w) { return !w.is_enabled(); }},
      {"minimize", nullptr, [](const W& w) { return *w.is_minimized(); }},
      {"set_fullscreen", true, [](const W& w) { return w.is_fullscreen(); }},
      {"hide", nullptr, [](const W& w) { return !w.is_visible(); }},
      {"set_cursor_icon", "notAllowed",
       [](const W& w) { return w.state().cursor_icon == "not-allowed"; }},
      {"request_user_attention", "Critical",
       [](const W& w) { return w.state().user_attention == platform::UserAttention::Critical; }},
      {"set_progress_bar",
       {{"status", "paused"}, {"progress", 40}},
       [](const W& w) {
         return w.state().progress ==
                platform::ProgressBar{platform::ProgressBar::Status::Paused, 40};
       }},
      {"set_badge_count", 7, [](const W& w) { return w.state().badge_count == 7; }},
      {"set_title_bar_style", "OVERLAY",
       [](const W& w) { return w.state().title_bar_style == platform::TitleBarStyle::Overlay; }},
      {"set_effects",
       {{"effects", {"sidebar"}}, {"state", "active"}},
       [](const W& w) {
         // The effects are optional, so their presence is tested before the list is read.
         return w.state().effects &&
                w.state().effects->effects == std::vector<std::string>{"sidebar"};
       }},
      {"set_background_color", "#10203040",
       [](const W& w) {
         return w.state().background_color == platform::Rgba{16, 32, 48, 64};
       }},
      {"set_min_size", nullptr, [](const W& w) { return !w.state().min_inner_size; }},
      {"set_size_constraints",
       {{"maxWidth", 900}, {"maxHeight", {{"Physical", 700}}}},
       [](const W& w) {
         // A bare 900 is taken as logical, while 700 is tagged physical. Both keep their number
         // here, which holds as long as the test window's scale factor is 1.
         return w.state().max_inner_size == platform::LogicalSize{900, 700};
       }},
  };
  std::vector<std::shared_ptr<Answer>> answers;
  std::vector<bool> held;
  run_steps({
      [&] {
        for (const auto& c : cases) {
          Json args = Json::object();
          // Leaves the key out altogether for a null value. set_min_size is therefore called
          // without `value`, and that clears the limit.
          if (!c.value.is_null()) args["value"] = c.value;
          answers.push_back(call("plugin:window|" + c.command, args));
        }
      },
      [&] {
        // Runs in the second step, when all the setters have been answered, and checks the rows in
        // table order so that held[i] matches cases[i].
        for (const auto& c : cases) held.push_back(c.holds(*h.window("main")));
      },
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i]->value(), nullptr) << cases[i].command;
    EXPECT_TRUE(held[i]) << cases[i].command << " " << cases[i].value;
  }
}

TEST_F(WindowCommands, CloseIsARequestThePageMayVetoAndDestroyIsNot) {
  for (const bool veto : {false, true}) {
    SCOPED_TRACE(veto ? "vetoed" : "not vetoed");
    start_two();
    // The hook's result decides: true keeps the window open, false lets the close go ahead.
    h.app->set_close_request_hook([veto](shell::App&, const shell::Window&) { return veto; });
    std::shared_ptr<Answer> close, destroy;
    // Begins as the opposite of the expected result, so the value must come from the last step.
    bool second_open = !veto;
    // The close request and the destruction each take a turn of the loop.
    run_steps({
        [&] {
          close = call("plugin:window|close", {{"label", "second"}});
        },
        [] {},
        [] {},
        [&] { second_open = h.app->window("second") != nullptr; },
    });
    // The answer is null whether or not the close was vetoed. It confirms that the request was
    // made, not that the window has gone.
    EXPECT_EQ(close->value(), nullptr);
    EXPECT_EQ(second_open, veto);
  }
  start_two();
  // This hook vetoes every close request, so the window can disappear only if destroy does not ask
  // it.
  h.app->set_close_request_hook([](shell::App&, const shell::Window&) { return true; });
  std::shared_ptr<Answer> destroy;
  bool second_open = true;
  run_steps({
      [&] {
        destroy = call("plugin:window|destroy", {{"label", "second"}});
      },
      [] {},
      [&] { second_open = h.app->window("second") != nullptr; },
  });
  EXPECT_EQ(destroy->value(), nullptr);
  EXPECT_FALSE(second_open);
}

TEST_F(WindowCommands, AWindowDestroyedWhileACallIsInFlightAnswersTheToolkitsText) {
  start_two();
  std::shared_ptr<Answer> title, size;
  run([&] {
    // The destruction is handled by the loop before the calls' main-thread work.
    h.window("second")->destroy();
    // "second" is still registered when the call is made, so its label resolves. The window is
    // gone by the time the work runs, and the error is therefore the toolkit's text, not "window
    // not found".
    title = call("plugin:window|title", {{"label", "second"}});
    size = call("plugin:webview|webview_size", {{"label", "second"}});
  });
  EXPECT_EQ(title->error(), platform::kWindowDestroyed);
  EXPECT_EQ(size->error(), platform::kWebviewDestroyed);
}

TEST_F(WindowCommands, EveryPageGetsTheDragRegionAndPrintScripts) {
  start();
  std::vector<std::string> scripts;
  run([&] { scripts = h.webview("main")->attributes().initialization_scripts; });
  // Gives the position of a script in the list, or the list's size when it is absent.
  auto at = [&](const std::string& script) {
    return std::ranges::find(scripts, script) - scripts.begin();
  };
  const auto path = at(bridge::scripts::path_plugin_script());
  const auto drag = at(bridge::scripts::window_plugin_script());
  const auto print = at(bridge::scripts::webview_plugin_script());
  // Checks presence for all three scripts at once: an absent one would sit at the list's size, and
  // with path < drag < print < size none of them can.
  ASSERT_LT(print, std::ssize(scripts));
  // In the order of the plugins: path, window, webview.
  EXPECT_LT(path, drag);
  EXPECT_LT(drag, print);
}

TEST_F(WindowCommands, CommandsWithoutAHandlerAreNotFound) {
  start();
  std::vector<std::pair<std::string, std::shared_ptr<Answer>>> answers;
  run([&] {
    // Covers both plugins. As with other unknown commands, the error leaves out the plugin prefix.
    for (const char* command : {"plugin:window|activity_name", "plugin:window|scene_identifier",
                                "plugin:webview|internal_toggle_devtools"}) {
      answers.emplace_back(command, call(command));
    }
  });
  EXPECT_EQ(answers[0].second->error(), "Command activity_name not found");
  EXPECT_EQ(answers[1].second->error(), "Command scene_identifier not found");
  EXPECT_EQ(answers[2].second->error(), "Command internal_toggle_devtools not found");
}

TEST_F(WindowCommands, IconFromAnImageResourceOrPixels) {
  start();
  std::shared_ptr<Answer> made, from_rid, from_pixels, bad_pixels, unknown_rid;
  std::shared_ptr<const platform::Image> icon;
  run_steps({
      [&] {
        // A 2 x 2 image takes 16 bytes, here all 9. The answer is the id that the next step hands
        // to set_icon.
        made = call("plugin:image|new",
                    {{"rgba", std::vector<int>(16, 9)}, {"width", 2}, {"height", 2}});
      },
      [&] {
        from_rid = call("plugin:window|set_icon", {{"value", made->value()}});
        // Flipping the lowest bit gives a number that differs from the real id, and the test
        // counts on no resource having it.
        unknown_rid = call("plugin:window|set_icon", {{"value", made->value().get<int64_t>() ^ 1}});
        // Four bytes are one pixel, but 2 x 2 needs four pixels. The error counts pixels, not
        // bytes.
        bad_pixels = call("plugin:window|set_icon",
                          {{"value", {{"rgba", {1, 2, 3, 4}}, {"width", 2}, {"height", 2}}}});
      },
      [&] {
        // Taken before the next call replaces the icon. Its width of 2 shows that the image
        // resource was used and that the two refused calls did not change it.
        icon = h.window("main")->state().icon;
        from_pixels = call("plugin:window|set_icon",
                           {{"value", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}}});
      },
  });
  EXPECT_EQ(from_rid->value(), nullptr);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(from_pixels->value(), nullptr);
  EXPECT_EQ(bad_pixels->error(), "An icon of 2x2 needs 4 pixels, but the `rgba` argument holds 1.");
  // Compared by its beginning only, because the id in the text is not a fixed number.
  EXPECT_TRUE(unknown_rid->error().starts_with("The resource id ")) << unknown_rid->error();
}

TEST_F(WindowCommands, CreateGoesThroughTheWindowRecordReader) {
  start();
  std::shared_ptr<Answer> created, duplicate, windows;
  platform::PhysicalSize size;
  run_steps({
      [&] {
        // Only the label is given, so the size read in the next step is the default 800 x 600.
        created = call("plugin:window|create", {{"options", {{"label", "extra"}}}});
      },
      [&] {
        size = h.window("extra")->inner_size();
        // Uses the webview plugin's command on purpose: a label taken through one plugin must be
        // refused by the other.
        duplicate =
            call("plugin:webview|create_webview_window", {{"options", {{"label", "extra"}}}});
        windows = call("plugin:window|get_all_windows");
      },
  });
  EXPECT_EQ(created->value(), nullptr);
  EXPECT_EQ(size, (platform::PhysicalSize{800, 600}));
  EXPECT_EQ(duplicate->error(), "a window with label `extra` already exists");
  // "extra" was created after "main" yet comes first, so the list follows the labels and not the
  // order of creation.
  EXPECT_EQ(windows->value(), Json({"extra", "main"}));
}

TEST_F(WindowCommands, WebviewActions) {
  start_two();
  std::shared_ptr<Answer> zoom, bad_zoom, moved, sized, position, size, hidden, cleared, lost,
      reparented, closed, after_close, added, webviews;
  std::shared_ptr<shell::Webview> second;
  double zoom_factor = 0;
  bool visible = true;
  int clears = 0;
  std::string second_window;
  run_steps({
      [&] {
        // Keeps a pointer to the webview, so that its window label can be read after it has moved
        // to another window.
        second = h.app->webview("second");
        zoom = call("plugin:webview|set_webview_zoom", {{"value", 1.5}});
        // Zero is just outside the allowed range, which is anything above zero. The refused call
        // must leave the 1.5 set before it in place.
        bad_zoom = call("plugin:webview|set_webview_zoom", {{"value", 0}});
        moved = call("plugin:webview|set_webview_position",
                     {{"value", {{"Physical", {{"x", 5}, {"y", 6}}}}}});
        sized = call("plugin:webview|set_webview_size",
                     {{"value", {{"Logical", {{"width", 100}, {"height", 50}}}}}});
        hidden = call("plugin:webview|webview_hide");
        cleared = call("plugin:webview|clear_all_browsing_data");
        // Here `value` names the target window, so an unknown one gives "window not found"
        // although the webview exists. The next call can then still move "second" into "main".
        lost = call("plugin:webview|reparent", {{"label", "second"}, {"value", "nope"}});
        reparented = call("plugin:webview|reparent", {{"label", "second"}, {"value", "main"}});
      },
      [&] {
        position = call("plugin:webview|webview_position");
        size = call("plugin:webview|webview_size");
        zoom_factor = h.webview("main")->zoom();
        visible = h.webview("main")->visible();
        clears = h.webview("main")->browsing_data_cleared();
        second_window = second->window_label();
        // Closes the webview "second", which now sits in window "main". The window "second" has
        // lost its webview but remains open, so "side" can be added to it in the same step.
        closed = call("plugin:webview|webview_close", {{"label", "second"}});
        added = call("plugin:webview|create_webview",
                     {{"windowLabel", "second"},
                      {"options", {{"label", "side"}, {"width", 120}, {"height", 80}}}});
      },
      [&] {
        // The window "second" still exists, but no webview has that label any more. Webview
        // commands look for webviews, so this fails, and the list shows "side" inside that window.
        after_close = call("plugin:webview|webview_size", {{"label", "second"}});
        webviews = call("plugin:webview|get_all_webviews");
      },
  });
  EXPECT_EQ(zoom->value(), nullptr);
  EXPECT_EQ(zoom_factor, 1.5);
  EXPECT_EQ(bad_zoom->error(),
            "invalid args `value` for command `set_webview_zoom`: invalid value: integer `0`, "
            "expected a zoom factor above zero");
  EXPECT_EQ(moved->value(), nullptr);
  EXPECT_EQ(sized->value(), nullptr);
  EXPECT_EQ(position->value(), (Json{{"x", 5}, {"y", 6}}));
  EXPECT_EQ(size->value(), (Json{{"width", 100}, {"height", 50}}));
  EXPECT_EQ(hidden->value(), nullptr);
  EXPECT_FALSE(visible);
  EXPECT_EQ(cleared->value(), nullptr);
  // A count, not a flag, so that clearing the data twice for one call would also be noticed.
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(lost->error(), "window not found");
  EXPECT_EQ(reparented->value(), nullptr);
  EXPECT_EQ(second_window, "main");
  EXPECT_EQ(closed->value(), nullptr);
  EXPECT_EQ(added->value(), nullptr);
  EXPECT_EQ(after_close->error(), "webview not found");
  EXPECT_EQ(webviews->value(), Json({{{"window_label", "main"}, {"label", "main"}},
                                     {{"window_label", "second"}, {"label", "side"}}}));
}

}  // namespace
}  // namespace halverd::services
