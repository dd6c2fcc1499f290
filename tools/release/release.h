#pragma once

// The release owner's tool: a minisign key pair, the release archive of an installed bundle, its
// signature, the update manifest, and a check of the three as an installed copy would make it.
// It writes exactly what the updater reads, because it is built on the updater's own code
// (update/minisign.h, update/manifest.h, update/archive.h).
//
// Every function writes its outputs under a temporary name and renames them into place, so a
// failure never leaves a half-written file; errors carry a plain message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace halverd::release {

namespace fs = std::filesystem;

// A password, or none for a key stored unencrypted. `prompt`, when set, is asked for one when
// an encrypted key needs it and `text` is absent.
struct Password {
  std::optional<std::string> text;
  std::function<Result<std::string>()> prompt;
};

struct KeyPairFiles {
  fs::path secret_key;
  fs::path public_key;
};

// A new Ed25519 key pair in minisign's formats. The secret key is encrypted with the password
// (scrypt, minisign's parameters) unless the password is none. Existing files are never
// overwritten.
Result<void> keygen(const KeyPairFiles& files, const Password& password);

// The gzip-compressed tar of `bundle` (a folder carrying the bundle marker) with the folder as
// its single top entry: entries in byte order of their paths, owner 0:0 without names,
// permission bits only, times from `source_date_epoch` when given (else the files' own), and no
// time or name in the gzip header, so the same folder always gives the same bytes. Refuses what
// the updater would refuse: links that are absolute or lead outside the folder, devices, pipes and
// sockets. The archive's bundle states its version (update/bundle.h): the one its marker states,
// which `version` must then equal, or `version` written into the archived marker when the folder
// states none; a folder that states none and no `version` is refused.
Result<void> package(const fs::path& bundle, const fs::path& archive,
                     std::optional<std::int64_t> source_date_epoch,
                     std::optional<std::string> version = std::nullopt);

enum class SignatureForm { Prehashed, Legacy };

struct SignOptions {
  fs::path secret_key;
  Password password;
  fs::path file;
  fs::path signature;  // the .sig file written
  SignatureForm form = SignatureForm::Prehashed;
  std::optional<std::string> trusted_comment;  // default: timestamp, file name, hashed
  std::optional<std::int64_t> timestamp;       // for the default comment; default: now
  std::optional<fs::path> public_key;          // when given, must belong to the secret key
  // Told, one line each, of what is worth fixing but does not stop the signature: a secret key
  // file that other users can read.
  std::function<void(const std::string&)> warn;
};

// Signs the file, checks the signature with the updater's verifier, writes the .sig file and
// returns its base64 form, as the manifest carries it. An encrypted secret key whose scrypt
// parameters ask for more work or memory than this tool's own keys (minisign's "sensitive"
// limits) is refused before any password is asked for: a tampered file would otherwise keep
// the tool busy for minutes.
Result<std::string> sign(const SignOptions& options);

struct ManifestEntry {
  fs::path manifest;
  std::string version;
  std::string platform;   // e.g. "linux-x86_64"
  std::string url;        // where the archive is published
  std::string signature;  // base64 of the .sig file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339; default: now (or SOURCE_DATE_EPOCH)
  bool allow_downgrade = false;
  // An http:// URL on a loopback host (127.0.0.0/8, localhost, [::1]), for tests against a
  // server without TLS; installed copies of a real product download over https only.
  bool allow_http = false;
  // The file name of the archive the signature was made for, when known.
  std::optional<std::string> signed_file;
};

// Writes the static manifest, or merges into an existing one: the same version adds or replaces
// the platform's entry; a newer version starts over with this platform alone; an older one is
// refused unless allowed. Missing folders of the manifest's path are made. Returns warnings:
// one when the URL's file name is not the signed archive's.
Result<std::vector<std::string>> write_manifest(const ManifestEntry& entry);

// The archive's file name a signature file names: its trusted comment's "file:" field (as
// halverd-release and minisign write it), else the signature's own file name without ".sig" or
// ".minisig".
std::optional<std::string> signed_file_name(std::string_view signature_text,
                                            const fs::path& signature_path);

struct VerifyOptions {
  fs::path manifest;
  fs::path archive;
  fs::path public_key;
  std::string platform;  // the entry to check
};

// Checks the pair as an installed copy would (manifest shape, signature against the key, an
// archive that unpacks into a bundle stating the manifest's version) and returns a description
// of what would be installed.
Result<std::string> verify(const VerifyOptions& options);

// Standard base64 with padding, as the manifest carries a signature file.
std::string base64_text(std::string_view bytes);

// The platform key of this build ("linux-x86_64").
std::string default_platform();

}  // namespace halverd::release
