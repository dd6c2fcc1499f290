#include "open/shell_plugin.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include "bridge/answer.h"
#include "bridge/command_table.h"
#include "bridge/invoke.h"
#include "log/log.h"
#include "shell/runtime.h"
#include "support/ascii.h"
#include "support/json_convert.h"
#include "support/percent.h"
#include "support/url.h"
#include "support/utf8.h"

namespace halverd::open {
namespace {

// Clicks on links meant for a new window go to the system's handler instead of the webview.
constexpr std::string_view kPageScript = R"JS((function () {
  'use strict';
  function setUp() {
    var body = document.querySelector('body');
    if (!body) return;
    body.addEventListener('click', function (event) {
      var target = event.target;
      while (target != null) {
        if (target.matches && target.matches('a')) {
          var href = target.href;
          if (href !== '' &&
              ['http://', 'https://', 'mailto:', 'tel:'].some(function (p) { return href.startsWith(p); }) &&
              target.getAttribute('target') === '_blank') {
            window.__CAIRN__.invoke('plugin:shell|open', { path: href }).catch(function () {});
            event.preventDefault();
          }
          break;
        }
        target = target.parentElement;
      }
    });
  }
  if (document.readyState === 'complete' || document.readyState === 'interactive') {
    setUp();
  } else {
    window.addEventListener('DOMContentLoaded', setUp, true);
  }
})();
)JS";

// Converter for the "with" argument. It fails both for a value that does not convert to a string
// and for a name find_program does not know, with a different message for each.
Result<Program> program_from_json(const Json& value) {
  auto name = support::json::convert<std::string>(value);
  if (!name) return Unexpected{std::move(name).error()};
  auto program = find_program(*name);
  if (!program) return fail(fmt::format("unknown program {}", *name));
  return *program;
}

}  // namespace

// Sole owner of the raw pattern. Copies of a LinkValidator share one Code through the shared
// pointer, and the last of them frees it; a Code itself must not be copied, as both copies would
// hold the same pointer.
struct LinkValidator::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// PCRE2 10.42's \w under UCP is letters, all numbers and "_"; the link rule means the Unicode word
// class (alphabetic, marks, decimal digits, connector punctuation, the two join controls), so it
// is written out.
constexpr std::string_view kUnicodeWord = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}])";

// Replaces each \w by the written-out class and copies the rest, so "tel:\w+" becomes
// "tel:[...]+".
std::string with_unicode_word_class(std::string_view expression) {
  std::string out;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    // A backslash is consumed together with the character after it. In "\\w" the first pair is an
    // escaped backslash, so the w stays a literal letter. A lone backslash at the end is copied as
    // it is.
    if (expression[i] == '\\' && i + 1 < expression.size()) {
      if (expression[i + 1] == 'w') {
        out += kUnicodeWord;
      } else {
        out.append(expression.substr(i, 2));
      }
      ++i;
    } else {
      out += expression[i];
    }
  }
  return out;
}

// C0 controls, DEL and C1 controls: a link never needs them, and a line feed or NUL would
// otherwise slip past the final ".+". Then what reorders or breaks the displayed text: the
// bidirectional marks, embeddings, overrides and isolates, and the line and paragraph separators.
// Text that is not UTF-8 counts as one.
bool has_control_character(std::string_view text) {
  if (!support::is_valid_utf8(text)) return true;
  for (const char32_t c : support::utf8_to_code_points(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool mailto_asks_for_a_file(std::string_view link) {
  if (!link.starts_with("mailto:")) return false;
  const std::size_t query = link.find('?');
  if (query == std::string_view::npos) return false;
  // Every way a client may split the fields (& and ;, and HTML's &amp;), every name decoded until
  // nothing changes; the fragment stays in, as some clients keep it.
  std::string_view rest = link.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("&;?");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::string name(field.substr(0, field.find('=')));
    for (int round = 0; round < 8; ++round) {
      std::string decoded = support::percent_decode(name);
      if (decoded == name) break;
      name = std::move(decoded);
    }
    name = support::ascii::to_lower(name);
    const std::size_t first = name.find_first_not_of(" \t\r\n+");
    if (first == std::string::npos) continue;
    name = name.substr(first, name.find_last_not_of(" \t\r\n+") - first + 1);
    if (name.starts_with("attach") || name == "insert") return true;
  }
  return false;
}

// Keeps the expression as given for messages, while the rewritten form is what gets compiled; the
// offset in a failure therefore counts in the rewritten text.
Result<LinkValidator> LinkValidator::compile(std::string_view expression) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  const std::string compiled = with_unicode_word_class(expression);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled.data()), compiled.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return fail(fmt::format("invalid expression at {}: {}", offset,
                            reinterpret_cast<const char*>(message)));
  }
  // The result is ignored because JIT only adds speed: without it pcre2_match falls back to the
  // interpreter.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  LinkValidator validator;
  validator.expression_ = std::string(expression);
  auto owned = std::make_shared<Code>();
  owned->code = code;
  validator.code_ = std::move(owned);
  return validator;
}

