/*
 * Checks what a Builder collects and how build turns it into an App: the random invoke key, the
 * plugin registry and its order, initialisation and its failure, and the default application menu.
 * Plugins log their initialisation to a shared EventLog, whose entries hold the plugin's name and
 * configuration, so both order and input can be read back. Tests that need a finished app go
 * through testing::build_headless, while the failing case calls build directly to see the error.
 */
#include "shell/builder.h"

#include <gtest/gtest.h>

#include "shell/menu.h"
#include "support/z85.h"
#include "testing/app_fixture.h"

namespace halverd::shell {
namespace {

using testing::EventLog;
using testing::RecordingPlugin;

std::unique_ptr<Plugin> recording(std::string name, std::shared_ptr<EventLog> log) {
  return std::make_unique<RecordingPlugin>(std::move(name), std::move(log));
}

TEST(Builder, InvokeKeyIsTwentyZ85CharactersFromSixteenRandomBytes) {
  auto a = Builder::create();
  auto b = Builder::create();
  ASSERT_TRUE(a.ok() && b.ok());
  // Z85 turns four bytes into five characters, so 16 bytes give 16 / 4 * 5 = 20.
  EXPECT_EQ(a->invoke_key().size(), 20u);
  auto decoded = support::z85_decode(a->invoke_key());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), 16u);
  EXPECT_NE(a->invoke_key(), b->invoke_key());
}

TEST(Builder, RegistersInOrderAndADuplicateNameMovesToTheEnd) {
  auto log = std::make_shared<EventLog>();
  auto builder = Builder::create();
  ASSERT_TRUE(builder.ok());
  builder->plugin(recording("log", log));
  builder->plugin(recording("shell", log));
  builder->plugin(recording("updater", log));
  EXPECT_EQ(builder->plugin_names(), (std::vector<std::string>{"log", "shell", "updater"}));
  // The second log plugin replaces the first, yet joins at the end, so registering a name again
  // also changes its place in the order.
  builder->plugin(recording("log", log));
  EXPECT_EQ(builder->plugin_names(), (std::vector<std::string>{"shell", "updater", "log"}));
}

TEST(Builder, InitialisesCorePluginsFirstThenTheRegistryInOrderWithTheirConfiguration) {
  auto log = std::make_shared<EventLog>();
  auto app = testing::build_headless(testing::test_context({}, Json{{"shell", {{"open", true}}}}),
                                     [&](Builder& b) {
                                       b.plugin(recording("log", log));
                                       b.plugin(recording("shell", log));
                                       b.plugin(recording("updater", log));
                                       std::vector<std::unique_ptr<Plugin>> core;
                                       core.push_back(recording("path", log));
                                       core.push_back(recording("event", log));
                                       b.core_plugins(std::move(core));
                                       b.channel_plugin(recording("__CAIRN_CHANNEL__", log));
                                     });
  ASSERT_TRUE(app.app);
  // The test passes no updater configuration, yet the app has one, so the expected entry is taken
  // from the app and only checked not to be null.
  const std::string updater = app.app->config().plugin_config("updater").dump();
  ASSERT_NE(updater, "null");
  // Core plugins come up first, then the channel plugin, then the registry, although the registry
  // was filled first.
  EXPECT_EQ(log->entries(), (std::vector<std::string>{
                                "init:path:null",
                                "init:event:null",
                                "init:__CAIRN_CHANNEL__:null",
                                "init:log:null",
                                "init:shell:{\"open\":true}",
                                "init:updater:" + updater,
                            }));
  std::vector<std::string> order;
  for (auto* p : app.app->plugins()) order.emplace_back(p->name());
  // plugins() lists the registry before the core and channel plugins, so its order is not the
  // order of initialisation.
  EXPECT_EQ(order, (std::vector<std::string>{"log", "shell", "updater", "path", "event",
                                             "__CAIRN_CHANNEL__"}));
}

TEST(Builder, FirstInitialisationFailureStopsTheBuild) {
  auto log = std::make_shared<EventLog>();
  auto builder = Builder::create();
  ASSERT_TRUE(builder.ok());
  builder->toolkit([]() -> Result<std::unique_ptr<platform::Toolkit>> {
    return std::unique_ptr<platform::Toolkit>(new platform::headless::HeadlessToolkit());
  });
  auto failing = std::make_unique<RecordingPlugin>("log", log);
  // The hook must be set before the plugin is moved into the builder, because the failure has to
  // occur during the build.
  failing->on_initialize = [](App&) -> Result<void> { return fail("Not a directory"); };
  builder->plugin(std::move(failing));
  builder->plugin(recording("shell", log));
  auto app = std::move(*builder).build(testing::test_context());
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().diagnostic(),
            "PluginInitialization: failed to initialize plugin `log`: Not a directory");
  // shell is registered after log, so the failure keeps it from being initialised at all.
  EXPECT_EQ(log->count("init:shell:null"), 0u);
}

TEST(Builder, TheAboutItemShowsTheDefaultWindowIcon) {
  auto context = testing::test_context();
  // 4 by 4 pixels of four bytes each make a 64-byte buffer.
  context.default_window_icon = std::make_shared<const platform::Image>(
      platform::Image{.rgba = std::vector<std::uint8_t>(4 * 4 * 4, 0x80), .width = 4, .height = 4});
  // Copied before the context is moved away. The later check compares pointers, so the menu must
  // share this very image and not a copy.
  const auto icon = context.default_window_icon;
  auto app = testing::build_headless(std::move(context));
  ASSERT_TRUE(app.app);
  const auto& about = app.toolkit->application_menu().at(0).children.at(0);
  ASSERT_EQ(about.text, "About Halverd");
  ASSERT_TRUE(about.about);
  EXPECT_EQ(about.about->icon, icon);
}

TEST(Builder, InstallsTheDefaultMenu) {
  auto app = testing::build_headless(testing::test_context());
  ASSERT_TRUE(app.app);
  const auto& menu = app.toolkit->application_menu();
  ASSERT_EQ(menu.size(), 6u);
  std::vector<std::string> titles;
  for (auto& m : menu) titles.push_back(m.text);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Halverd", "File", "Edit", "View", "Window", "Help"}));
  EXPECT_EQ(menu[4].id, "__cairn_window_menu__");
  EXPECT_EQ(menu[5].id, "__cairn_help_menu__");
  EXPECT_TRUE(menu[5].children.empty());
  EXPECT_EQ(menu[0].children.front().text, "About Halverd");
  EXPECT_EQ(menu[0].children.back().text, "Quit Halverd");
  EXPECT_EQ(menu[1].children.front().text, "Close Window");

  // The shown menu is the application's menu object, whose Window and Help submenus are
  // recorded as such.
  auto menus = app.app->state().get<Menus>();
  ASSERT_TRUE(menus);
  ASSERT_TRUE(menus->app_menu());
  EXPECT_EQ(menus->app_menu()->items().size(), 6u);
  // Equal handles tie the first shown submenu to the first one of the menu object.
  EXPECT_EQ(menu[0].handle, menus->app_menu()->items()[0]->handle());
  ASSERT_TRUE(menus->windows_menu() && menus->help_menu());
  EXPECT_EQ(menus->windows_menu()->id(), "__cairn_window_menu__");
  EXPECT_EQ(menus->help_menu()->id(), "__cairn_help_menu__");
}

}  // namespace
}  // namespace halverd::shell
