#include "support/urlpattern_regexp_writer.h"

#include <algorithm>
#include <map>
#include <optional>

namespace halverd::support::urlpattern::regexp {
namespace {

// Copies of a repeated part that a lookbehind may expand into before it is refused.
constexpr std::uint64_t kMaxLookbehindCopies = 255;
constexpr std::uint32_t kMaxRepeat = 65535;
// Texts longer than this are written once and called.
constexpr std::size_t kLongClass = 256;

std::string count_text(std::uint64_t n) {
  return std::to_string(n);
}

// PCRE2 quantifier text.
std::string quantifier_text(std::uint32_t low, std::uint32_t high, bool greedy) {
  std::string s;
  if (low == 0 && high == kUnbounded) {
    s = "*";
  } else if (low == 1 && high == kUnbounded) {
    s = "+";
  } else if (low == 0 && high == 1) {
    s = "?";
  } else if (low == high) {
    s = low == 1 ? "" : "{" + count_text(low) + "}";
  } else if (high == kUnbounded) {
    s = "{" + count_text(low) + ",}";
  } else {
    s = "{" + count_text(low) + "," + count_text(high) + "}";
  }
  if (!greedy && !s.empty()) s += '?';
  return s;
}

std::string empty_groups(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "()";
  return out;
}

// Writes the tree as PCRE2. Group numbers change on the way: a repeated group that could match
// the empty string gains marker groups, and lookbehinds keep none of theirs.
class Emitter {
 public:
  Emitter(int total_groups, bool ignore_case, std::vector<bool> in_loop)
      : global_ignore_case_(ignore_case),
        needs_clearing_(std::move(in_loop)),
        group_numbers_(static_cast<std::size_t>(total_groups) + 1, -1) {}

  std::optional<std::string> emit(const Node& root) {
    std::string out;
    if (!forward(root, out, {global_ignore_case_, false, true})) return std::nullopt;
    if (defines_.empty()) return out;
    out += "(?(DEFINE)";
    for (std::size_t i = 0; i < defines_.size(); ++i) {
      out += "(?<k" + count_text(i + 1) + ">" + defines_[i] + ")";
    }
    out += ")";
    return out;
  }

  const std::vector<int>& group_numbers() const { return group_numbers_; }
  const std::string& error() const { return error_; }

 private:
  struct Context {
    bool ignore_case;  // PCRE2's case setting where the text goes
    bool in_loop;      // inside a repeated part
    bool captures;     // groups capture (not so where only a match's existence counts)
  };