// The search is not anchored by any option, so the expression needs its own "^". With
// kOpenExpression two characters must follow the scheme: "tel:1" fails because \w+ uses up the 1
// and leaves nothing for ".+", while "tel:12" passes.
bool LinkValidator::matches(std::string_view link) const {
  if (has_control_character(link)) return false;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(link.data()), link.size(), 0,
                             0, data, nullptr);
  pcre2_match_data_free(data);
  // Negative covers "no match" as well as errors such as invalid UTF-8 in the link, so an error
  // refuses the link too.
  return rc >= 0;
}

Result<void> ShellPlugin::initialize(shell::App& app, const Json& config) {
  (void)app;
  // The open switch set to true selects the fixed expression; nothing else is configured.
  const bool open_switch = config.is_object() && config.value("open", false) == true;
  // A switch that is off is no error: the plugin loads, and open refuses links because validator_
  // stays empty.
  if (!open_switch) return {};
  auto validator = LinkValidator::compile(kOpenExpression);
  if (!validator) return Unexpected{validator.error()};
  validator_ = std::move(*validator);
  return {};
}

std::string ShellPlugin::page_script() const {
  return std::string(kPageScript);
}

Result<void> ShellPlugin::open(std::string_view link, const std::optional<Program>& program) const {
  if (!validator_ || !validator_->matches(link)) {
    return fail(fmt::format(
        "Scoped command argument at position 0 was found, but failed regex validation {}",
        validator_ ? validator_->expression() : std::string(kOpenExpression)));
  }
  if (mailto_asks_for_a_file(link)) return fail(std::string(kMailtoFileRefusal));
  auto command =
      platform::os::current_profile().opener_command(link, program, launchers_.executable);
  if (!command) return fail(fmt::format("Scoped shell IO error: {}", command.error().message));
  auto started =
      command->wait ? launchers_.waiting(command->argv) : launchers_.detached(command->argv);
  if (!started) return fail(fmt::format("Scoped shell IO error: {}", started.error().message));
  return {};
}

bool ShellPlugin::on_navigation(const shell::Webview&, const support::Url& url,
                                platform::NavigationCause cause) {
  if (url.scheme() != "mailto" && url.scheme() != "tel") return true;
  // Only the user's own click opens anything: a page cannot start programs by navigating.
  if (cause == platform::NavigationCause::User) {
    shell::runtime::spawn([this, link = url.href()] {
      if (auto opened = open(link, std::nullopt); !opened) {
        log::debug(log::target::kShell, "link not opened: {}", opened.error().message);
      }
    });
  }
  return false;
}

namespace {

struct ShellCall {
  bridge::Invoke& invoke;
  const ShellPlugin& plugin;
};

const bridge::Arg<std::string> kLink{"path"};
const bridge::Arg<std::optional<Program>> kProgram{"with", &program_from_json};

void open_command(const ShellCall& c, std::string link, std::optional<Program> program) {
  bridge::answer_on_runtime(c.invoke.resolver(),
                            [&plugin = c.plugin, link = std::move(link),
                             program = std::move(program)] { return plugin.open(link, program); });
}

constexpr bridge::Command<ShellCall> kShellCommands[] = {
    {"open", &bridge::with_args<&open_command, kLink, kProgram>},
};

}  // namespace

bool ShellPlugin::on_command(bridge::Invoke& invoke) {
  return bridge::serve_command(kShellCommands, invoke, [this](bridge::Invoke& i) {
    return ShellCall{i, *this};
  });
}

}  // namespace halverd::open
