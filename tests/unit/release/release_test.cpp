/*
 * Exercises the release tools on files in a scratch folder: making keys, signing, packing a
 * bundle, writing the update manifest and checking the finished set. Results are put through the
 * updater's own functions, such as verify_signature, extract_bundle and read_release_manifest, so
 * that what is published stays in step with what an installed copy accepts. The full path is
 * package, then sign_file on the archive, then write_manifest with the signature it returned, then
 * verify. Refusals are checked by their message and by the files they leave: no new ones, and
 * existing ones unchanged.
 */
#include "release.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <map>

#include "support/json.h"
#include "testing/release_fixture.h"
#include "update/archive.h"
#include "update/bundle.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace halverd::release {
namespace {

namespace tr = testing::release;
using ::testing::HasSubstr;

std::string b64(std::string_view bytes) {
  return base64_text(bytes);
}

// Sorted because directory_iterator has no fixed order. Tests compare the whole list, so a
// leftover file fails them just as a missing one does. Subfolders are listed but not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test runs on its own instance, and so with its own scratch folder, key pair and empty out
// folder.
class ReleaseTest : public ::testing::Test {
 protected:
  // The empty password leaves the secret key unencrypted, so tests can sign without giving one.
  // keygen refuses files that exist, so this relies on dir_ being new.
  void SetUp() override {
    keys_ = {dir_ / "release.key", dir_ / "release.pub"};
    ASSERT_TRUE(keygen(keys_, {}));
    fs::create_directories(dir_ / "out");
  }

  // A bundle as `cmake --install` lays it out.
  fs::path make_bundle(std::string_view name = "halverd") {
    const fs::path bundle = dir_ / "bundles" / name;
    fs::create_directories(bundle / "resources/deep");
    tr::write_text(bundle / "HALVERD-BUNDLE", "Halverd bundle\nprogram: halverd\nversion: 0.2.0\n");
    // The program is made setuid (04755) right after this, so that a test can see the extra bit
    // gone once the bundle has been packed and unpacked.
    tr::write_text(bundle / "halverd", "#!/bin/sh\necho new\n");
    ::chmod((bundle / "halverd").c_str(), 04755);
    tr::write_text(bundle / "resources/deep/page.txt", "page");
    tr::write_text(bundle / "halverd.png", std::string(70000, 'p'));
    // Both links are relative and stay inside the bundle: from resources, ../halverd.png goes up
    // one level to the bundle itself. create_symlink throws when the link exists, so a test can
    // use each bundle name only once.
    fs::create_symlink("resources/deep/page.txt", bundle / "current-page");
    fs::create_symlink("../halverd.png", bundle / "resources/icon");
    return bundle;
  }

  // Signs with the fixture's keys when keys is null, and writes the signature beside the file with
  // .sig added. The returned string is that signature file's whole text in base64, the form a
  // manifest carries.
  Result<std::string> sign_file(const fs::path& file, SignatureForm form = SignatureForm::Prehashed,
                                const KeyPairFiles* keys = nullptr) {
    SignOptions options;
    options.secret_key = (keys ? *keys : keys_).secret_key;
    options.file = file;
    options.signature = file.string() + ".sig";
    options.form = form;
    return sign(options);
  }

  // The whole text of the public key file in base64, as verify_signature takes it.
  std::string public_key(const KeyPairFiles& keys) const {
    return b64(tr::read_text(keys.public_key));
  }