  bool fail_with(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  static std::string with_case(const std::string& text, bool wanted, bool current) {
    if (wanted == current) return text;
    return (wanted ? "(?i:" : "(?-i:") + text + ")";
  }

  bool clears(int group) const { return needs_clearing_[static_cast<std::size_t>(group)]; }

  bool forward(const Node& n, std::string& out, Context ctx) {
    // What can never match is not written, and nothing inside it is refused.
    if (never_matches(n)) {
      out += kNever;
      return true;
    }
    if (!n.refusal.empty()) return fail_with(n.refusal);
    switch (n.kind) {
      case NodeKind::Sequence:
        for (const Node& child : n.children) {
          if (!forward(child, out, ctx)) return false;
        }
        return true;
      case NodeKind::Disjunction:
        return forward_disjunction(n, out, ctx);
      case NodeKind::Character:
        out += character_text(n, ctx.ignore_case);
        return true;
      case NodeKind::Assertion:
        out += n.text;
        return true;
      case NodeKind::Group:
        if (plain(n)) {
          // Written for the pattern's own case setting, as a subroutine is.
          std::string body;
          if (!forward(n.children[0], body, {global_ignore_case_, false, false})) return false;
          if (body.size() > kLongClass) {
            out += written_once("(?:" + body + ")");
            return true;
          }
        }
        if (n.group > 0 && ctx.captures) {
          group_numbers_[static_cast<std::size_t>(n.group)] = ++next_group_;
          out += '(';
        } else if (n.case_modifier != 0) {
          out += n.case_modifier > 0 ? "(?i:" : "(?-i:";
          ctx.ignore_case = n.case_modifier > 0;
        } else {
          out += "(?:";
        }
        if (!forward(n.children[0], out, ctx)) return false;
        out += ')';
        return true;
      case NodeKind::Lookahead:
        out += n.negative ? "(?!" : "(?=";
        if (!forward(n.children[0], out, ctx)) return false;
        out += ')';
        return true;
      case NodeKind::Lookbehind: {
        auto inner = backward(n.children[0], "");
        if (!inner) return false;
        std::string text = n.negative ? "(?!" + *inner + ")" : *inner;
        // Written for the pattern's own case setting.
        if (!text.empty())
          text = with_case("(?:" + text + ")", global_ignore_case_, ctx.ignore_case);
        out += text;
        return true;
      }
      case NodeKind::BackReference: {
        const int number = n.group > 0 ? group_numbers_[static_cast<std::size_t>(n.group)] : -1;
        // A reference to a group that cannot be set yet matches the empty string. (When
        // quantified, the reference gets a group around it, which keeps PCRE2's JIT from failing
        // a repeated reference to an unset group.)
        out += number < 0
                   ? "(?:)"
                   : with_case("\\g{" + count_text(number) + "}", n.ignore_case, ctx.ignore_case);
        return true;
      }
      case NodeKind::Quantified:
        return forward_quantified(n, out, ctx);
    }
    return false;
  }

  // ECMAScript clears a repeated part's groups at each iteration; PCRE2 keeps their values from
  // earlier ones. Inside a repeated part, every alternative therefore sets every group of the
  // disjunction: to the empty string where ECMAScript leaves it undefined, which a
  // back-reference reads the same way. PCRE2's branch reset "(?|" gives the alternatives'
  // groups the same numbers.
  bool forward_disjunction(const Node& n, std::string& out, Context ctx) {
    if (n.children.size() == 1) return forward(n.children[0], out, ctx);
    const bool reset =
        ctx.captures && ctx.in_loop && has_group(n, [&](int group) { return clears(group); });
    if (!reset) {
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0) out += '|';
        if (!forward(n.children[i], out, ctx)) return false;
      }
      return true;
    }
    const int first = next_group_;
    std::vector<std::string> alternatives;
    std::vector<int> counts;
    for (const Node& child : n.children) {
      const int before = next_group_;
      std::string text;
      if (!forward(child, text, ctx)) return false;
      alternatives.push_back(std::move(text));
      counts.push_back(next_group_ - before);
    }
    const int total = next_group_ - first;
    out += "(?|";
    int done = 0;
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      if (i > 0) out += '|';
      out += empty_groups(done) + alternatives[i] + empty_groups(total - done - counts[i]);
      done += counts[i];
    }
    out += ')';
    return true;
  }

  bool forward_quantified(const Node& n, std::string& out, Context ctx) {
    const Node& atom = n.children[0];
    // A part that never runs matches the empty string, and its groups stay unset.
    if (n.max == 0 || never_matches(atom)) return true;
    if (!repeatable(n)) return false;
    // ECMAScript fails an iteration past the minimum that matched the empty string, and with
    // it the captures it made; PCRE2 keeps one (a fixed count has no such iteration). A marker
    // group at the start of each iteration lets the callout see where the iteration began.
    const bool check_empty = ctx.captures && n.max > n.min && nullable(atom);
    // PCRE2 also ends a loop after an empty iteration, where ECMAScript goes on after an empty
    // iteration within the minimum. That changes the answer only when the minimum is above one,
    // or when it is one and the part can match the empty string before something longer.
    const bool mandatory_apart = check_empty && (n.min >= 2 || (n.min == 1 && !empty_last(atom)));
    if (mandatory_apart) return forward_mandatory_apart(n, out, ctx);
    // Skipping the part must clear its groups as an iteration would.
    const bool clear_when_skipped = ctx.captures && ctx.in_loop && n.min == 0 && n.max > 0 &&
                                    has_group(atom, [&](int group) { return clears(group); });
    Context inner = ctx;
    inner.in_loop = ctx.in_loop || n.max >= 2;
    const int first = next_group_;
    std::string loop_marker;
    int loop = 0;
    if (check_empty && n.min == 1) {
      loop = ++next_group_;
      loop_marker = "()";
    }
    std::string body;
    std::string item;
    if (check_empty) {
      const int marker = ++next_group_;
      if (!forward(atom, body, inner)) return false;
      item = "(?:()" + body + "(?C\"e" + count_text(marker) +
             (loop > 0 ? "," + count_text(loop) : "") + "\"))";
    } else {
      if (!forward(atom, body, inner)) return false;
      item = atom.kind == NodeKind::Group || atom.kind == NodeKind::Character ? std::move(body)
                                                                              : "(?:" + body + ")";
    }
    const std::uint32_t low = clear_when_skipped ? 1 : n.min;
    const std::string repeated = loop_marker + item + quantifier_text(low, n.max, n.greedy);
    if (!clear_when_skipped) {
      out += repeated;
      return true;
    }
    const std::string cleared = empty_groups(next_group_ - first);
    out +=
        n.greedy ? "(?|" + repeated + "|" + cleared + ")" : "(?|" + cleared + "|" + repeated + ")";
    return true;
  }

