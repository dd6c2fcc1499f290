// halverd-release: from an installed bundle to a signed, published update.
//
//   halverd-release keygen   --secret-key FILE --public-key FILE [--password-file FILE |
//   --unencrypted] halverd-release package  [--version VERSION] BUNDLE_FOLDER ARCHIVE  (honours
//   SOURCE_DATE_EPOCH) halverd-release sign     --secret-key FILE [--password-file FILE]
//   [--public-key FILE]
//                            [--legacy] [--trusted-comment TEXT] [--output FILE] ARCHIVE
//   halverd-release manifest --manifest FILE --version VERSION --url URL --signature-file FILE
//                            [--platform KEY] [--notes TEXT | --notes-file FILE]
//                            [--pub-date RFC3339] [--allow-downgrade] [--allow-http]
//   halverd-release verify   --manifest FILE --archive FILE --public-key FILE [--platform KEY]
//
// Exit status: 0 on success, 1 on an error (one line on standard error), 2 on a usage error.

#include <fcntl.h>
#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "release.h"

namespace {

using namespace halverd;
using halverd::release::fs::path;

// Goes to standard error on every usage error, after the line naming the problem, or alone when no
// command was given.
constexpr const char* kUsage =
    "usage: halverd-release keygen|package|sign|manifest|verify ... (see --help)\n";

// Printed on standard output with status 0 when help is asked for. The options listed here are
// kept by hand beside the sets that main passes to parse, so a new option has to be added in both
// places.
constexpr const char* kHelp =
    R"(halverd-release: from an installed bundle to a signed, published update

  keygen   --secret-key FILE --public-key FILE [--password-file FILE | --unencrypted]
           A new minisign key pair. The password is read from the terminal (twice) unless a
           file gives it; --unencrypted stores the secret key without one (tests only).
  package  [--version VERSION] BUNDLE_FOLDER ARCHIVE
           The release archive (tar.gz, the folder as its single top entry) of a bundle laid out
           by `cmake --install`. Deterministic; times from SOURCE_DATE_EPOCH when set. The
           archive states the bundle's version (its marker's, which --version must match, or
           --version written into the marker when the bundle states none).
  sign     --secret-key FILE [--password-file FILE] [--public-key FILE] [--legacy]
           [--trusted-comment TEXT] [--output FILE] ARCHIVE
           Writes ARCHIVE.sig (minisign, prehashed unless --legacy) and prints its base64 form.
  manifest --manifest FILE --version VERSION --url URL --signature-file FILE [--platform KEY]
           [--notes TEXT | --notes-file FILE] [--pub-date RFC3339] [--allow-downgrade]
           [--allow-http]
           Writes or merges the static update manifest (platform default: this build's), making
           missing folders. The URL must be https (--allow-http: an http URL on a loopback host,
           for tests only); a warning says when its file name is not the signed archive's.
  verify   --manifest FILE --archive FILE --public-key FILE [--platform KEY]
           Checks the pair as an installed copy would and prints what it would install.
)";

// One command's arguments as parse sorts them. Option and flag names are stored without their
// leading dashes. A repeated option keeps its last value, because the map entry is overwritten.
// The positional ones keep their order, which package needs to tell the folder from the archive.
struct Arguments {
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
  std::vector<std::string> positional;
};

// Thrown for a malformed command line and caught in main, which turns it into status 2. Failures
// of the work itself come back as Result values and end in status 1.
struct UsageError {
  std::string message;
};

// Starts at argv[2], since argv[1] is the command. The caller's two sets are the whole grammar, so
// an option that belongs to another command is refused as unknown. There is no `--name=value`
// form: `--version=1.2` is looked up under the name `version=1.2` and refused. An argument with a
// single dash counts as positional.
Arguments parse(int argc, char** argv, const std::set<std::string>& with_value,
                const std::set<std::string>& flags) {
  Arguments out;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--")) {
      const std::string name = arg.substr(2);
      if (flags.contains(name)) {
        out.flags.insert(name);
      } else if (with_value.contains(name)) {
        // The next argument is taken as the value whatever it looks like: `--notes --legacy`
        // stores `--legacy` as the notes. The ++i below steps over it so that it is not parsed a
        // second time.
        if (i + 1 >= argc) throw UsageError{fmt::format("{} needs a value", arg)};
        out.options[name] = argv[++i];
      } else {
        throw UsageError{fmt::format("unknown option {}", arg)};
      }
    } else {
      out.positional.push_back(arg);
    }
  }
  return out;
}

// The reference points into args and lives as long as it does. An option given with an empty value
// counts as present.
const std::string& required(const Arguments& args, const std::string& name) {
  auto it = args.options.find(name);
  if (it == args.options.end()) throw UsageError{fmt::format("--{} is required", name)};
  return it->second;
}

