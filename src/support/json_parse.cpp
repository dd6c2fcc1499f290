#include "support/json_parse.h"

#include <fmt/format.h>

#include <algorithm>

namespace halverd::support::json {

// Written by hand: the library's own depth hooks (a parse callback or a SAX handler) run per
// value and cost more than this scan, which only has to agree with the parser on where strings
// begin and end. Text the scan miscounts is not JSON and fails to parse anyway.
std::size_t nesting_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > max_depth) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {

// The JSON library's own tree builder, with two differences: strings and keys are moved out of
// the lexer rather than copied, and what the tree takes is counted as it grows.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t max_memory) : max_memory_(max_memory) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
  bool string(std::string& value) {
    return charge(sizeof(std::string) + value.size()) && add(Json(std::move(value)));
  }
  bool binary(Json::binary_t& value) {
    return charge(value.size()) && add(Json::binary(std::move(value)));
  }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& name) {
    if (!charge(sizeof(Json::object_t::value_type) + name.size())) return false;
    member_ = &(*stack_.back())[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    failure_ = error.what();
    return false;
  }

  Json& root() { return root_; }
  const std::string& failure() const { return failure_; }

 private:
  bool charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ <= max_memory_) return true;
    failure_ = fmt::format("the JSON value would take more than {} bytes of memory", max_memory_);
    return false;
  }
  bool add(Json value) {
    if (!charge(sizeof(Json))) return false;
    place(std::move(value));
    return true;
  }
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(value));
      return &stack_.back()->back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool open(Json container) {
    if (!charge(sizeof(Json) + sizeof(std::vector<Json>))) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_memory_;
  std::size_t used_ = 0;
  Json root_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  std::string failure_;
};

}  // namespace

Result<Json> parse_bounded(std::string_view text, std::size_t max_depth, std::size_t max_memory) {
  if (nesting_depth(text, max_depth) > max_depth) {
    return fail(fmt::format("the JSON text is nested more than {} levels deep", max_depth));
  }
  TreeBuilder builder(max_memory);
  try {
    if (!Json::sax_parse(text, &builder)) return fail(builder.failure());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return std::move(builder.root());
}

}  // namespace halverd::support::json