  tr::ScratchDir dir_;
  KeyPairFiles keys_;
};

// What sign writes is what the updater accepts, in both signature forms, and nothing else.
TEST_F(ReleaseTest, SignaturesVerifyWithTheUpdatersVerifier) {
  tr::write_text(dir_ / "archive", std::string(100000, 'a') + "end");
  const auto bytes = tr::read_bytes(dir_ / "archive");
  KeyPairFiles other{dir_ / "other.key", dir_ / "other.pub"};
  ASSERT_TRUE(keygen(other, {}));
  auto tampered = bytes;
  // A single flipped bit. The length and all other bytes stay the same, so only the signature can
  // show the change.
  tampered[5000] ^= 1;

  for (const auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    auto encoded = sign_file(dir_ / "archive", form);
    ASSERT_TRUE(encoded) << encoded.error().message;
    EXPECT_EQ(*encoded, b64(tr::read_text(dir_ / "archive.sig")));
    auto decoded = update::decode_base64(*encoded);
    ASSERT_TRUE(decoded);
    // The signature is itself text in lines, and the second line holds the signature bytes in
    // base64. line is the index just after the first newline: with that newline at 40, the
    // substring starts at 41 and ends before the second newline.
    const std::size_t line = decoded->find('\n') + 1;
    auto tagged = update::decode_base64(decoded->substr(line, decoded->find('\n', line) - line));
    ASSERT_TRUE(tagged);
    // The first two bytes name the algorithm: ED signs a hash of the file, Ed the file's bytes
    // themselves.
    EXPECT_EQ(tagged->substr(0, 2), form == SignatureForm::Prehashed ? "ED" : "Ed");
    EXPECT_TRUE(update::verify_signature(bytes, *encoded, public_key(keys_)));

    auto changed = update::verify_signature(tampered, *encoded, public_key(keys_));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), "The signature verification failed");
    // The bytes are intact here and only the key differs, which has a message of its own instead
    // of the general failure.
    auto wrong_key = update::verify_signature(bytes, *encoded, public_key(other));
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error().message(),
              "The signature was created with a different key than the one provided");
  }

  // A public key that is not the secret key's own is refused before anything is written.
  fs::remove(dir_ / "archive.sig");
  // The signature left by the loop was removed first; otherwise the last check would find it and
  // could not show that the refused call wrote nothing.
  SignOptions mismatched{.secret_key = keys_.secret_key,
                         .file = dir_ / "archive",
                         .signature = dir_ / "archive.sig",
                         .public_key = other.public_key};
  auto refused = sign(mismatched);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("does not belong to the secret key"));
  EXPECT_FALSE(fs::exists(dir_ / "archive.sig"));
}

TEST_F(ReleaseTest, KeygenNeverOverwrites) {
  const std::string secret = tr::read_text(keys_.secret_key), pub = tr::read_text(keys_.public_key);
  // Both files exist, then only the public one, then only the secret one. One existing file is
  // enough for a refusal, and the new half must not be written either, or a pair would be made of
  // keys that do not belong together.
  for (const auto& files : {keys_, KeyPairFiles{dir_ / "new.key", keys_.public_key},
                            KeyPairFiles{keys_.secret_key, dir_ / "new.pub"}}) {
    auto again = keygen(files, {});
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().message, HasSubstr("exists already; not overwritten"));
  }
  EXPECT_EQ(tr::read_text(keys_.secret_key), secret);
  EXPECT_EQ(tr::read_text(keys_.public_key), pub);
  EXPECT_FALSE(fs::exists(dir_ / "new.key"));
  EXPECT_FALSE(fs::exists(dir_ / "new.pub"));
}

// The secret key encrypted with minisign's scrypt parameters: no password or a wrong one signs
// nothing.
TEST_F(ReleaseTest, AnEncryptedKeyNeedsItsPassword) {
  const KeyPairFiles keys{dir_ / "locked.key", dir_ / "locked.pub"};
  ASSERT_TRUE(keygen(keys, {.text = "correct horse"}));
  tr::write_text(dir_ / "archive", "bytes");
  // The same options serve all three calls and only the password changes, so the two failures and
  // the success differ by nothing else.
  SignOptions options{
      .secret_key = keys.secret_key, .file = dir_ / "archive", .signature = dir_ / "archive.sig"};
  auto missing = sign(options);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("is encrypted: a password is needed"));
  options.password.text = "wrong horse";
  auto wrong = sign(options);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "wrong password for the secret key");
  EXPECT_FALSE(fs::exists(dir_ / "archive.sig"));
  options.password.text = "correct horse";
  auto encoded = sign(options);
  ASSERT_TRUE(encoded) << encoded.error().message;
  EXPECT_TRUE(
      update::verify_signature(tr::read_bytes(dir_ / "archive"), *encoded, public_key(keys)));
}

