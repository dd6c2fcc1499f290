#pragma once

// The plugin "shell": opens links that pages hand over in the user's default handler (or a
// named program), after checking them against a fixed expression, and a page script that sends
// links meant for a new window there instead of letting the webview handle them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "open/opener.h"
#include "shell/plugin.h"

namespace halverd::open {

// The open switch's fixed validation expression.
inline constexpr std::string_view kOpenExpression = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Compiled once; matches as a search from the start of the text (PCRE2, \w as the Unicode word
// class). A link with a control character never matches: C0, DEL and C1, and the characters
// that reorder or break the text it is shown in (bidirectional controls, the line and paragraph
// separators), so that a link reads in a dialog or an address bar as it is.
class LinkValidator {
 public:
  static Result<LinkValidator> compile(std::string_view expression);
  bool matches(std::string_view link) const;
  const std::string& expression() const { return expression_; }

 private:
  struct Code;
  std::string expression_;
  std::shared_ptr<const Code> code_;
};

// A mailto link that asks the mail client to attach or insert a file ("attach", "attachment",
// "insert", whatever their case or percent-encoding) is refused rather than cleaned: the page
// learns that its link was not opened, and nothing depends on parsing the query the way each
// mail client does.
inline constexpr std::string_view kMailtoFileRefusal = "mailto links may not attach files";
bool mailto_asks_for_a_file(std::string_view link);

// How the opener is started; tests stand in for the real processes and the machine's programs.
struct OpenerLaunchers {
  std::function<Result<void>(const std::vector<std::string>&)> detached = start_detached;
  std::function<Result<void>(const std::vector<std::string>&)> waiting = run_and_wait;
  ExecutableTest executable = is_executable_file;
};

class ShellPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "shell";
  using Launchers = OpenerLaunchers;

  ShellPlugin() = default;
  explicit ShellPlugin(Launchers launchers) : launchers_(std::move(launchers)) {}

  std::string_view name() const override { return kName; }
  // Reads {"open": true} and compiles the validation expression.
  Result<void> initialize(shell::App& app, const Json& config) override;
  std::string page_script() const override;
  bool on_command(bridge::Invoke& invoke) override;
  // Mail and phone links never replace the page: one the user follows goes to the system's
  // handler as the open command would take it; the webview does not navigate to either.
  bool on_navigation(const shell::Webview& webview, const support::Url& url,
                     platform::NavigationCause cause) override;

  // The open command itself, on the calling thread: validate, then start the opener.
  Result<void> open(std::string_view link, const std::optional<Program>& program) const;

 private:
  Launchers launchers_;
  std::optional<LinkValidator> validator_;
};

}  // namespace halverd::open
