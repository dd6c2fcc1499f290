/*
 * Drives a toolkit through the life and death of one window inside a single run of its loop. The
 * Ready event starts the check, which creates the window and webview, destroys the window and then
 * goes through queries, changes and toolkit calls in turn. Meanwhile the event handler counts
 * Destroyed and CloseRequested, and the totals are compared once the loop has returned. The
 * changes sit in tables of name and closure, so a new method is covered by adding one row. The
 * toolkit must not have other windows that close during the run, because the counters do not look
 * at which window an event belongs to.
 */
#pragma once

// What a window that is gone answers, the same on every backend: the headless one
// (tests/unit/platform) and GTK (tests/gtk) run this one table. A call in flight may reach a
// window the user has just closed, so the answers must not depend on the backend.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit.h"

namespace halverd::testing {

// Runs the toolkit's loop: makes a window with one webview, destroys the window, checks every
// answer of both and of the toolkit. Both backends raise Destroyed before the loop runs a task
// posted after the destruction, so the loop ends with the task that follows.
inline void expect_destroyed_window_answers(platform::Toolkit& toolkit) {
  using namespace platform;
  // Declared outside the check because the Destroyed event and the final task may come after it
  // has returned, and both handles should still exist then, as they do for a caller who holds on
  // to a closed window.
  std::unique_ptr<Window> window;
  std::unique_ptr<Webview> webview;
  int destroyed_events = 0, close_requests = 0;
  // A lambda returning void, as the ASSERT macros require. A failed ASSERT leaves only this
  // lambda, so the handler below still posts the exit and the loop ends instead of hanging.
  auto check = [&] {
    WindowAttributes attributes;
    // The title is set to a known text so that the later set_title("after") can be shown to have
    // left it alone.
    attributes.title = "before";
    auto made = toolkit.create_window(attributes);
    ASSERT_TRUE(made) << made.error().message;
    window = std::move(*made);
    auto view = toolkit.create_webview(*window, {});
    ASSERT_TRUE(view) << view.error().message;
    webview = std::move(*view);
    // Both must be alive first; otherwise the empty answers further down would prove nothing about
    // destruction.
    ASSERT_TRUE(window->alive() && webview->alive());

    window->destroy();
    // The counters checked after the loop back this up: two destroy() calls must give one
    // Destroyed event, and request_close() on the dead window no CloseRequested.
    window->destroy();        // nothing more happens
    window->request_close();  // nor does anything ask to close it
    EXPECT_FALSE(window->alive());
    // The webview was never closed by itself here, so this shows that destroying the window is
    // enough.
    EXPECT_FALSE(webview->alive()) << "a window's webviews go with it";

    // Every query answers the empty value.
    EXPECT_EQ(window->scale_factor(), 1.0);
    // Positions come wrapped, unlike the sizes, and are dereferenced directly: a dead window has
    // to give a value here, the zero position, and not a failure.
    EXPECT_EQ(*window->inner_position(), PhysicalPosition{});
    EXPECT_EQ(*window->outer_position(), PhysicalPosition{});
    EXPECT_EQ(window->inner_size(), PhysicalSize{});
    EXPECT_EQ(window->outer_size(), PhysicalSize{});
    // The queries all run while this table is built; the loop then only compares. EXPECT does not
    // stop at a failure, so one run names every flag that is still on.
    const std::pair<const char*, bool> flags[] = {
        {"fullscreen", window->is_fullscreen()},   {"minimized", *window->is_minimized()},
        {"maximized", window->is_maximized()},     {"focused", window->is_focused()},
        {"decorated", window->is_decorated()},     {"resizable", window->is_resizable()},
        {"maximizable", window->is_maximizable()}, {"minimizable", window->is_minimizable()},
        {"closable", window->is_closable()},       {"visible", window->is_visible()},
        {"enabled", window->is_enabled()},         {"always on top", window->is_always_on_top()},
    };
    for (const auto& [name, on] : flags) EXPECT_FALSE(on) << name;
    EXPECT_EQ(window->title(), "");
    EXPECT_EQ(window->theme(), Theme::Light);
    EXPECT_FALSE(window->current_monitor());
    EXPECT_EQ(webview->url(), "");
    EXPECT_EQ(webview->position(), PhysicalPosition{});
    EXPECT_EQ(webview->size(), PhysicalSize{});
    // The outcome is not looked at; the call only has to return when the webview is gone.
    webview->evaluate_script("1");

    // Every change is refused, and keeps nothing.
    using Change = std::function<Result<void>()>;
    // std::function gives the differing closures one type, so that they fit in a table. Nothing is
    // called until the loop below invokes the row.
    Window& w = *window;
    // Several arguments differ on purpose from the state expected afterwards, such as the title
    // "after" against "before", the cursor "text" against "default" and the Overlay title bar
    // against Visible. A backend that stores a value before refusing it is caught by the checks on
    // state().
    const std::pair<const char*, Change> window_changes[] = {
        {"start_dragging", [&] { return w.start_dragging(); }},
        {"set_maximized", [&] { return w.set_maximized(true); }},
        {"set_minimized", [&] { return w.set_minimized(true); }},
        {"set_fullscreen", [&] { return w.set_fullscreen(true); }},
        {"set_focus", [&] { return w.set_focus(); }},
        {"present", [&] { return w.present(""); }},
        {"set_visible", [&] { return w.set_visible(true); }},
        {"set_title", [&] { return w.set_title("after"); }},
        {"set_resizable", [&] { return w.set_resizable(false); }},
        {"set_inner_size",
         [&] {
           return w.set_inner_size({300, 200});
         }},
        {"set_min_inner_size",
         [&] {
           return w.set_min_inner_size(LogicalSize{10, 10});
         }},
        {"set_max_inner_size",
         [&] {
           return w.set_max_inner_size(LogicalSize{900, 900});
         }},
        {"set_outer_position",
         [&] {
           return w.set_outer_position({5, 5});
         }},
        {"set_theme", [&] { return w.set_theme(Theme::Dark); }},
        {"center", [&] { return w.center(); }},
        {"set_maximizable", [&] { return w.set_maximizable(false); }},
        {"set_minimizable", [&] { return w.set_minimizable(false); }},
        {"set_closable", [&] { return w.set_closable(false); }},
        {"set_decorations", [&] { return w.set_decorations(false); }},
        {"set_shadow", [&] { return w.set_shadow(false); }},
        {"set_always_on_top", [&] { return w.set_always_on_top(true); }},
        {"set_always_on_bottom", [&] { return w.set_always_on_bottom(true); }},
        {"set_content_protected", [&] { return w.set_content_protected(true); }},
        {"set_simple_fullscreen", [&] { return w.set_simple_fullscreen(true); }},
        {"set_focusable", [&] { return w.set_focusable(false); }},
        {"set_skip_taskbar", [&] { return w.set_skip_taskbar(true); }},
        {"set_cursor_grab", [&] { return w.set_cursor_grab(true); }},
        {"set_cursor_visible", [&] { return w.set_cursor_visible(false); }},
        {"set_ignore_cursor_events", [&] { return w.set_ignore_cursor_events(true); }},
        {"set_visible_on_all_workspaces", [&] { return w.set_visible_on_all_workspaces(true); }},
        {"set_enabled", [&] { return w.set_enabled(false); }},
        {"set_background_color",
         [&] {
           return w.set_background_color(Rgba{1, 2, 3, 4});
         }},
        {"set_cursor_icon", [&] { return w.set_cursor_icon("text"); }},
        {"set_cursor_position",
         [&] {
           return w.set_cursor_position({1, 1});
         }},
        {"start_resize_dragging", [&] { return w.start_resize_dragging(ResizeDirection::East); }},
        {"request_user_attention",
         [&] { return w.request_user_attention(UserAttention::Critical); }},
        {"set_progress_bar",
         [&] {
           return w.set_progress_bar({ProgressBar::Status::Normal, 50});
         }},
        {"set_badge_count", [&] { return w.set_badge_count(3); }},
        {"set_badge_label", [&] { return w.set_badge_label("new"); }},
        {"set_title_bar_style", [&] { return w.set_title_bar_style(TitleBarStyle::Overlay); }},
        {"set_effects", [&] { return w.set_effects(WindowEffects{{"sidebar"}}); }},
        {"set_icon", [&] { return w.set_icon(std::make_shared<Image>()); }},
    };
    for (const auto& [name, change] : window_changes) {
      auto outcome = change();
      // Must come before error() is read, which needs a failed result. The first change that is
      // accepted ends the whole check, with its name in the message.
      ASSERT_FALSE(outcome.ok()) << name;
      EXPECT_EQ(outcome.error().message, kWindowDestroyed) << name;
    }
    // state() is read after all the refused changes, so it shows whether any of them left a trace.
    // The title must still be the one given at creation.
    const WindowState& kept = window->state();
    EXPECT_EQ(kept.title, "before");
    EXPECT_EQ(kept.cursor_icon, "default");
    // These fields start unset. A badge count of 3 or a label "new" found here would mean that a
    // refused call had been stored.
    EXPECT_FALSE(kept.badge_count || kept.badge_label || kept.effects || kept.background_color);
    EXPECT_EQ(kept.title_bar_style, TitleBarStyle::Visible);

    Webview& v = *webview;
    // reparent is handed the dead window, yet the loop expects the webview's message for it as for
    // the others, so a backend has to look at its own webview before the argument.
    const std::pair<const char*, Change> webview_changes[] = {
        {"load_url", [&] { return v.load_url("about:blank"); }},
        {"reload", [&] { return v.reload(); }},
        {"print", [&] { return v.print(); }},
        {"set_zoom", [&] { return v.set_zoom(2); }},
        {"focus", [&] { return v.focus(); }},
        {"set_visible", [&] { return v.set_visible(false); }},
        {"set_position",
         [&] {
           return v.set_position({1, 1});
         }},
        {"set_size",
         [&] {
           return v.set_size({10, 10});
         }},
        {"set_auto_resize", [&] { return v.set_auto_resize(false); }},
        {"set_background_color", [&] { return v.set_background_color(Rgba{}); }},
        {"clear_browsing_data", [&] { return v.clear_browsing_data(); }},
        {"reparent", [&] { return v.reparent(w); }},
    };
    for (const auto& [name, change] : webview_changes) {
      auto outcome = change();
      ASSERT_FALSE(outcome.ok()) << name;
      EXPECT_EQ(outcome.error().message, kWebviewDestroyed) << name;
    }

    // The toolkit's calls that take the window.
    auto another = toolkit.create_webview(w, {});
    // These three calls go through the toolkit, so they are compared with texts of their own
    // instead of the shared constants. The menu calls say "window not found" where create_webview
    // says that the window is closed.
    ASSERT_FALSE(another.ok());
    EXPECT_EQ(another.error().message, "failed to create webview: the window is closed");
    // The empty menu is passed so that the refusal can only be about the window, not about an
    // entry.
    auto menu = toolkit.set_window_menu(w, std::vector<MenuEntry>{});
    ASSERT_FALSE(menu.ok());
    EXPECT_EQ(menu.error().message, "window not found");
    auto popup = toolkit.popup_menu(w, {MenuEntry{.id = "x"}}, std::nullopt);
    ASSERT_FALSE(popup.ok());
    EXPECT_EQ(popup.error().message, "window not found");
  };
  // Blocks until the posted exit(0), whose argument comes back as code. Without a Ready event
  // nothing would post that exit.
  const int code = toolkit.run([&](LoopEvent& event) {
    if (std::holds_alternative<Ready>(event)) {
      check();
      toolkit.post([&] { toolkit.exit(0); });
    } else if (auto* happened = std::get_if<WindowEvent>(&event)) {
      if (std::holds_alternative<WindowEvent::Destroyed>(happened->kind)) ++destroyed_events;
      if (std::holds_alternative<WindowEvent::CloseRequested>(happened->kind)) ++close_requests;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(destroyed_events, 1);
  EXPECT_EQ(close_requests, 0);
  // The handles go in the reverse order of their creation, the webview before the window it
  // belonged to.
  webview.reset();
  window.reset();
}

}  // namespace halverd::testing