// Other users may read the key's file: it signs, and says so once.
TEST_F(ReleaseTest, ASecretKeyOthersCanReadSignsWithAWarning) {
  tr::write_text(dir_ / "archive", "bytes");
  for (const mode_t mode : {0600, 0400, 0640, 0604, 0644}) {
    // The trace prints the mode in decimal: 0640 appears as 416.
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(keys_.secret_key.c_str(), mode), 0);
    std::vector<std::string> warnings;
    SignOptions options{.secret_key = keys_.secret_key,
                        .file = dir_ / "archive",
                        .signature = dir_ / "archive.sig",
                        .warn = [&](const std::string& line) { warnings.push_back(line); }};
    ASSERT_TRUE(sign(options));
    // 0044 holds the read bits of group and others. 0600 and 0400 have neither, so they give no
    // warning; 0640 & 0044 is 0040, so it gives one.
    if ((mode & 0044) == 0) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], fmt::format("warning: the secret key {} can be read by other users "
                                         "(mode {:04o}); chmod 600 it",
                                         keys_.secret_key.string(), mode));
    }
  }
}

// A key file whose scrypt cost was raised (by a tamperer, or a tool with other limits) is
// refused in one line before the password is asked for; at the tool's own cost it signs (above).
TEST_F(ReleaseTest, ScryptParametersAboveTheToolsMaximumAreRefusedAtOnce) {
  const KeyPairFiles keys{dir_ / "locked.key", dir_ / "locked.pub"};
  ASSERT_TRUE(keygen(keys, {.text = "correct horse"}));
  tr::write_text(dir_ / "archive", "bytes");
  const std::string text = tr::read_text(keys.secret_key);
  const std::size_t line_start = text.find('\n') + 1;
  const std::size_t line_end = text.find('\n', line_start);
  const auto raw = update::decode_base64(text.substr(line_start, line_end - line_start));
  ASSERT_TRUE(raw);
  // Algorithm, KDF and checksum tags, the salt, then opslimit and memlimit, little-endian.
  const std::size_t ops_at = 6 + crypto_pwhash_scryptsalsa208sha256_SALTBYTES, mem_at = ops_at + 8;
  // Copies the key bytes and writes value over the eight at index at, lowest byte first: i = 0
  // stores the low byte, i = 7 the high one. The salt has 32 bytes, so ops_at is 6 + 32 = 38 and
  // mem_at is 46, and each call changes one limit and keeps the other.
  auto with = [&](std::size_t at, std::uint64_t value) {
    std::string changed = *raw;
    for (int i = 0; i < 8; ++i) changed[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return changed;
  };
  // These are the two maximums in the message, 33554432 and 1073741824. One more than each is the
  // smallest value that must fail. The all-ones value is the largest that fits the field, and
  // would expose a comparison that narrows or overflows.
  const std::uint64_t ops_max = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
  const std::uint64_t mem_max = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
  for (const std::string& tampered :
       {with(ops_at, ops_max + 1), with(mem_at, mem_max + 1), with(mem_at, ~std::uint64_t{0})}) {
    // Only the second line is replaced; the text before it and everything from its newline on are
    // kept. Each round starts from the original text and raw bytes, so changes do not add up.
    tr::write_text(keys.secret_key, text.substr(0, line_start) + update::encode_base64(tampered) +
                                        text.substr(line_end));
    bool asked = false;
    // The password is offered through prompt instead of text, so that asked shows whether sign got
    // as far as wanting it. The prompt would give the right one, so a refusal cannot be due to the
    // password.
    SignOptions options{.secret_key = keys.secret_key,
                        .password = {.prompt = [&]() -> Result<std::string> {
                          asked = true;
                          return std::string("correct horse");
                        }},
                        .file = dir_ / "archive",
                        .signature = dir_ / "archive.sig"};
    auto refused = sign(options);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message, HasSubstr("above this tool's maximum of 33554432 and "
                                                   "1073741824"));
    EXPECT_EQ(refused.error().message.find('\n'), std::string::npos);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(fs::exists(dir_ / "archive.sig"));
  }
}

