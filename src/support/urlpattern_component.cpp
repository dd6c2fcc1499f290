#include "support/urlpattern_component.h"

#include "support/urlpattern_regexp.h"
#include "support/utf8.h"

namespace halverd::support::urlpattern {

// A compiled PCRE2 pattern; immutable after construction, so shared between threads.
class Regex {
 public:
  explicit Regex(pcre2_code* code) : code_(code) {}
  ~Regex() { pcre2_code_free(code_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  const pcre2_code* code() const { return code_; }

 private:
  pcre2_code* code_;
};

namespace {

// Bounds on one match, so that no pattern and input can make a match run away: about a
// million backtracking steps, a modest recursion depth and heap.
pcre2_match_context* match_context() {
  static pcre2_match_context* const context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, 1'000'000);
    pcre2_set_depth_limit(c, 10'000);
    pcre2_set_heap_limit(c, 20'000);  // KiB
    pcre2_set_callout(c, ecmascript_callout, nullptr);
    return c;
  }();
  return context;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One match-data block per thread, grown to the largest pattern seen.
pcre2_match_data* thread_match_data(const pcre2_code* code) {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;
  thread_local std::uint32_t capacity = 0;
  std::uint32_t needed = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &needed);
  ++needed;
  if (!data || capacity < needed) {
    data.reset(pcre2_match_data_create(needed, nullptr));
    capacity = needed;
  }
  return data.get();
}

// Whether input holds an ECMAScript line terminator: LF, CR, U+2028 or U+2029.
bool has_line_terminator(std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\n' || c == '\r') return true;
    if (c == '\xE2' && i + 2 < input.size() && input[i + 1] == '\x80' &&
        (input[i + 2] == '\xA8' || input[i + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

struct CompiledRegex {
  std::shared_ptr<const Regex> regex;
  std::vector<int> group_numbers;  // see TranslatedRegexp
};

Result<CompiledRegex> compile_regex(std::string_view ecmascript, bool ignore_case) {
  // RegExpCreate(regular expression string, flags): read as ECMAScript would, then PCRE2.
  auto translated =
      translate_ecmascript_regexp(ecmascript, ignore_case ? IgnoreCase::Yes : IgnoreCase::No);
  if (!translated) return fail(std::move(translated.error().message));
  std::uint32_t options =
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
  if (ignore_case) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()),
                    translated->pattern.size(), options, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    // The pattern is valid ECMAScript by now; what PCRE2 refuses is one of its own limits
    // (the compiled size, a lookbehind's complexity).
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return fail("regular expression not supported: " +
                std::string(reinterpret_cast<const char*>(message)));
  }
  static const bool jit_available = [] {
    std::uint32_t jit = 0;
    pcre2_config(PCRE2_CONFIG_JIT, &jit);
    return jit != 0;
  }();
  // Without JIT (or if it fails for this pattern) the interpreter runs the same pattern.
  if (jit_available) (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return CompiledRegex{std::make_shared<const Regex>(code), std::move(translated->group_numbers)};
}

}  // namespace

Result<Component> Component::compile(std::string_view input, EncodingCallback encoding_callback,
                                     const PatternOptions& options) {
  // 1. Let part list be the result of running parse a pattern string given input, options, and
  // encoding callback.
  auto parts = parse_pattern_string(input, options, encoding_callback);
  if (!parts) return fail(std::move(parts.error().message));
  // 2. Let (regular expression string, name list) be the result of running generate a regular
  // expression and name list given part list and options.
  RegularExpressionAndNames generated = generate_regular_expression_and_name_list(*parts, options);
  // 3.-5. Flags: "vi" when options's ignore case is true, otherwise "v".
  // 6. Let regular expression be RegExpCreate(regular expression string, flags). If this throws
  // an exception, catch it, and throw a TypeError.
  auto regex = compile_regex(generated.regular_expression, options.ignore_case);
  if (!regex) return fail(std::move(regex.error().message));

  Component component;
  // 7. Let pattern string be the result of running generate a pattern string given part list
  // and options.
  component.pattern_string_ = generate_pattern_string(*parts, options);
  component.group_names_ = std::move(generated.names);
  component.regex_ = std::move(regex->regex);
  // 8.-9. Let has regexp groups be true if any part's type is "regexp".
  // Each named part opens one capture group, and a regexp part may hold more of its own; record
  // where each part's group is so that results pair names with the right captures.
  int capture = 1;
  for (const Part& part : *parts) {
    if (part.type == PartType::FixedText) continue;
    const auto index = static_cast<std::size_t>(capture);
    component.group_indices_.push_back(
        index < regex->group_numbers.size() ? regex->group_numbers[index] : -1);
    ++capture;
    if (part.type == PartType::Regexp) {
      component.has_regexp_groups_ = true;
      capture += count_capturing_groups(part.value);
    }
  }
  if (parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard &&
      (*parts)[0].modifier == PartModifier::None && (*parts)[0].prefix.empty() &&
      (*parts)[0].suffix.empty()) {
    component.shape_ = Shape::FullWildcard;
  } else if (!options.ignore_case &&
             (parts->empty() || (parts->size() == 1 && (*parts)[0].type == PartType::FixedText &&
                                 (*parts)[0].modifier == PartModifier::None))) {
    component.shape_ = Shape::FixedText;
    if (!parts->empty()) component.fixed_text_ = (*parts)[0].value;
  }
  // 10. Return a new component whose pattern string is pattern string, regular expression is
  // regular expression, group name list is name list, and has regexp groups is has regexp
  // groups.
  return component;
}

std::optional<GroupValues> Component::exec(std::string_view input) const {
  switch (shape_) {
    case Shape::FullWildcard:
      // "^(.*)$": anything without a line terminator, all of it in the one group.
      if (has_line_terminator(input)) return std::nullopt;
      return GroupValues{std::string(input)};
    case Shape::FixedText:
      if (input != fixed_text_) return std::nullopt;
      return GroupValues{};
    case Shape::General:
      break;
  }
  std::string repaired;
  if (!is_valid_utf8(input)) {
    repaired = utf8_lossy(input);
    input = repaired;
  }
  const pcre2_code* code = regex_->code();
  pcre2_match_data* data = thread_match_data(code);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0,
                       PCRE2_NO_UTF_CHECK, data, match_context());
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0,
                     PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data, match_context());
  }
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const std::uint32_t pairs = pcre2_get_ovector_count(data);
  GroupValues values;
  values.reserve(group_indices_.size());
  for (int index : group_indices_) {
    const auto i = static_cast<std::uint32_t>(index);
    const std::size_t at = std::size_t{2} * i;
    if (index < 0 || i >= pairs || ovector[at] == PCRE2_UNSET) {
      values.emplace_back(std::nullopt);
    } else {
      values.emplace_back(std::string(input.substr(ovector[at], ovector[at + 1] - ovector[at])));
    }
  }
  return values;
}

bool Component::test(std::string_view input) const {
  switch (shape_) {
    case Shape::FullWildcard:
      return !has_line_terminator(input);
    case Shape::FixedText:
      return input == fixed_text_;
    case Shape::General:
      break;
  }
  return exec(input).has_value();
}

bool Component::matches_special_scheme() const {
  // 1. Let special scheme list be a list populated with all of the special schemes.
  // 2. For each scheme of special scheme list: let test result be RegExpBuiltinExec(protocol
  // component's regular expression, scheme); if test result is not null, then return true.
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (test(scheme)) return true;
  }
  // 3. Return false.
  return false;
}

}  // namespace halverd::support::urlpattern