// Returns a copy. An absent option gives nullopt, while `--notes ""` gives an empty string, so
// callers can tell the two apart.
std::optional<std::string> optional(const Arguments& args, const std::string& name) {
  auto it = args.options.find(name);
  if (it == args.options.end()) return std::nullopt;
  return it->second;
}

// Stops at the first line end, so the newline an editor leaves at the end of a password file is
// not part of the password. An empty file gives an empty string and no error; keygen refuses that
// afterwards, sign passes it on.
Result<std::string> read_first_line(const path& file) {
  std::ifstream in(file);
  if (!in) return fail(fmt::format("{}: cannot read", file.string()));
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Reads a line from the terminal with echo off.
Result<std::string> ask(const char* question) {
  // The controlling terminal is used instead of standard input and output, so the question still
  // reaches the user when those are redirected, and it does not mix with the base64 text that sign
  // prints.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return fail("no terminal to ask for the password: use --password-file");
  (void)!::write(tty, question, std::strlen(question));
  termios saved{};
  // When the settings cannot be read there is nothing to restore later, so echo is then neither
  // switched off nor put back.
  const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
  if (is_terminal) {
    termios quiet = saved;
    // Only ECHO is cleared. The other modes stay, so a terminal in its usual line mode still
    // handles backspace and hands the line over at Enter.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  // The loop ends at a newline, at end of input or on a read error; in the last two cases what was
  // typed so far is returned.
  std::string line;
  char c;
  while (::read(tty, &c, 1) == 1 && c != '\n') line += c;
  // The user's Enter was not echoed either, so after the settings are restored a newline is
  // written to move the cursor on.
  if (is_terminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  return line;
}

// An unset password.text is what makes release::keygen store the key unencrypted, so it stays
// unset only with --unencrypted. Otherwise the text comes from the file's first line or from the
// terminal.
int keygen(const Arguments& args) {
  release::Password password;
  if (args.flags.contains("unencrypted")) {
    if (args.options.contains("password-file")) {
      throw UsageError{"--unencrypted and --password-file exclude each other"};
    }
  } else if (auto file = optional(args, "password-file")) {
    auto line = read_first_line(*file);
    // The comma operator prints the message and then yields 1 as the exit status; the other
    // commands use the same form.
    if (!line) return fmt::print(stderr, "halverd-release: {}\n", line.error().message), 1;
    password.text = *line;
  } else {
    // Asked twice because nothing is echoed: a typing error would otherwise encrypt the key with a
    // password nobody knows.
    auto first = ask("Password for the new secret key: ");
    if (!first) return fmt::print(stderr, "halverd-release: {}\n", first.error().message), 1;
    auto again = ask("The same password again: ");
    if (!again) return fmt::print(stderr, "halverd-release: {}\n", again.error().message), 1;
    if (*first != *again) return fmt::print(stderr, "halverd-release: the passwords differ\n"), 1;
    password.text = *first;
  }
  // An empty file or a bare Enter ends up here. The text is set though empty, so without this test
  // the key would be encrypted with an empty password.
  if (password.text && password.text->empty()) {
    return fmt::print(stderr, "halverd-release: the password is empty (use --unencrypted)\n"), 1;
  }
  auto done =
      release::keygen({required(args, "secret-key"), required(args, "public-key")}, password);
  if (!done) return fmt::print(stderr, "halverd-release: {}\n", done.error().message), 1;
  return 0;
}

int package(const Arguments& args) {
  if (args.positional.size() != 2) throw UsageError{"package takes BUNDLE_FOLDER ARCHIVE"};
  std::optional<std::int64_t> epoch;
  if (const char* value = std::getenv("SOURCE_DATE_EPOCH"); value && *value) {
    char* end = nullptr;
    const long long seconds = std::strtoll(value, &end, 10);
    // strtoll stops at the first character that is not part of a number, so `1700000000x` leaves
    // end at `x` and is refused, as is a negative time.
    if (*end != '\0' || seconds < 0) {
      return fmt::print(stderr, "halverd-release: SOURCE_DATE_EPOCH `{}` is not a time\n", value),
             1;
    }
    epoch = seconds;
  }
  auto done =
      release::package(args.positional[0], args.positional[1], epoch, optional(args, "version"));
  if (!done) return fmt::print(stderr, "halverd-release: {}\n", done.error().message), 1;
  return 0;
}

int sign(const Arguments& args) {
  if (args.positional.size() != 1) throw UsageError{"sign takes one ARCHIVE"};
  release::SignOptions options;
  options.secret_key = required(args, "secret-key");
  if (auto file = optional(args, "password-file")) {
    auto line = read_first_line(*file);
    if (!line) return fmt::print(stderr, "halverd-release: {}\n", line.error().message), 1;
    options.password.text = *line;
  } else {
    // Handed over as a callback because only the key file tells whether a password is needed: the
    // question is put only once the key proves to be encrypted.
    options.password.prompt = [] { return ask("Password for the secret key: "); };
  }
  options.file = args.positional[0];
  // The suffix is added to the full name, so `app.tar.gz` gives `app.tar.gz.sig`.
  options.signature = optional(args, "output").value_or(args.positional[0] + ".sig");
  if (args.flags.contains("legacy")) options.form = release::SignatureForm::Legacy;
  options.trusted_comment = optional(args, "trusted-comment");
  // Fixes the time in the default trusted comment. Ed25519 signing is deterministic, so the same
  // key, archive and options then give the same signature file.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    options.timestamp = std::strtoll(epoch, nullptr, 10);
  }
  if (auto key = optional(args, "public-key")) options.public_key = path(*key);
  options.warn = [](const std::string& line) { fmt::print(stderr, "halverd-release: {}\n", line); };
  auto encoded = release::sign(options);
  if (!encoded) return fmt::print(stderr, "halverd-release: {}\n", encoded.error().message), 1;
  fmt::print("{}\n", *encoded);
  return 0;
}

int manifest(const Arguments& args) {
  release::ManifestEntry entry;
  entry.manifest = required(args, "manifest");
  entry.version = required(args, "version");
  entry.url = required(args, "url");
  entry.platform = optional(args, "platform").value_or(release::default_platform());
  std::ifstream sig(required(args, "signature-file"), std::ios::binary);
  if (!sig) {
    return fmt::print(stderr, "halverd-release: {}: cannot read\n",
                      required(args, "signature-file")),
           1;
  }
  const std::string sig_text((std::istreambuf_iterator<char>(sig)), {});
  // The manifest holds the whole signature file, comment lines included, as base64: the same text
  // that sign prints for it.
  entry.signature = release::base64_text(sig_text);
  if (args.options.contains("notes") && args.options.contains("notes-file")) {
    throw UsageError{"--notes and --notes-file exclude each other"};
  }
  // Left unset without --notes, which lets write_manifest keep the notes already published for the
  // same version.
  entry.notes = optional(args, "notes");
  if (auto file = optional(args, "notes-file")) {
    std::ifstream in(*file);
    if (!in) return fmt::print(stderr, "halverd-release: {}: cannot read\n", *file), 1;
    entry.notes = std::string((std::istreambuf_iterator<char>(in)), {});
  }
  entry.pub_date = optional(args, "pub-date");
  entry.allow_downgrade = args.flags.contains("allow-downgrade");
  entry.allow_http = args.flags.contains("allow-http");
  // Serves only the warning about the URL's file name; when no name can be found the comparison is
  // skipped.
  entry.signed_file = release::signed_file_name(sig_text, required(args, "signature-file"));
  auto done = release::write_manifest(entry);
  if (!done) return fmt::print(stderr, "halverd-release: {}\n", done.error().message), 1;
  // The manifest has been written by now, so warnings leave the exit status at 0.
  for (const auto& warning : *done) fmt::print(stderr, "halverd-release: warning: {}\n", warning);
  return 0;
}

int verify(const Arguments& args) {
  release::VerifyOptions options{required(args, "manifest"), required(args, "archive"),
                                 required(args, "public-key"),
                                 optional(args, "platform").value_or(release::default_platform())};
  auto described = release::verify(options);
  if (!described) {
    return fmt::print(stderr, "halverd-release: {}\n", described.error().message), 1;
  }
  fmt::print("{}", *described);
  return 0;
}

}  // namespace

// Picks the command and gives parse the options that command accepts. Help is recognised only in
// the command's place: `sign --help` is an unknown option and ends with status 2.
int main(int argc, char** argv) {
  if (argc < 2) return std::fputs(kUsage, stderr), 2;
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help")
    return std::fputs(kHelp, stdout), 0;
  // The parse calls are arguments of the command functions, so usage errors from parsing and those
  // thrown inside a command reach the same handler.
  try {
    if (command == "keygen") {
      return keygen(
          parse(argc, argv, {"secret-key", "public-key", "password-file"}, {"unencrypted"}));
    }
    if (command == "package") return package(parse(argc, argv, {"version"}, {}));
    if (command == "sign") {
      return sign(parse(argc, argv,
                        {"secret-key", "password-file", "public-key", "trusted-comment", "output"},
                        {"legacy"}));
    }
    if (command == "manifest") {
      return manifest(parse(argc, argv,
                            {"manifest", "version", "url", "signature-file", "platform", "notes",
                             "notes-file", "pub-date"},
                            {"allow-downgrade", "allow-http"}));
    }
    if (command == "verify") {
      return verify(parse(argc, argv, {"manifest", "archive", "public-key", "platform"}, {}));
    }
    throw UsageError{fmt::format("unknown command {}", command)};
  } catch (const UsageError& e) {
    fmt::print(stderr, "halverd-release: {}\n{}", e.message, kUsage);
    return 2;
  }
}