// The same folder gives the same bytes, and the updater unpacks them into the same folder.
TEST_F(ReleaseTest, PackagingIsDeterministic) {
  const fs::path bundle = make_bundle();
  // The third argument fixes the modification time stored in the archive; the unpacked program's
  // st_mtim is compared with it below.
  ASSERT_TRUE(package(bundle, dir_ / "out/one.tar.gz", 1700000000));
  // Newer times on disk change nothing once the time is fixed.
  fs::last_write_time(bundle / "halverd.png", fs::file_time_type::clock::now());
  ASSERT_TRUE(package(bundle, dir_ / "out/two.tar.gz", 1700000000));
  EXPECT_EQ(tr::read_bytes(dir_ / "out/one.tar.gz"), tr::read_bytes(dir_ / "out/two.tar.gz"));
  // Exactly the two archives: packaging must not leave a temporary file beside its output.
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"one.tar.gz", "two.tar.gz"}));

  fs::create_directories(dir_ / "unpacked");
  // Unpacking drops the top folder of the archive: halverd/current-page in the listing below
  // arrives as unpacked/current-page.
  ASSERT_TRUE(update::extract_bundle(tr::read_bytes(dir_ / "out/one.tar.gz"), dir_ / "unpacked"));
  EXPECT_EQ(tr::read_text(dir_ / "unpacked/resources/deep/page.txt"), "page");
  // read_symlink returns the stored target, which shows that the link was kept as a link and not
  // replaced by a copy of the page.
  EXPECT_EQ(fs::read_symlink(dir_ / "unpacked/current-page"), "resources/deep/page.txt");
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "unpacked/halverd").c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so this also shows
  // that the 04000 of the packed program is gone.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);

  std::string listing;
  tr::run({"tar", "-tvzf", (dir_ / "out/one.tar.gz").string()}, &listing);
  // tar prints owner and group here. Numeric zeros mean that the archive does not depend on which
  // user packs it.
  EXPECT_THAT(listing, HasSubstr(" 0/0 "));
  EXPECT_THAT(listing, HasSubstr("halverd/HALVERD-BUNDLE\n"));
  // A smaller offset means an earlier entry. Entries need a fixed order, because the order in
  // which a file system lists a folder may differ between two copies of the same bundle.
  EXPECT_LT(listing.find("halverd/HALVERD-BUNDLE"), listing.find("halverd/current-page"));
}

// What the updater would refuse is never packaged, and nothing is left behind.
TEST_F(ReleaseTest, PackagingRefusesWhatTheUpdaterRefuses) {
  // spoil changes a good bundle in one way, so the refusal can be put down to that change.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string message;
  };
  // The escaping link sits in resources, so its first .. reaches the bundle and its second leaves
  // it. The sample bundle's own ../halverd.png goes up only once and is allowed, as the other
  // tests show by packing it.
  const std::vector<Case> cases = {
      {"absolute link", [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "l"); },
       "the link is absolute or leads outside the bundle"},
      {"escaping link",
       [](const fs::path& b) { fs::create_symlink("../../outside", b / "resources/l"); },
       "the link is absolute or leads outside the bundle"},
      {"pipe", [](const fs::path& b) { ::mkfifo((b / "pipe").c_str(), 0644); },
       "devices, pipes and sockets cannot be part of a release"},
      {"no marker", [](const fs::path& b) { fs::remove(b / "HALVERD-BUNDLE"); },
       "it has no HALVERD-BUNDLE marker file"},
  };
  for (const auto& c : cases) {
    // Each case has its own bundle, so what one case spoils does not reach the next.
    const fs::path bundle = make_bundle(c.name);
    c.spoil(bundle);
    auto result = package(bundle, dir_ / "out/release.tar.gz", std::nullopt);
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error().message, HasSubstr(c.message)) << c.name;
    // An empty folder rules out a temporary file as well as the archive. All cases share out, so a
    // leftover would also fail the cases after it.
    EXPECT_TRUE(fs::is_empty(dir_ / "out")) << c.name;
  }
}