  // The minimum's iterations written once and the rest as a loop after them. Writing the part
  // twice would give its groups two numbers each, so a part with groups is refused.
  bool forward_mandatory_apart(const Node& n, std::string& out, Context ctx) {
    const Node& atom = n.children[0];
    if (has_group(atom, [](int) { return true; })) {
      return fail_with(
          "a repetition of a group with captures that can match the empty string, with a "
          "minimum above one or a minimum of one and the empty match tried first");
    }
    Context inner = ctx;
    inner.in_loop = true;
    std::string once;
    if (!forward(atom, once, inner)) return false;
    std::string rest;
    const int marker = ++next_group_;
    if (!forward(atom, rest, inner)) return false;
    out += "(?:" + once + ")" + quantifier_text(n.min, n.min, true);
    out += "(?:()" + rest + "(?C\"e" + count_text(marker) + "\"))" +
           quantifier_text(0, n.max == kUnbounded ? kUnbounded : n.max - n.min, n.greedy);
    return true;
  }

  // Lookbehinds. ECMAScript matches a lookbehind's body backwards from the current position.
  // PCRE2 10.42 has only fixed-length lookbehinds, so the body is rewritten into a chain of
  // them: each steps back over a fixed run of characters and checks, by a lookahead at the
  // position it reached, the rest of the body further left ("next"). Repetition recurses
  // through a subroutine in a DEFINE group at the end of the pattern. Only whether the body
  // matches counts (back-references into or out of a lookbehind are refused), and that does not
  // depend on the order in which the alternatives are tried.

