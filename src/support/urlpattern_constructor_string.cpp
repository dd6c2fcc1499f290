#include "support/urlpattern_constructor_string.h"

#include "support/urlpattern_canonicalize.h"
#include "support/urlpattern_component.h"
#include "support/urlpattern_tokenizer.h"
#include "support/utf8.h"

namespace halverd::support::urlpattern {
namespace {

enum class ParserState {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done,
};

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  Result<UrlPatternInit> run();

 private:
  std::optional<std::string>* result_slot(ParserState state) {
    switch (state) {
      case ParserState::Protocol:
        return &result_.protocol;
      case ParserState::Username:
        return &result_.username;
      case ParserState::Password:
        return &result_.password;
      case ParserState::Hostname:
        return &result_.hostname;
      case ParserState::Port:
        return &result_.port;
      case ParserState::Pathname:
        return &result_.pathname;
      case ParserState::Search:
        return &result_.search;
      case ParserState::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  // Change state.
  void change_state(ParserState new_state, std::size_t skip) {
    using S = ParserState;
    // 1. If parser's state is not "init", not "authority", and not "done", then set parser's
    // result[parser's state] to the result of running make a component string given parser.
    if (state_ != S::Init && state_ != S::Authority && state_ != S::Done) {
      *result_slot(state_) = make_component_string();
    }
    // 2. If parser's state is not "init" and new state is not "done", then:
    if (state_ != S::Init && new_state != S::Done) {
      const bool before_hostname = state_ == S::Protocol || state_ == S::Authority ||
                                   state_ == S::Username || state_ == S::Password;
      // 2.1. If parser's state is "protocol", "authority", "username", or "password"; new state
      // is "port", "pathname", "search", or "hash"; and parser's result["hostname"] does not
      // exist, then set parser's result["hostname"] to the empty string.
      if (before_hostname &&
          (new_state == S::Port || new_state == S::Pathname || new_state == S::Search ||
           new_state == S::Hash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      // 2.2. If parser's state is "protocol", "authority", "username", "password", "hostname",
      // or "port"; new state is "search" or "hash"; and parser's result["pathname"] does not
      // exist, then: if parser's protocol matches a special scheme flag is true, then set
      // parser's result["pathname"] to "/"; otherwise, set it to the empty string.
      if ((before_hostname || state_ == S::Hostname || state_ == S::Port) &&
          (new_state == S::Search || new_state == S::Hash) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      // 2.3. If parser's state is "protocol", "authority", "username", "password", "hostname",
      // "port", or "pathname"; new state is "hash"; and parser's result["search"] does not
      // exist, then set parser's result["search"] to the empty string.
      if ((before_hostname || state_ == S::Hostname || state_ == S::Port ||
           state_ == S::Pathname) &&
          new_state == S::Hash && !result_.search) {
        result_.search = "";
      }
    }
    // 3. Set parser's state to new state.
    state_ = new_state;
    // 4. Increment parser's token index by skip.
    token_index_ += skip;
    // 5. Set parser's component start to parser's token index.
    component_start_ = token_index_;
    // 6. Set parser's token increment to 0.
    token_increment_ = 0;
  }

  // Rewind.
  void rewind() {
    // 1. Set parser's token index to parser's component start.
    token_index_ = component_start_;
    // 2. Set parser's token increment to 0.
    token_increment_ = 0;
  }

  // Rewind and set state.
  void rewind_and_set_state(ParserState state) {
    // 1. Run rewind given parser.
    rewind();
    // 2. Set parser's state to state.
    state_ = state;
  }

  // Get a safe token.
  const Token& get_safe_token(std::size_t index) const {
    // 1. If index is less than parser's token list's size, then return parser's token
    // list[index].
    if (index < tokens_.size()) return tokens_[index];
    // 2. Assert: parser's token list's size is greater than or equal to 1.
    // 3. Let last index be parser's token list's size − 1.
    // 4. Let token be parser's token list[last index].
    // 5. Assert: token's type is "end".
    // 6. Return token.
    return tokens_.back();
  }

  // Is a non-special pattern char.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    // 1. Let token be the result of running get a safe token given parser and index.
    const Token& token = get_safe_token(index);
    // 2. If token's value is not value, then return false.
    if (token.value != value) return false;
    // 3. If any of the following are true: token's type is "char"; token's type is
    // "escaped-char"; token's type is "invalid-char"; then return true.
    // 4. Return false.
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  // Is a protocol suffix.
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }

  // Next is authority slashes.
  bool next_is_authority_slashes() const {
    // 1. If the result of running is a non-special pattern char given parser, parser's token
    // index + 1, and "/" is false, then return false.
    if (!is_non_special_pattern_char(token_index_ + 1, "/")) return false;
    // 2. If the result of running is a non-special pattern char given parser, parser's token
    // index + 2, and "/" is false, then return false.
    if (!is_non_special_pattern_char(token_index_ + 2, "/")) return false;
    // 3. Return true.
    return true;
  }

  // Is an identity terminator.
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  // Is a password prefix.
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  // Is a port prefix.
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  // Is a pathname start.
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }

  // Is a search prefix.
  bool is_search_prefix() const {
    // 1. If result of running is a non-special pattern char given parser, parser's token index
    // and "?" is true, then return true.
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    // 2. If parser's token list[parser's token index]'s value is not "?", then return false.
    if (tokens_[token_index_].value != "?") return false;
    // 3. Let previous index be parser's token index − 1.
    // 4. If previous index is less than 0, then return true.
    if (token_index_ == 0) return true;
    // 5. Let previous token be the result of running get a safe token given parser and
    // previous index.
    const Token& previous_token = get_safe_token(token_index_ - 1);
    // 6. If any of the following are true, then return false: previous token's type is "name";
    // previous token's type is "regexp"; previous token's type is "close"; previous token's type
    // is "asterisk".
    const TokenType t = previous_token.type;
    if (t == TokenType::Name || t == TokenType::Regexp || t == TokenType::Close ||
        t == TokenType::Asterisk) {
      return false;
    }
    // 7. Return true.
    return true;
  }

  // Is a hash prefix.
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  // Is a group open.
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  // Is a group close.
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  // Is an IPv6 open.
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  // Is an IPv6 close.
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

  // Make a component string.
  std::string make_component_string() const {
    // 1. Assert: parser's token index is less than parser's token list's size.
    // 2. Let token be parser's token list[parser's token index].
    const Token& token = tokens_[token_index_];
    // 3. Let component start token be the result of running get a safe token given parser and
    // parser's component start.
    const Token& component_start_token = get_safe_token(component_start_);
    // 4. Let component start input index be component start token's index.
    const std::size_t start = component_start_token.index;
    // 5. Let end index be token's index.
    const std::size_t end = token.index;
    // 6. Return the code point substring from component start input index to end index within
    // parser's input.
    if (end <= start) return {};
    return code_points_to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // Compute protocol matches a special scheme flag.
  Result<void> compute_protocol_matches_special_scheme_flag() {
    // 1. Let protocol string be the result of running make a component string given parser.
    const std::string protocol_string = make_component_string();
    // 2. Let protocol component be the result of compiling a component given protocol string,
    // canonicalize a protocol, and default options.
    auto protocol_component =
        Component::compile(protocol_string, canonicalize_protocol, default_options());
    if (!protocol_component) return fail(std::move(protocol_component.error().message));
    // 3. If the result of running protocol component matches a special scheme given protocol
    // component is true, then set parser's protocol matches a special scheme flag to true.
    if (protocol_component->matches_special_scheme()) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  ParserState state_ = ParserState::Init;
};

Result<UrlPatternInit> ConstructorStringParser::run() {
  using S = ParserState;
  // 2. While parser's token index is less than parser's token list size:
  while (token_index_ < tokens_.size()) {
    // 2.1. Set parser's token increment to 1.
    token_increment_ = 1;
    // 2.2. If parser's token list[parser's token index]'s type is "end" then:
    if (tokens_[token_index_].type == TokenType::End) {
      // 2.2.1. If parser's state is "init":
      if (state_ == S::Init) {
        // 2.2.1.1. Run rewind given parser.
        rewind();
        if (is_hash_prefix()) {
          // 2.2.1.2. If the result of running is a hash prefix given parser is true, then run
          // change state given parser, "hash" and 1.
          change_state(S::Hash, 1);
        } else if (is_search_prefix()) {
          // 2.2.1.3. Otherwise if the result of running is a search prefix given parser is
          // true: run change state given parser, "search" and 1.
          change_state(S::Search, 1);
        } else {
          // 2.2.1.4. Otherwise: run change state given parser, "pathname" and 0.
          change_state(S::Pathname, 0);
        }
        // 2.2.1.5. Increment parser's token index by parser's token increment.
        token_index_ += token_increment_;
        // 2.2.1.6. Continue.
        continue;
      }
      // 2.2.2. If parser's state is "authority": run rewind and set state given parser, and
      // "hostname"; increment parser's token index by parser's token increment; continue.
      if (state_ == S::Authority) {
        rewind_and_set_state(S::Hostname);
        token_index_ += token_increment_;
        continue;
      }
      // 2.2.3. Run change state given parser, "done" and 0.
      change_state(S::Done, 0);
      // 2.2.4. Break.
      break;
    }
    // 2.3. If the result of running is a group open given parser is true: increment parser's
    // group depth by 1; increment parser's token index by parser's token increment; continue.
    if (is_group_open()) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    // 2.4. If parser's group depth is greater than 0:
    if (group_depth_ > 0) {
      if (is_group_close()) {
        // 2.4.1. If the result of running is a group close given parser is true, then decrement
        // parser's group depth by 1.
        --group_depth_;
      } else {
        // 2.4.2. Otherwise: increment parser's token index by parser's token increment;
        // continue.
        token_index_ += token_increment_;
        continue;
      }
    }
    // 2.5. Switch on parser's state and run the associated steps:
    switch (state_) {
      case S::Init:
        // 1. If the result of running is a protocol suffix given parser is true: run rewind and
        // set state given parser and "protocol".
        if (is_protocol_suffix()) rewind_and_set_state(S::Protocol);
        break;
      case S::Protocol:
        // 1. If the result of running is a protocol suffix given parser is true:
        if (is_protocol_suffix()) {
          // 1.1. Run compute protocol matches a special scheme flag given parser.
          if (auto computed = compute_protocol_matches_special_scheme_flag(); !computed) {
            return fail(std::move(computed.error().message));
          }
          // 1.2. Let next state be "pathname".
          S next_state = S::Pathname;
          // 1.3. Let skip be 1.
          std::size_t skip = 1;
          if (next_is_authority_slashes()) {
            // 1.4. If the result of running next is authority slashes given parser is true:
            // set next state to "authority"; set skip to 3.
            next_state = S::Authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            // 1.5. Otherwise if parser's protocol matches a special scheme flag is true, then
            // set next state to "authority".
            next_state = S::Authority;
          }
          // 1.6. Run change state given parser, next state, and skip.
          change_state(next_state, skip);
        }
        break;
      case S::Authority:
        if (is_identity_terminator()) {
          // 1. If the result of running is an identity terminator given parser is true, then
          // run rewind and set state given parser and "username".
          rewind_and_set_state(S::Username);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          // 2. Otherwise if any of the following are true: the result of running is a pathname
          // start given parser; the result of running is a search prefix given parser; or the
          // result of running is a hash prefix given parser; then run rewind and set state
          // given parser and "hostname".
          rewind_and_set_state(S::Hostname);
        }
        break;
      case S::Username:
        if (is_password_prefix()) {
          // 1. If the result of running is a password prefix given parser is true, then run
          // change state given parser, "password", and 1.
          change_state(S::Password, 1);
        } else if (is_identity_terminator()) {
          // 2. Otherwise if the result of running is an identity terminator given parser is
          // true, then run change state given parser, "hostname", and 1.
          change_state(S::Hostname, 1);
        }
        break;
      case S::Password:
        // 1. If the result of running is an identity terminator given parser is true, then run
        // change state given parser, "hostname", and 1.
        if (is_identity_terminator()) change_state(S::Hostname, 1);
        break;
      case S::Hostname:
        if (is_ipv6_open()) {
          // 1. If the result of running is an IPv6 open given parser is true, then increment
          // parser's hostname IPv6 bracket depth by 1.
          ++hostname_ipv6_bracket_depth_;
        } else if (is_ipv6_close()) {
          // 2. Otherwise if the result of running is an IPv6 close given parser is true, then
          // decrement parser's hostname IPv6 bracket depth by 1.
          if (hostname_ipv6_bracket_depth_ > 0) --hostname_ipv6_bracket_depth_;
        } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
          // 3. Otherwise if the result of running is a port prefix given parser is true and
          // parser's hostname IPv6 bracket depth is zero, then run change state given parser,
          // "port", and 1.
          change_state(S::Port, 1);
        } else if (is_pathname_start()) {
          // 4. Otherwise if the result of running is a pathname start given parser is true,
          // then run change state given parser, "pathname", and 0.
          change_state(S::Pathname, 0);
        } else if (is_search_prefix()) {
          // 5. Otherwise if the result of running is a search prefix given parser is true, then
          // run change state given parser, "search", and 1.
          change_state(S::Search, 1);
        } else if (is_hash_prefix()) {
          // 6. Otherwise if the result of running is a hash prefix given parser is true, then
          // run change state given parser, "hash", and 1.
          change_state(S::Hash, 1);
        }
        break;
      case S::Port:
        if (is_pathname_start()) {
          // 1. If the result of running is a pathname start given parser is true, then run
          // change state given parser, "pathname", and 0.
          change_state(S::Pathname, 0);
        } else if (is_search_prefix()) {
          // 2. Otherwise if the result of running is a search prefix given parser is true, then
          // run change state given parser, "search", and 1.
          change_state(S::Search, 1);
        } else if (is_hash_prefix()) {
          // 3. Otherwise if the result of running is a hash prefix given parser is true, then
          // run change state given parser, "hash", and 1.
          change_state(S::Hash, 1);
        }
        break;
      case S::Pathname:
        if (is_search_prefix()) {
          // 1. If the result of running is a search prefix given parser is true, then run change
          // state given parser, "search", and 1.
          change_state(S::Search, 1);
        } else if (is_hash_prefix()) {
          // 2. Otherwise if the result of running is a hash prefix given parser is true, then
          // run change state given parser, "hash", and 1.
          change_state(S::Hash, 1);
        }
        break;
      case S::Search:
        // 1. If the result of running is a hash prefix given parser is true, then run change
        // state given parser, "hash", and 1.
        if (is_hash_prefix()) change_state(S::Hash, 1);
        break;
      // NOLINTNEXTLINE(bugprone-branch-clone): one branch per state of the standard
      case S::Hash:
        // 1. Do nothing.
        break;
      case S::Done:
        // 1. Assert: This step is never reached.
        break;
    }
    // 2.6. Increment parser's token index by parser's token increment.
    token_index_ += token_increment_;
  }
  // 3. If parser's result contains "hostname" and not "port", then set parser's result["port"]
  // to the empty string.
  if (result_.hostname && !result_.port) result_.port = "";
  // 4. Return parser's result.
  return std::move(result_);
}

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  std::u32string code_points = utf8_to_code_points(input);
  // 1. Let parser be a new constructor string parser whose input is input and token list is the
  // result of running tokenize given input and "lenient".
  auto tokens = tokenize(code_points, TokenizePolicy::Lenient);
  if (!tokens) return fail(std::move(tokens.error().message));
  return ConstructorStringParser(std::move(code_points), std::move(*tokens)).run();
}

}  // namespace halverd::support::urlpattern
