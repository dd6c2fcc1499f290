/*
 * Checks how a list of arguments becomes a mode, an optional install prefix and a purge flag, or
 * else an error message. Two tables drive the tests: one of accepted lists with each resulting
 * field, one of refused lists with the exact message. Both go through the same small helper, which
 * hands the list to the parser. A new rule for the command line is covered by adding a row to the
 * table it belongs to.
 */
#include "lib/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace halverd::lib {
namespace {

using Mode = CommandLine::Mode;

// Taking a vector lets the tables write their arguments as braced lists. The views own no text:
// they point at string literals, which live as long as the program.
Result<CommandLine> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

struct Accepted {
  std::vector<std::string_view> args;
  Mode mode;
  std::optional<std::string> prefix;
  bool purge;
};

class CommandLineAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(CommandLineAccepted, Reads) {
  const auto& c = GetParam();
  auto parsed = parse(c.args);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->mode, c.mode);
  // The parsed prefix is turned into a string, with its absence kept as nullopt, so that a missing
  // prefix and an empty one stay different.
  EXPECT_EQ(parsed->prefix ? std::optional(parsed->prefix->string()) : std::nullopt, c.prefix);
  EXPECT_EQ(parsed->purge, c.purge);
}

// --prefix may come before --install, so whether the two fit together cannot be judged until the
// whole list is read. A relative folder is kept as written.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, CommandLineAccepted,
    ::testing::Values(Accepted{{}, Mode::Run, {}, false},
                      Accepted{{"--version"}, Mode::Version, {}, false},
                      Accepted{{"-h"}, Mode::Help, {}, false},
                      Accepted{{"--install"}, Mode::Install, {}, false},
                      Accepted{{"--install", "--prefix", "/opt/x"}, Mode::Install, "/opt/x", false},
                      Accepted{{"--prefix=rel/x", "--install"}, Mode::Install, "rel/x", false},
                      Accepted{{"--uninstall", "--purge"}, Mode::Uninstall, {}, true},
                      // Repeating an option changes nothing.
                      Accepted{{"--version", "--version"}, Mode::Version, {}, false}));

struct Refused {
  std::vector<std::string_view> args;
  std::string message;
};

class CommandLineRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(CommandLineRefused, NamesTheArgument) {
  auto parsed = parse(GetParam().args);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, GetParam().message);
}

// A prefix with nothing after the equals sign counts as missing. When two modes clash, the message
// names the later one, so --install --uninstall blames --uninstall.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, CommandLineRefused,
    ::testing::Values(Refused{{"--verbose"}, "unknown option `--verbose`"},
                      Refused{{"-v"}, "unknown option `-v`"},
                      Refused{{"https://example.com"}, "unexpected argument `https://example.com`"},
                      Refused{{"--install", "--prefix"}, "`--prefix` needs a folder"},
                      Refused{{"--install", "--prefix="}, "`--prefix` needs a folder"},
                      Refused{{"--prefix", "/opt/x"}, "`--prefix` goes with `--install` only"},
                      Refused{{"--install", "--purge"}, "`--purge` goes with `--uninstall` only"},
                      Refused{{"--install", "--uninstall"},
                              "`--uninstall` cannot be combined with the options before it"},
                      Refused{{"--version", "--help"},
                              "`--help` cannot be combined with the options before it"}));

}  // namespace
}  // namespace halverd::lib