  // An assertion that holds where n matches backwards, ending at the current position, and
  // next holds at the position where that match starts; "" holds everywhere.
  std::optional<std::string> backward(const Node& n, const std::string& next) {
    if (never_matches(n)) return std::string(kNever);
    if (!n.refusal.empty()) {
      fail_with(n.refusal);
      return std::nullopt;
    }
    switch (n.kind) {
      case NodeKind::Sequence: {
        std::string continuation = next;
        std::vector<std::pair<std::string, std::uint32_t>> run;
        for (const Node& child : n.children) {
          if (child.kind == NodeKind::Character && child.refusal.empty()) {
            run.emplace_back(character_text(child, global_ignore_case_), 1);
            continue;
          }
          if (!run.empty()) {
            continuation = backward_run(run, continuation);
            run.clear();
          }
          auto step = backward(child, continuation);
          if (!step) return std::nullopt;
          continuation = std::move(*step);
        }
        if (!run.empty()) continuation = backward_run(run, continuation);
        return continuation;
      }
      case NodeKind::Disjunction: {
        if (n.children.size() == 1) return backward(n.children[0], next);
        const std::string shared = define(next);
        std::string out = "(?:";
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          if (i > 0) out += '|';
          auto alternative = backward(n.children[i], shared);
          if (!alternative) return std::nullopt;
          out += *alternative;
        }
        return out + ")";
      }
      case NodeKind::Character:
        return backward_run({{character_text(n, global_ignore_case_), 1}}, next);
      case NodeKind::Assertion:
        return n.text + next;
      case NodeKind::Group:
        if (plain(n)) {
          if (auto ways = fixed_ways(n)) return backward_ways(*ways, next);
        }
        return backward(n.children[0], next);
      case NodeKind::Lookahead: {
        std::string body;
        if (!forward(n.children[0], body, {global_ignore_case_, false, false})) return std::nullopt;
        return (n.negative ? "(?!" : "(?=") + body + ")" + next;
      }
      case NodeKind::Lookbehind: {
        auto inner = backward(n.children[0], "");
        if (!inner) return std::nullopt;
        return (n.negative ? "(?!" + *inner + ")" : *inner) + next;
      }
      case NodeKind::BackReference:
        fail_with("a back-reference inside a lookbehind");
        return std::nullopt;
      case NodeKind::Quantified:
        return backward_repeat(n, next);
    }
    return std::nullopt;
  }

  // The ways a plain node can match, each as its characters' texts; nullopt when there are
  // more than a lookbehind should list.
  std::optional<std::vector<std::vector<std::string>>> fixed_ways(const Node& n) {
    constexpr std::size_t kMaxWays = 4096;
    switch (n.kind) {
      case NodeKind::Character:
        return std::vector<std::vector<std::string>>{{character_text(n, global_ignore_case_)}};
      case NodeKind::Group:
        return fixed_ways(n.children[0]);
      case NodeKind::Disjunction: {
        std::vector<std::vector<std::string>> out;
        for (const Node& child : n.children) {
          auto ways = fixed_ways(child);
          if (!ways || out.size() + ways->size() > kMaxWays) return std::nullopt;
          out.insert(out.end(), ways->begin(), ways->end());
        }
        return out;
      }
      case NodeKind::Sequence: {
        std::vector<std::vector<std::string>> out{{}};
        for (const Node& child : n.children) {
          auto ways = fixed_ways(child);
          if (!ways || out.size() * ways->size() > kMaxWays) return std::nullopt;
          std::vector<std::vector<std::string>> longer;
          for (const auto& head : out) {
            for (const auto& tail : *ways) {
              longer.push_back(head);
              longer.back().insert(longer.back().end(), tail.begin(), tail.end());
            }
          }
          out = std::move(longer);
        }
        return out;
      }
      default:
        return std::nullopt;
    }
  }

  // Alternatives of fixed lengths (the strings of a class), one lookbehind for each length: a
  // trie of them, matched backwards, would nest lookbehinds deeper than PCRE2 accepts.
  std::string backward_ways(const std::vector<std::vector<std::string>>& ways,
                            const std::string& next) {
    std::map<std::size_t, std::string> by_length;
    for (const auto& way : ways) {
      std::string& text = by_length[way.size()];
      if (!text.empty()) text += '|';
      for (const std::string& character_text : way) text += character_text;
    }
    const std::string shared = define(next);
    std::string out = "(?:";
    for (const auto& [length, text] : by_length) {
      if (out.size() > 3) out += '|';
      if (length == 0) {
        out += shared.empty() ? "(?:)" : shared;
        continue;
      }
      out += "(?<=" + text + ")";
      if (!shared.empty()) {
        out += "(?<=(?=" + shared + ")" + std::string(kAnyCharacter) +
               (length == 1 ? "" : "{" + count_text(length) + "}") + ")";
      }
    }
    return out + ")";
  }

  // A run of characters, each with its repeat count, matched as one fixed-length lookbehind.
  std::string backward_run(const std::vector<std::pair<std::string, std::uint32_t>>& run,
                           const std::string& next) {
    std::string text;
    std::uint64_t length = 0;
    for (const auto& [character_text, count] : run) {
      text += count == 1 ? character_text : character_text + "{" + count_text(count) + "}";
      length += count;
    }
    std::string out = "(?<=" + text + ")";
    if (next.empty()) return out;
    return out + "(?<=(?=" + compact(next) + ")" + std::string(kAnyCharacter) +
           (length == 1 ? "" : "{" + count_text(length) + "}") + ")";
  }

  std::optional<std::string> backward_repeat(const Node& n, const std::string& next) {
    const Node& atom = n.children[0];
    if (n.max == 0 || never_matches(atom)) return next;
    if (!repeatable(n)) return std::nullopt;
    // An iteration that steps back over nothing would recurse without end; PCRE2 cannot check
    // for that in a way its interpreter accepts.
    if (n.max == kUnbounded && nullable(atom)) {
      fail_with("a lookbehind with an unbounded repetition that can match the empty string");
      return std::nullopt;
    }
    const bool single = atom.kind == NodeKind::Character;
    const std::uint64_t optional = n.max == kUnbounded ? 0 : n.max - n.min;
    if ((single ? optional : n.min + optional) > kMaxLookbehindCopies) {
      fail_with("a lookbehind with a repeat count above " + count_text(kMaxLookbehindCopies));
      return std::nullopt;
    }
    const auto once = [&](const std::string& after) -> std::optional<std::string> {
      if (single) {
        return backward_run({{character_text(atom, global_ignore_case_), 1}}, after);
      }
      return backward(atom, after);
    };
    std::string continuation = next;
    if (n.max == kUnbounded) {
      const std::size_t slot = defines_.size();
      defines_.emplace_back();
      const std::string self = reference(slot);
      auto step = once(self);
      if (!step) return std::nullopt;
      defines_[slot] = "(?:" + *step + "|" + next + ")";
      continuation = self;
    } else if (optional > 0) {
      const std::string shared = define(next);
      for (std::uint64_t i = 0; i < optional; ++i) {
        auto step = once(continuation);
        if (!step) return std::nullopt;
        continuation = define("(?:" + *step + "|" + shared + ")");
      }
    }
    if (n.min == 0) return continuation;
    if (single) {
      return backward_run({{character_text(atom, global_ignore_case_), n.min}}, continuation);
    }
    for (std::uint32_t i = 0; i < n.min; ++i) {
      auto step = backward(atom, continuation);
      if (!step) return std::nullopt;
      continuation = compact(*step);
    }
    return continuation;
  }

  static std::string reference(std::size_t slot) { return "(?&k" + count_text(slot + 1) + ")"; }

  static bool is_reference(const std::string& text) {
    return text.starts_with("(?&k") && text.find(')') == text.size() - 1;
  }

  // The assertion as a subroutine call, so that it is written once however often it is used.
  std::string define(const std::string& assertion_text) {
    if (assertion_text.empty() || is_reference(assertion_text)) return assertion_text;
    defines_.push_back(assertion_text);
    return reference(defines_.size() - 1);
  }

  // A character's text for where PCRE2's case setting is current_case.
  std::string character_text(const Node& n, bool current_case) {
    if (n.text.size() <= kLongClass) return with_case(n.text, n.ignore_case, current_case);
    return written_once(with_case(n.text, n.ignore_case, global_ignore_case_));
  }

  // Long texts that capture nothing (a property widened for ignoreCase, a set built from ICU,
  // the strings of a class) are written once, as a subroutine, and called where they are used:
  // PCRE2 writes a repeated group out once per repetition, which would copy them as often. A
  // subroutine keeps the case setting of where it is defined, the pattern's own, and PCRE2
  // backtracks into it as into a group.
  std::string written_once(const std::string& text) {
    const auto [it, added] = long_texts_.emplace(text, defines_.size());
    if (added) defines_.push_back(text);
    return reference(it->second);
  }

  // Whether a group holds only characters, in sequences and alternatives: no captures, no
  // assertions, no case modifier.
  static bool plain(const Node& n) {
    switch (n.kind) {
      case NodeKind::Character:
        return n.refusal.empty();
      case NodeKind::Group:
        if (n.group != 0 || n.case_modifier != 0) return false;
        [[fallthrough]];
      case NodeKind::Sequence:
      case NodeKind::Disjunction:
        return n.refusal.empty() && std::all_of(n.children.begin(), n.children.end(), plain);
      default:
        return false;
    }
  }

  // PCRE2 repeats a part at most 65535 times.
  bool repeatable(const Node& n) {
    if (n.min <= kMaxRepeat && (n.max == kUnbounded || n.max <= kMaxRepeat)) return true;
    return fail_with("a repeat count above " + count_text(kMaxRepeat));
  }

  // Long continuations become subroutine calls, which keeps PCRE2's nesting depth low.
  std::string compact(const std::string& assertion_text) {
    return assertion_text.size() > 64 ? define(assertion_text) : assertion_text;
  }

  bool global_ignore_case_;
  std::vector<bool> needs_clearing_;  // by group number: inside a repeated part
  std::vector<int> group_numbers_;
  std::vector<std::string> defines_;
  std::map<std::string, std::size_t> long_texts_;  // text to its slot in defines_
  int next_group_ = 0;
  std::string error_;
};

}  // namespace