// Platforms are released one by one into one manifest; an older version is refused unless
// allowed, and a newer one starts a new set of platforms.
TEST_F(ReleaseTest, ManifestMergesPlatformsAndRefusesDowngrades) {
  const fs::path file = dir_ / "latest.json";
  // A valid entry for one platform; tests change single fields of it. The signature is just a
  // phrase in base64, which is enough because write_manifest has no key to verify it with and
  // checks only its form.
  auto entry = [&](const std::string& version, const std::string& platform) {
    return ManifestEntry{.manifest = file,
                         .version = version,
                         .platform = platform,
                         .url = "https://example.com/" + platform + ".tar.gz",
                         .signature = b64("signature of " + platform),
                         .notes = std::nullopt,
                         .pub_date = "2025-03-04T09:05:07+02:00"};
  };
  auto first = entry("0.2.0", "linux-x86_64");
  first.notes = "Faster start.";
  ASSERT_TRUE(write_manifest(first));
  // The leading v is dropped, so this is the same version and the platform joins the one already
  // there. The entry has no notes, and the manifest keeps those written before.
  ASSERT_TRUE(write_manifest(entry("v0.2.0", "linux-aarch64")));
  Json manifest = Json::parse(tr::read_text(file));
  EXPECT_EQ(manifest["version"], "0.2.0");
  EXPECT_EQ(manifest["notes"], "Faster start.");
  EXPECT_EQ(manifest["pub_date"], "2025-03-04T09:05:07+02:00");
  EXPECT_EQ(manifest["platforms"].size(), 2u);
  EXPECT_EQ(manifest["platforms"]["linux-aarch64"]["url"],
            "https://example.com/linux-aarch64.tar.gz");
  auto read = update::read_release_manifest(manifest);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(update::find_platform_asset(*read, "linux-x86_64"));

  // The whole text is kept, to show that a refused write leaves the file exactly as it was.
  const std::string before = tr::read_text(file);
  auto older = write_manifest(entry("0.1.9", "linux-x86_64"));
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message, "version 0.1.9 is older than 0.2.0 in " + file.string() +
                                       "; pass --allow-downgrade to publish it anyway");
  EXPECT_EQ(tr::read_text(file), before);

  // With the flag 0.1.9 is written, and 0.3.0 then counts as newer and needs no flag. One platform
  // remains at the end: the linux-aarch64 entry written for 0.2.0 is not carried over, since its
  // archive does not belong to the new version.
  auto allowed = entry("0.1.9", "linux-x86_64");
  allowed.allow_downgrade = true;
  ASSERT_TRUE(write_manifest(allowed));
  ASSERT_TRUE(write_manifest(entry("0.3.0", "linux-x86_64")));
  manifest = Json::parse(tr::read_text(file));
  EXPECT_EQ(manifest["version"], "0.3.0");
  EXPECT_EQ(manifest["platforms"].size(), 1u);

  // Inputs that would make a manifest no installed copy reads.
  const std::string last = tr::read_text(file);
  struct Bad {
    ManifestEntry entry;
    std::string message;
  };
  // 0.4.0 is above the 0.3.0 now in the file, so the downgrade check has nothing against these
  // entries and only the changed field can be the cause of a refusal.
  auto bad_date = entry("0.4.0", "linux-x86_64");
  bad_date.pub_date = "yesterday";
  auto bad_url = entry("0.4.0", "linux-x86_64");
  bad_url.url = "releases/x.tar.gz";
  auto bad_signature = entry("0.4.0", "linux-x86_64");
  bad_signature.signature = "not base64!";
  auto plain_http = entry("0.4.0", "linux-x86_64");
  plain_http.url = "http://example.com/linux-x86_64.tar.gz";
  // The test flag takes loopback hosts only.
  auto http_elsewhere = plain_http;
  http_elsewhere.allow_http = true;
  auto other_scheme = entry("0.4.0", "linux-x86_64");
  other_scheme.url = "ftp://example.com/linux-x86_64.tar.gz";
  // The first entry is fine but for its version: 0.2 lacks the third number that a semantic
  // version needs.
  const std::vector<Bad> bad = {
      {entry("0.2", "linux-x86_64"), "version `0.2` does not parse"},
      {bad_date, "pub_date `yesterday` is not an RFC 3339 date"},
      {bad_url, "is not an absolute URL"},
      {bad_signature, "the signature is not base64"},
      {plain_http, "`http://example.com/linux-x86_64.tar.gz` is not an https URL"},
      {http_elsewhere, "is not an https URL"},
      {other_scheme, "is not an https URL"},
  };
  for (const auto& b : bad) {
    auto result = write_manifest(b.entry);
    ASSERT_FALSE(result) << b.message;
    EXPECT_THAT(result.error().message, HasSubstr(b.message));
    // Compared after each entry, so a refusal that came only after writing had begun would show
    // here.
    EXPECT_EQ(tr::read_text(file), last);
  }
  // The exact list also shows that none of the writes, accepted or refused, left a temporary file
  // beside the manifest.
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"latest.json", "out", "release.key", "release.pub"}));
}

