// Pieces of the GTK backend that need no display: trust in the extra certificate authority, and
// the reading of menu key equivalents.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/gtk/gtk.menu.h"
#include "platform/gtk/wkg.tls.h"

namespace halverd::platform::gtk {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(HALVERD_SOURCE_DIR) + "/tests/fixtures/tls/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

GObjectPtr<GTlsCertificate> certificate(const std::string& name) {
  const std::string pem = fixture(name);
  return GObjectPtr<GTlsCertificate>::adopt(
      g_tls_certificate_new_from_pem(pem.data(), gssize(pem.size()), nullptr));
}

TEST(ExtraTrust, VerifiesOnlyCertificatesOfTheAuthorityForTheirHosts) {
  auto trust = ExtraTrust::from_pem(fixture("ca.pem"));
  ASSERT_TRUE(trust.ok());
  const auto server = certificate("server.pem");
  const auto stranger = certificate("untrusted-server.pem");
  ASSERT_TRUE(server && stranger);

  struct Case {
    GTlsCertificate* certificate;
    const char* host;
    bool verifies;
  } cases[] = {
      {server.get(), "127.0.0.1", true},  {server.get(), "127.0.0.4", true},
      {server.get(), "localhost", true},  {server.get(), "127.0.0.5", false},
      {server.get(), "example.com", false}, {server.get(), "", false},
      {stranger.get(), "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trust->verifies(c.certificate, c.host), c.verifies) << c.host;
  }
}

TEST(ExtraTrust, IdentitiesAreThoseTheCertificateVerifiesFor) {
  auto trust = ExtraTrust::from_pem(fixture("ca.pem"));
  ASSERT_TRUE(trust.ok());
  const auto server = certificate("server.pem");
  EXPECT_EQ(trust->verified_identities(server.get(), "127.0.0.2"),
            (std::vector<std::string>{"127.0.0.2", "localhost", "127.0.0.1", "127.0.0.3",
                                      "127.0.0.4"}));
  EXPECT_TRUE(trust->verified_identities(certificate("untrusted-server.pem").get(), "127.0.0.1")
                  .empty());
}

TEST(ExtraTrust, EmptyTrustsNothingAndBadPemIsAnError) {
  auto none = ExtraTrust::from_pem("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(none->verifies(certificate("server.pem").get(), "127.0.0.1"));
  EXPECT_FALSE(ExtraTrust::from_pem("-----BEGIN CERTIFICATE-----\nnot base64\n").ok());
}

TEST(Accelerator, ReadsModifiersAndKeys) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto shift = GDK_SHIFT_MASK;
  struct Case {
    const char* text;
    std::optional<Accelerator> expected;
  } cases[] = {
      {"CmdOrCtrl+W", Accelerator{GDK_KEY_w, ctrl}},
      {"CmdOrCtrl+Shift+Z", Accelerator{GDK_KEY_z, GdkModifierType(ctrl | shift)}},
      // Command and Control both become Control here.
      {"Ctrl+CmdOrCtrl+F", Accelerator{GDK_KEY_f, ctrl}},
      {"CmdOrCtrl+Alt+H", Accelerator{GDK_KEY_h, GdkModifierType(ctrl | GDK_MOD1_MASK)}},
      {"Super+Space", Accelerator{GDK_KEY_space, GDK_SUPER_MASK}},
      {"F11", Accelerator{GDK_KEY_F11, GdkModifierType(0)}},
      {"Ctrl++", Accelerator{GDK_KEY_plus, ctrl}},
      {"shift+arrowup", Accelerator{GDK_KEY_Up, shift}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Hyper+A", std::nullopt},
      {"Ctrl+NoSuchKey", std::nullopt},
      {"F25", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace halverd::platform::gtk