Result<TranslatedRegexp> write_pcre2(const Node& root, int total_groups, bool ignore_case) {
  const auto size = static_cast<std::size_t>(total_groups) + 1;
  std::vector<bool> in_loop(size, false);
  mark_groups_in_loops(root, false, in_loop);
  Emitter emitter(total_groups, ignore_case, std::move(in_loop));
  auto translated = emitter.emit(root);
  if (!translated) return fail("regular expression not supported: " + emitter.error());
  return TranslatedRegexp{std::move(*translated), emitter.group_numbers()};
}

}  // namespace halverd::support::urlpattern::regexp

namespace halverd::support::urlpattern {

int ecmascript_callout(pcre2_callout_block* block, void*) {
  // "e<marker>" or "e<marker>,<loop marker>": the iteration that began at the marker group
  // fails if it matched the empty string, unless it is the loop's first (a minimum of one).
  if (block->callout_string == nullptr || block->callout_string_length < 2 ||
      block->callout_string[0] != 'e') {
    return 0;
  }
  std::uint32_t marker = 0;
  std::uint32_t loop = 0;
  std::uint32_t* target = &marker;
  for (PCRE2_SIZE i = 1; i < block->callout_string_length; ++i) {
    const auto c = block->callout_string[i];
    if (c == ',') {
      target = &loop;
    } else {
      *target = *target * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  if (marker >= block->capture_top) return 0;
  const PCRE2_SIZE start = block->offset_vector[std::size_t{2} * marker];
  if (block->current_position != start) return 0;
  if (loop > 0 && loop < block->capture_top && block->offset_vector[std::size_t{2} * loop] == start)
    return 0;
  return 1;
}

}  // namespace halverd::support::urlpattern