// The archive always states the bundle's version: the marker's own, checked against --version,
// or --version written into the archived marker.
TEST_F(ReleaseTest, PackagingStatesTheBundlesVersion) {
  const fs::path archive = dir_ / "out/release.tar.gz";
  // Reads the version from the marker inside the archive, not from the folder that was packed. The
  // target is emptied first, or the marker of an earlier archive could answer. A failed unpacking
  // is reported with EXPECT, because ASSERT cannot return from a lambda that has a result.
  const auto stated_version = [&] {
    fs::remove_all(dir_ / "unpacked");
    fs::create_directories(dir_ / "unpacked");
    EXPECT_TRUE(update::extract_bundle(tr::read_bytes(archive), dir_ / "unpacked"));
    return update::bundle_version(dir_ / "unpacked").value_or("none");
  };
  const fs::path stated = make_bundle("stated");
  ASSERT_TRUE(package(stated, archive, 1700000000));
  EXPECT_EQ(stated_version(), "0.2.0");
  // The v is ignored, so v0.2.0 agrees with the marker. The 0.3.0 of the next call contradicts it
  // and is refused: a given version can confirm the one stated in the bundle but not override it.
  ASSERT_TRUE(package(stated, archive, 1700000000, "v0.2.0"));
  auto other = package(stated, dir_ / "out/other.tar.gz", 1700000000, "0.3.0");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, stated.string() + " states version 0.2.0, not 0.3.0");

  const fs::path unstated = make_bundle("unstated");
  // A marker without a version line. The blank line and the sentence after it show later where the
  // version is put in.
  tr::write_text(unstated / "HALVERD-BUNDLE",
                 "Halverd bundle\nprogram: halverd\n\nOne installation of Halverd.\n");
  auto refused = package(unstated, dir_ / "out/other.tar.gz", 1700000000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message,
      unstated.string() + " states no version in its HALVERD-BUNDLE marker file; pass --version");
  auto bad = package(unstated, dir_ / "out/other.tar.gz", 1700000000, "0.3");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, HasSubstr("version `0.3` does not parse"));
  // The three refused calls all named other.tar.gz, and it must not exist.
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"release.tar.gz"});
  ASSERT_TRUE(package(unstated, archive, 1700000000, "0.3.0"));
  EXPECT_EQ(stated_version(), "0.3.0");
  // The version line is added at the end of the header, before the blank line, and the rest of the
  // marker is kept.
  EXPECT_EQ(tr::read_text(dir_ / "unpacked/HALVERD-BUNDLE"),
            "Halverd bundle\nprogram: halverd\nversion: 0.3.0\n\nOne installation of Halverd.\n");
}

// The manifest's folders are made; an http URL passes with the test flag on a loopback host; a
// URL that names another file than the signed archive is written with a warning.
TEST_F(ReleaseTest, ManifestMakesFoldersAndWarnsOfAnotherFileName) {
  // The URL's last part is decoded before it is compared with signed_file: app%20v2.tar.gz becomes
  // app v2.tar.gz, so the names agree. None of the folders above the manifest exists yet.
  ManifestEntry entry{.manifest = dir_ / "site/updates/desktop/stable/manifest/latest.json",
                      .version = "0.2.0",
                      .platform = "linux-x86_64",
                      .url = "https://example.com/releases/app%20v2.tar.gz",
                      .signature = b64("signature"),
                      .pub_date = "2025-03-04T09:05:07+02:00",
                      .signed_file = "app v2.tar.gz"};
  auto written = write_manifest(entry);
  ASSERT_TRUE(written) << written.error().message;
  // A successful write returns its warnings, so an empty list means there was nothing to remark
  // on.
  EXPECT_TRUE(written->empty());
  EXPECT_TRUE(fs::is_regular_file(entry.manifest));

  entry.url = "http://127.0.0.1:8080/releases/app-v1.tar.gz";
  entry.allow_http = true;
  written = write_manifest(entry);
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ(written->front(),
            "the URL names the file `app-v1.tar.gz`, but the signature is of `app v2.tar.gz`: "
            "publish that archive at that URL, or the download will not verify");
  // The entry was written in spite of the warning, and its URL replaced the one stored for the
  // same version and platform.
  EXPECT_EQ(Json::parse(tr::read_text(entry.manifest))["platforms"]["linux-x86_64"]["url"],
            "http://127.0.0.1:8080/releases/app-v1.tar.gz");
}

