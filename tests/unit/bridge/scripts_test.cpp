// The injected scripts: order, slots, switches, and what a prepared webview is given.

#include "bridge/scripts.h"

#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace halverd::bridge::testing {
namespace {

// A slot that fill did not replace keeps its prefix, so finding either prefix means that a script
// would reach the page with a hole in it.
bool has_unfilled_slot(const std::string& script) {
  return script.find("__TEMPLATE_") != std::string::npos ||
         script.find("__RAW_") != std::string::npos;
}

TEST(Fill, ReplacesValueAndRawSlotsInOnePass) {
  // The value for a looks like a raw slot itself. It must come out untouched, since replacing in a
  // second pass would let a value pull code into the script.
  scripts::Slots slots{.values = {{"a", "\"__RAW_b__\""}}, .raw = {{"b", "run()"}}};
  // Names that are no slots, such as __CAIRN__, stay as they are, and so does a slot without an
  // entry, here c. The line below adds a slot that lacks its closing underscores.
  EXPECT_EQ(scripts::fill("x(__TEMPLATE_a__); __RAW_b__; __CAIRN__.y; __TEMPLATE_c__", slots),
            "x(\"__RAW_b__\"); run(); __CAIRN__.y; __TEMPLATE_c__");
  EXPECT_EQ(scripts::fill("__RAW_b", slots), "__RAW_b");
}

TEST(PageScripts, ComeInOrderWithTheKeyOnlyInTheInvokeScript) {
  const std::string key = "k3Y+k3Y+k3Y+k3Y+k3Y!";
  auto list = scripts::page_scripts({.invoke_key = key,
                                     .window_label = "main",
                                     .webview_label = "view",
                                     .plugin_scripts = {"/* one */", "", "/* two */"}});
  // Four fixed scripts and two from plugins: the empty plugin script is left out instead of taking
  // a place. The count must hold before the list is indexed.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_NE(list[0].find("Object.defineProperty(window, 'isCairn'"), std::string::npos);
  EXPECT_NE(list[1].find("const invokeKey = \"" + key + "\""), std::string::npos);
  EXPECT_NE(list[2].find("currentWindow: { label: \"main\" }"), std::string::npos);
  EXPECT_NE(list[2].find("currentWebview: { label: \"view\" }"), std::string::npos);
  EXPECT_NE(list[3].find("deepFreeze({\"pattern\":\"brownfield\"})"), std::string::npos);
  EXPECT_NE(list[3].find("'runCallback'"), std::string::npos);
  EXPECT_NE(list[3].find("__internal_unstable_listeners_function_id__"), std::string::npos);
  EXPECT_EQ(list[4], "/* one */");
  EXPECT_EQ(list[5], "/* two */");
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_FALSE(has_unfilled_slot(list[i])) << i;
    // The script at index 1 hands the key to the invoke code. In any other script the key would be
    // exposed where it is not needed.
    if (i != 1) {
      EXPECT_EQ(list[i].find(key), std::string::npos) << i;
    }
  }
  // The combined script freezes nothing unless asked to.
  EXPECT_EQ(list[3].find("Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_EQ(list[3].find("set_webview_zoom"), std::string::npos);
}

TEST(PageScripts, SwitchesAddPrototypeFreezingAndZoomKeys) {
  auto list = scripts::page_scripts({.invoke_key = "k",
                                     .window_label = "main",
                                     .webview_label = "main",
                                     .freeze_prototype = true,
                                     .zoom_hotkeys = true});
  // The four fixed scripts and the zoom script, as no plugin script was given. Freezing adds no
  // entry of its own: it fills a part of the combined script at index 3.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_NE(list[3].find("Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_NE(list[4].find("plugin:webview|set_webview_zoom"), std::string::npos);
  EXPECT_FALSE(has_unfilled_slot(list[4]));
}

TEST(PluginScripts, AreFilledAndNameTheirCommands) {
  const std::string window = scripts::window_plugin_script();
  EXPECT_NE(window.find("data-cairn-drag-region"), std::string::npos);
  // The system's name is filled in as a quoted string, so the test builds the same text from
  // os_name() and does not depend on one platform here.
  EXPECT_NE(window.find("const osName = \"" + std::string(scripts::os_name()) + "\""),
            std::string::npos);
  EXPECT_NE(scripts::webview_plugin_script().find("plugin:webview|print"), std::string::npos);
  EXPECT_NE(scripts::event_plugin_script().find("__CAIRN_EVENTS__"), std::string::npos);
  EXPECT_NE(scripts::path_plugin_script().find(R"({ sep: "/", delimiter: ":" })"),
            std::string::npos);
  for (const auto& s : {window, scripts::webview_plugin_script(), scripts::event_plugin_script(),
                        scripts::path_plugin_script()}) {
    EXPECT_FALSE(has_unfilled_slot(s));
  }
}

TEST_F(BridgeTest, APreparedWebviewGetsTheScriptsTheSchemeAndTheMessageHandler) {
  run([&] {
    const auto& attributes = page().attributes();
    const auto& list = attributes.initialization_scripts;
    // Makes the indexing below valid. The exact count is checked after the plugin script, so that
    // a surplus script does not hide the other results.
    ASSERT_GE(list.size(), 5u);
    EXPECT_NE(list[1].find(h.app->invoke_key()), std::string::npos);
    // The plugins' scripts in registry order: the test plugin's is the only one.
    EXPECT_EQ(list[4], "/* test plugin script */");
    EXPECT_EQ(list.size(), 5u);
    bool ipc = false;
    // Comparison binds tighter than the logical and, so an entry counts only if it is named ipc
    // and its handler is not empty.
    for (const auto& [name, handler] : attributes.schemes) ipc |= name == "ipc" && handler;
    EXPECT_TRUE(ipc);
    EXPECT_TRUE(attributes.on_message);
  });
}

}  // namespace
}  // namespace halverd::bridge::testing
