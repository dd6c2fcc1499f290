/*
 * Runs create_updater_state on JSON sections and checks either the exact error text or the parsed
 * configuration. The first test walks a table of inputs in which a row's message decides the
 * branch: refused rows compare the text and stop, accepted rows go on to the fields. The second
 * test builds a section from the deployment's own endpoint and key, so a bad deployment value
 * fails here and not when an update is looked for.
 */
#include <gtest/gtest.h>

#include "shell/deployment.h"
#include "update/plugin.h"

namespace halverd::update {
namespace {

TEST(UpdaterConfig, ReadsEndpointsAndKeyAndRequiresHttps) {
  struct Case {
    std::string_view json;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"endpoints":["https://a.example/latest.json","https://b.example/{{target}}"],"pubkey":"K"})",
       ""},
      // An empty list passes; building a checker refuses it.
      {R"({"pubkey":"K"})", ""},
      {R"({"endpoints":[],"pubkey":"K","dangerousInsecureTransportProtocol":true})", ""},
      {R"({"endpoints":["https://a.example/","http://b.example/"],"pubkey":"K"})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"endpoints":["http://a.example/"],"pubkey":"K","dangerousInsecureTransportProtocol":true})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"endpoints":["HTTPS://a.example/"],"pubkey":"K"})", ""},
      {R"({"endpoints":["ftp://a.example/"],"pubkey":"K"})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"endpoints":["https://a.example/"]})", "missing field `pubkey`"},
      {R"({"endpoints":"https://a.example/","pubkey":"K"})",
       "invalid type: string \"https://a.example/\", expected a list of endpoint URLs"},
      {R"({"endpoints":["/relative"],"pubkey":"K"})", "invalid endpoint URL \"/relative\""},
      {"null", "invalid type: null, expected the updater configuration object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto state = create_updater_state(Json::parse(c.json));
    if (!c.error.empty()) {
      ASSERT_FALSE(state.ok());
      EXPECT_EQ(state.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(state->config.pubkey, "K");
    // The JSON has no place for these in the rows above, so they must come out unset.
    EXPECT_FALSE(state->target);
    EXPECT_FALSE(state->version_rule);
    EXPECT_TRUE(state->headers.empty());
  }
}

TEST(UpdaterConfig, TheDeploymentsSectionIsValid) {
  const Json section = {{"endpoints", {shell::deployment().update_endpoint}},
                        {"pubkey", shell::deployment().updater_pubkey}};
  auto state = create_updater_state(section);
  ASSERT_TRUE(state.ok()) << state.error().message;
  ASSERT_EQ(state->config.endpoints.size(), 1u);
  EXPECT_EQ(state->config.endpoints[0].pathname(), "/updates/desktop/stable/manifest/latest.json");
  EXPECT_EQ(UpdaterPlugin{}.name(), "updater");
  // A default-constructed plugin has null state, which callers must expect.
  EXPECT_EQ(UpdaterPlugin{}.state(), nullptr);
}

}  // namespace
}  // namespace halverd::update