TEST(SignedFileName, FromTheTrustedCommentElseTheSignaturesName) {
  struct Case {
    std::string text;
    std::string path;
    std::optional<std::string> name;
  };
  // file: counts only at the start of a tab-separated field, so profile:file:x names nothing. The
  // name runs to the next tab or line end, \r\n included, and may contain spaces. When the comment
  // names no file, the path's last part without .sig or .minisig is taken: out/app.tar.gz.minisig
  // gives app.tar.gz. signature has neither ending, so there is no name.
  const Case cases[] = {
      {"untrusted comment: x\nRWQ\ntrusted comment: timestamp:1\tfile:app.tar.gz\thashed\nG\n",
       "out/other.sig", "app.tar.gz"},
      {"untrusted comment: x\r\nRWQ\r\ntrusted comment: timestamp:1\tfile:a b.tgz\r\n", "s.sig",
       "a b.tgz"},
      {"untrusted comment: x\nRWQ\ntrusted comment: made by hand\nG\n", "out/app.tar.gz.minisig",
       "app.tar.gz"},
      {"untrusted comment: x\nRWQ\ntrusted comment: profile:file:x\nG\n", "app.tar.gz.sig",
       "app.tar.gz"},
      {"", "signature", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signed_file_name(c.text, c.path), c.name) << c.text;
  }
}

TEST_F(ReleaseTest, VerifyChecksThePairAsAnInstalledCopyWould) {
  const fs::path bundle = make_bundle();
  const fs::path archive = dir_ / "out/halverd.tar.gz";
  ASSERT_TRUE(package(bundle, archive, 1700000000));
  // The signature covers the archive's bytes, so the archive has to be finished before it is
  // signed, and packing it again with other content would call for a new signature and manifest.
  auto encoded = sign_file(archive);
  ASSERT_TRUE(encoded);
  ASSERT_TRUE(write_manifest({.manifest = dir_ / "latest.json",
                              .version = "0.2.0",
                              .platform = "linux-x86_64",
                              .url = "https://example.com/halverd.tar.gz",
                              .signature = *encoded}));
  // These options are valid as they stand. Later one field at a time is changed, and the public
  // key is put back before the platform is replaced, so each refusal has a single cause.
  VerifyOptions options{dir_ / "latest.json", archive, keys_.public_key, "linux-x86_64"};
  auto described = verify(options);
  ASSERT_TRUE(described) << described.error().message;
  EXPECT_THAT(*described, HasSubstr("version 0.2.0 for linux-x86_64"));
  EXPECT_THAT(*described, HasSubstr("signature verified"));

  // A manifest that announces another version than the signed bundle states.
  ASSERT_TRUE(write_manifest({.manifest = dir_ / "rolled-back.json",
                              .version = "9.9.9",
                              .platform = "linux-x86_64",
                              .url = "https://example.com/halverd.tar.gz",
                              .signature = *encoded}));
  // Archive, signature and key still match here. The signature does not cover the manifest, so the
  // announced version can only be checked against the marker inside the signed archive, which says
  // 0.2.0.
  auto rolled_back = verify({dir_ / "rolled-back.json", archive, keys_.public_key, "linux-x86_64"});
  ASSERT_FALSE(rolled_back);
  EXPECT_EQ(rolled_back.error().message,
            "the release archive holds version 0.2.0, but the manifest announces 9.9.9");

  KeyPairFiles other{dir_ / "other.key", dir_ / "other.pub"};
  ASSERT_TRUE(keygen(other, {}));
  options.public_key = other.public_key;
  auto wrong_key = verify(options);
  ASSERT_FALSE(wrong_key);
  EXPECT_THAT(wrong_key.error().message, HasSubstr("different key"));

  options.public_key = keys_.public_key;
  // The manifest lists only linux-x86_64, so the lookup fails although key and archive are right.
  options.platform = "darwin-aarch64";
  auto missing = verify(options);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("`darwin-aarch64` was not found"));
}

}  // namespace
}  // namespace halverd::release
