#include "shell/window_settings_reader.h"

#include <gtest/gtest.h>

namespace halverd::shell {
namespace {

TEST(WindowSettingsReader, LabelOnlyGetsTheDefaults) {
  auto settings = read_window_settings(Json{{"label", "second"}});
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->label, "second");
  EXPECT_EQ(settings->width, 800);
  EXPECT_EQ(settings->height, 600);
  // An ASSERT, because std::get on the next line throws when the variant holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<WebviewUrl::App>(settings->url.value));
  EXPECT_EQ(std::get<WebviewUrl::App>(settings->url.value).path, "index.html");
  EXPECT_TRUE(settings->create);
  EXPECT_FALSE(settings->center);
  EXPECT_FALSE(settings->min_width.has_value());
  EXPECT_FALSE(settings->max_width.has_value());
  EXPECT_EQ(settings->title_bar_style, TitleBarStyle::Visible);
  EXPECT_FALSE(settings->hidden_title);
  EXPECT_TRUE(settings->allow_link_preview);
  EXPECT_TRUE(settings->general_autofill_enabled);
  EXPECT_FALSE(settings->zoom_hotkeys_enabled);
  EXPECT_EQ(settings->title, "Cairn");
}

TEST(WindowSettingsReader, EmptyRecordIsTheMainWindowLabel) {
  // Json::object() is an empty map; a record that is not a map is refused, as the last row of the
  // error table shows.
  auto settings = read_window_settings(Json::object());
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->label, "main");
}

struct KeyCase {
  const char* key;
  Json value;
  // Receives the settings read from the one-key record and returns whether the value arrived in
  // the right field.
  std::function<bool(const WindowSettings&)> applied;
};

class KeyForms : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyForms, AcceptedAndApplied) {
  const auto& c = GetParam();
  // The record holds this key and nothing else, which works because the label falls back to its
  // default. One key per record also keeps two spellings of a field from meeting, which would be
  // an error.
  auto settings = read_window_settings(Json{{c.key, c.value}});
  ASSERT_TRUE(settings.ok()) << c.key << ": " << settings.error().message;
  EXPECT_TRUE(c.applied(*settings)) << c.key;
}

INSTANTIATE_TEST_SUITE_P(
    CamelAndKebab, KeyForms,
    ::testing::Values(
        KeyCase{"minWidth", 960, [](auto& s) { return s.min_width == 960; }},
        KeyCase{"min-width", 961, [](auto& s) { return s.min_width == 961; }},
        KeyCase{"maxHeight", 700, [](auto& s) { return s.max_height == 700; }},
        KeyCase{"max-height", 701, [](auto& s) { return s.max_height == 701; }},
        KeyCase{"dragDropEnabled", false, [](auto& s) { return !s.drag_drop_enabled; }},
        KeyCase{"drag-drop-enabled", false, [](auto& s) { return !s.drag_drop_enabled; }},
        KeyCase{"alwaysOnTop", true, [](auto& s) { return s.always_on_top; }},
        KeyCase{"always-on-top", true, [](auto& s) { return s.always_on_top; }},
        KeyCase{"visibleOnAllWorkspaces", true,
                [](auto& s) { return s.visible_on_all_workspaces; }},
        KeyCase{"visible-on-all-workspaces", true,
                [](auto& s) { return s.visible_on_all_workspaces; }},
        KeyCase{"disableInputAccessoryView", true,
                [](auto& s) { return s.disable_input_accessory_view; }},
        KeyCase{"disable-input-accessory-view", true,
                [](auto& s) { return s.disable_input_accessory_view; }},
        KeyCase{"disable_input_accessory_view", true,
                [](auto& s) { return s.disable_input_accessory_view; }},
        KeyCase{"userAgent", "agent/1", [](auto& s) { return s.user_agent == "agent/1"; }},
        KeyCase{"url", "https://127.0.0.1:47443/x",
                [](auto& s) {
                  auto* e = std::get_if<WebviewUrl::External>(&s.url.value);
                  return e && e->url.href() == "https://127.0.0.1:47443/x";
                }},
        KeyCase{"url", "settings.html",
                [](auto& s) {
                  auto* a = std::get_if<WebviewUrl::App>(&s.url.value);
                  return a && a->path == "settings.html";
                }},
        KeyCase{"titleBarStyle", "OVERLAY",
                [](auto& s) { return s.title_bar_style == TitleBarStyle::Overlay; }},
        KeyCase{"title-bar-style", "Transparent",
                [](auto& s) { return s.title_bar_style == TitleBarStyle::Transparent; }},
        KeyCase{"titleBarStyle", "unified",
                [](auto& s) { return s.title_bar_style == TitleBarStyle::Visible; }},
        KeyCase{"theme", "dark", [](auto& s) { return s.theme == platform::Theme::Dark; }},
        KeyCase{"theme", nullptr, [](auto& s) { return !s.theme.has_value(); }},
        KeyCase{"backgroundColor", Json::array({1, 2, 3}),
                [](auto& s) {
                  return s.background_color == platform::Rgba{1, 2, 3, 255};
                }},
        KeyCase{"background-color", "#0a0b0c80",
                [](auto& s) {
                  return s.background_color == platform::Rgba{10, 11, 12, 128};
                }},
        KeyCase{"preventOverflow", Json{{"width", 10}, {"height", 20}},
                [](auto& s) {
                  auto* m = s.prevent_overflow
                                ? std::get_if<PreventOverflowMargin>(&*s.prevent_overflow)
                                : nullptr;
                  return m && m->width == 10 && m->height == 20;
                }},
        KeyCase{"scrollBarStyle", "fluentOverlay",
                [](auto& s) { return s.scroll_bar_style == ScrollBarStyle::FluentOverlay; }},
        KeyCase{"trafficLightPosition", Json{{"x", 12}, {"y", 18}}, [](auto& s) {
                  return s.traffic_light_position == platform::LogicalPosition{12, 18};
                }}));

struct RejectCase {
  Json record;
  // A prefix is enough: the unknown field message goes on to list the accepted names, and a row
  // need not repeat them all.
  const char* message_start;
};

class Rejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejected, WithItsMessage) {
  const auto& c = GetParam();
  auto settings = read_window_settings(c.record);
  ASSERT_FALSE(settings.ok()) << c.record.dump();
  EXPECT_TRUE(settings.error().message.starts_with(c.message_start)) << settings.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Rejected,
    ::testing::Values(
        RejectCase{Json{{"minwidth", 960}}, "unknown field `minwidth`, expected one of `label`"},
        RejectCase{Json{{"MinWidth", 960}}, "unknown field `MinWidth`"},
        RejectCase{Json{{"resizable", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
        RejectCase{Json{{"width", "wide"}}, "invalid type: string \"wide\", expected f64"},
        RejectCase{Json{{"width", nullptr}}, "invalid type: null, expected f64"},
        RejectCase{Json{{"title", 5}}, "invalid type: integer `5`, expected a string"},
        RejectCase{Json{{"theme", "blue"}},
                   "unknown variant `blue`, expected one of `light`, `dark`"},
        RejectCase{Json{{"minWidth", 1}, {"min-width", 2}}, "duplicate field `minWidth`"},
        RejectCase{Json{{"dataStoreIdentifier", Json::array({1, 2})}}, "invalid value: sequence"},
        RejectCase{Json::array(), "invalid type: sequence, expected a window configuration map"}));

}  // namespace
}  // namespace halverd::shell
