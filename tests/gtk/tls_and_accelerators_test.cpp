// Pieces of the GTK backend that need no display: trust in the extra certificate authority, the
// GTK form of menu key equivalents and mnemonics, and the links an About dialog may open.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/gtk/gtk.menu.h"
#include "platform/gtk/wkg.tls.h"

namespace halverd::platform::gtk {
namespace {

// A file that cannot be opened gives an empty string, not a failure. For ca.pem that still parses,
// as a trust with no authorities, and shows up in the expectations that need a match.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(HALVERD_SOURCE_DIR) + "/tests/fixtures/tls/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The GError argument is null, so PEM that does not parse shows only as an empty pointer.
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
      {server.get(), "127.0.0.1", true},    {server.get(), "127.0.0.4", true},
      {server.get(), "localhost", true},    {server.get(), "127.0.0.5", false},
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
  EXPECT_EQ(
      trust->verified_identities(server.get(), "127.0.0.2"),
      (std::vector<std::string>{"127.0.0.2", "localhost", "127.0.0.1", "127.0.0.3", "127.0.0.4"}));
  EXPECT_TRUE(
      trust->verified_identities(certificate("untrusted-server.pem").get(), "127.0.0.1").empty());
}

// Empty text is a valid trust that holds nothing, while a certificate block that is begun but
// cannot be decoded is an error. Callers can thus tell "none configured" from "configured
// wrongly".
TEST(ExtraTrust, EmptyTrustsNothingAndBadPemIsAnError) {
  auto none = ExtraTrust::from_pem("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(none->verifies(certificate("server.pem").get(), "127.0.0.1"));
  EXPECT_FALSE(ExtraTrust::from_pem("-----BEGIN CERTIFICATE-----\nnot base64\n").ok());
}

// Letters map to the lowercase keyval even with Shift, which goes into the mask:
// Shift+Command+KeyZ is GDK_KEY_z with Control and Shift. Keypad digits keep keyvals of their own,
// and an unknown or empty key name gives no binding, whatever the modifiers.
TEST(KeyBinding, ModifiersAndKeysBecomeGtkAccelerators) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto shift = GDK_SHIFT_MASK;
  struct Case {
    Accelerator accelerator;
    std::optional<KeyBinding> expected;
  } cases[] = {
      {{.command = true, .key = "KeyW"}, KeyBinding{GDK_KEY_w, ctrl}},
      {{.shift = true, .command = true, .key = "KeyZ"},
       KeyBinding{GDK_KEY_z, GdkModifierType(ctrl | shift)}},
      // The command key and Control both become Control here.
      {{.control = true, .command = true, .key = "KeyF"}, KeyBinding{GDK_KEY_f, ctrl}},
      {{.alt = true, .command = true, .key = "KeyH"},
       KeyBinding{GDK_KEY_h, GdkModifierType(ctrl | GDK_MOD1_MASK)}},
      {{.key = "F11"}, KeyBinding{GDK_KEY_F11, GdkModifierType(0)}},
      {{.control = true, .key = "Plus"}, KeyBinding{GDK_KEY_plus, ctrl}},
      {{.shift = true, .key = "ArrowUp"}, KeyBinding{GDK_KEY_Up, shift}},
      {{.control = true, .key = "Digit7"}, KeyBinding{GDK_KEY_7, ctrl}},
      {{.control = true, .key = "Numpad3"}, KeyBinding{GDK_KEY_KP_3, ctrl}},
      {{.control = true, .key = "BracketLeft"}, KeyBinding{GDK_KEY_bracketleft, ctrl}},
      {{.key = "MediaPlayPause"}, KeyBinding{GDK_KEY_AudioPlay, GdkModifierType(0)}},
      {{.control = true, .key = "NoSuchKey"}, std::nullopt},
      {{.control = true, .key = ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_binding(c.accelerator), c.expected) << c.accelerator.key;
  }
}

// Walks the enum by number, so it relies on values without gaps and on BringAllToFront being the
// last; an item added after that one is not covered until the bound moves. Items without a default
// key are skipped.
TEST(KeyBinding, EveryPredefinedKeyEquivalentIsAGtkAccelerator) {
  for (int i = 0; i <= int(PredefinedItem::BringAllToFront); ++i) {
    if (auto accelerator = default_accelerator(PredefinedItem(i))) {
      EXPECT_TRUE(key_binding(*accelerator)) << i;
    }
  }
}

MenuEntry predefined(PredefinedItem item, std::optional<Accelerator> accelerator = std::nullopt) {
  return {.kind = MenuEntry::Kind::Predefined,
          .accelerator = std::move(accelerator),
          .predefined = item};
}

// Close Window and Quit keep their keys ahead of the page, wherever they sit and whatever key
// they have; full screen is F11 even where the menu asks for Command+Control+F.
TEST(KeyBinding, CloseAndQuitAreTheOnlyReservedKeys) {
  const auto ctrl = GDK_CONTROL_MASK;
  MenuEntry file{
      .kind = MenuEntry::Kind::Submenu,
      .children = {predefined(PredefinedItem::CloseWindow), predefined(PredefinedItem::Copy)}};
  MenuEntry app{
      .kind = MenuEntry::Kind::Submenu,
      .children = {predefined(PredefinedItem::Quit,
                              Accelerator{.alt = true, .command = true, .key = "KeyX"}),
                   predefined(PredefinedItem::Fullscreen,
                              Accelerator{.control = true, .command = true, .key = "KeyF"})}};
  EXPECT_EQ(reserved_key_bindings({app, file}),
            (std::vector<KeyBinding>{{GDK_KEY_x, GdkModifierType(ctrl | GDK_MOD1_MASK)},
                                     {GDK_KEY_w, ctrl}}));
  EXPECT_EQ(key_binding(*predefined_accelerator(app.children[1])),
            (KeyBinding{GDK_KEY_F11, GdkModifierType(0)}));

  GdkEventKey press{};
  press.type = GDK_KEY_PRESS;
  struct Case {
    guint key;
    guint state;
    bool expected;
  };
  for (const Case& c : {Case{GDK_KEY_w, ctrl, true}, Case{GDK_KEY_W, ctrl, true},
                        Case{GDK_KEY_w, ctrl | GDK_MOD2_MASK, true},  // Num Lock is no modifier
                        Case{GDK_KEY_w, ctrl | GDK_SHIFT_MASK, false}, Case{GDK_KEY_w, 0, false},
                        Case{GDK_KEY_f, ctrl, false}}) {
    press.keyval = c.key;
    press.state = c.state;
    EXPECT_EQ(matches({GDK_KEY_w, ctrl}, press), c.expected) << c.key << " " << c.state;
  }
}

TEST(AboutDialog, OnlyWebAndMailLinksOpen) {
  for (const char* uri : {"https://halverd.io", "HTTP://x", "mailto:a@b.c"}) {
    EXPECT_TRUE(about_link_allowed(uri)) << uri;
  }
  for (const char* uri :
       {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "http", "", "ftp://x"}) {
    EXPECT_FALSE(about_link_allowed(uri)) << uri;
  }
}

TEST(MnemonicLabel, MarksTheCharacterAndKeepsUnderscoresLiteral) {
  struct Case {
    const char* text;
    std::optional<std::size_t> mnemonic;
    bool on_menu_bar;
    const char* label;
  };
  for (const Case& c :
       {Case{"Close Window", 1, false, "C_lose Window"}, Case{"Cut", std::nullopt, false, "Cut"},
        Case{"snake_case", 0, false, "_snake__case"},
        Case{"Edit", std::nullopt, true, "_Edit"},  // a title's first letter
        Case{"Page", 2, true, "Pa_ge"}, Case{"& Co", std::nullopt, true, "& _Co"},
        Case{"Short", 99, false, "Short"}}) {
    MenuEntry entry;
    entry.text = c.text;
    entry.mnemonic = c.mnemonic;
    EXPECT_EQ(mnemonic_label(entry, c.on_menu_bar), c.label) << c.text;
  }
}

}  // namespace
}  // namespace halverd::platform::gtk
