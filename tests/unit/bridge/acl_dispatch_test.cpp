// The policy behind dispatch: both transports, each with the URL it is checked with (the Origin
// header on the custom-scheme channel, the frame's full URL on the post-message channel).

#include <gtest/gtest.h>

#include "bridge/acl.h"
#include "bridge_fixture.h"
#include "shell/access_tables.h"

namespace halverd::bridge::testing {
namespace {

class AclDispatch : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    auto tables = shell::build_access_tables(shell::resolved_access_policy());
    ASSERT_TRUE(tables) << tables.error().message;
    // The test plugin's "caller" command, granted the way the policy grants all of its commands.
    tables->allowed["plugin:test|caller"] = tables->allowed.at("plugin:app|version");
    tables->allowed["plugin:test|keep"] = tables->allowed.at("plugin:app|version");
    ASSERT_TRUE(set_access_check(
        *h.app, std::make_shared<AclCheck>(
                    std::make_shared<const shell::AccessTables>(std::move(*tables)))));
  }

  std::string scheme_call(std::string command, std::string origin) {
    auto r = request(std::move(command));
    set_header(r, "Origin", std::move(origin));
    auto answer = send(std::move(r));
    return answer ? body_of(*answer) : "<no answer>";
  }
};

TEST_F(AclDispatch, CustomSchemeChannelIsCheckedWithTheOrigin) {
  run([&] {
    EXPECT_EQ(Json::parse(scheme_call("plugin:test|caller", "https://127.0.0.1:47443"))["url"],
              "https://127.0.0.1:47443/");
    EXPECT_EQ(scheme_call("plugin:test|caller", "https://127.0.0.4:47443"),
              R"("Command plugin:test|caller not allowed by ACL")");
    EXPECT_EQ(scheme_call("plugin:test|caller", "http://127.0.0.1:47443"),
              R"("Command plugin:test|caller not allowed by ACL")");
    // Commands outside the policy, refused before they are routed.
    EXPECT_EQ(scheme_call("plugin:window|close", "https://127.0.0.1:47443"),
              R"("Command plugin:window|close not allowed by ACL")");
    EXPECT_EQ(scheme_call("plugin:test|echo", "https://127.0.0.1:47443"),
              R"("Command plugin:test|echo not allowed by ACL")");
  });
}

// The policy hands out its prepared answers without counting references; a call that is still
// running when the policy is replaced keeps the old one, so its grants stay readable.
TEST_F(AclDispatch, GrantsOfACallOutliveAReplacedPolicy) {
  run([&] {
    auto r = request("plugin:test|keep");
    set_header(r, "Origin", "https://127.0.0.1:47443");
    send(std::move(r));
    ASSERT_TRUE(plugin->kept);
    ASSERT_TRUE(set_access_check(*h.app, std::make_shared<DenyAll>()));
    const Grants& grants = plugin->kept->grants();
    ASSERT_EQ(grants.size(), 2u);
    for (const Grant& grant : grants) {
      const auto* remote = std::get_if<Grant::Remote>(&grant.origin);
      ASSERT_TRUE(remote);
      EXPECT_TRUE(remote->pattern.starts_with("https://127.0.0.1:47443")) << remote->pattern;
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    }
    plugin->kept->resolve(Json("done"));
    plugin->kept.reset();
  });
}

TEST_F(AclDispatch, PostMessageChannelIsCheckedWithTheFrameUrl) {
  run_steps({
      [&] { ASSERT_TRUE(page().navigate("https://127.0.0.1:47443/app/x?y=1#z")); },
      [&] { post(call_object("plugin:test|caller", Json::object())); },
      [&] { ASSERT_TRUE(page().navigate("https://127.0.0.4:47443/app/x")); },
      [&] { post(call_object("plugin:test|caller", Json::object())); },
      [&] {
        const auto evaluated = scripts();
        ASSERT_EQ(evaluated.size(), 2u);
        EXPECT_NE(evaluated[0].find(R"("url":"https://127.0.0.1:47443/app/x?y=1#z")"),
                  std::string::npos)
            << evaluated[0];
        EXPECT_EQ(
            evaluated[1],
            R"(window.__CAIRN__.runCallback(22, "Command plugin:test|caller not allowed by ACL"))");
      },
  });
}

}  // namespace
}  // namespace halverd::bridge::testing
