#include "support/json_parse.h"

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <string>
#include <vector>

namespace halverd::support::json {

namespace {

// A text of known size for the reader, which otherwise looks for a NUL at the end: past the end
// it reads NULs. A NUL inside the text stops it early, which parse() then reports.
struct ViewStream {
  using Ch = char;
  const char* at;
  const char* begin;
  const char* end;

  char Peek() const { return at < end ? *at : '\0'; }
  char Take() { return at < end ? *at++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(at - begin); }
  // Writing is for in-place reading only.
  char* PutBegin() { return nullptr; }
  void Put(char) {}
  void Flush() {}
  std::size_t PutEnd(char*) { return 0; }
};

// The same over a text the reader may write into: decoded strings go where they were read.
struct InPlaceStream {
  using Ch = char;
  char* at;
  char* begin;
  char* end;
  char* out = nullptr;

  char Peek() const { return at < end ? *at : '\0'; }
  char Take() { return at < end ? *at++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(at - begin); }
  char* PutBegin() { return out = at; }
  void Put(char c) { *out++ = c; }
  void Flush() {}
  std::size_t PutEnd(char* from) { return static_cast<std::size_t>(out - from); }
  char* Push(std::size_t count) {
    char* from = out;
    out += count;
    return from;
  }
  void Pop(std::size_t count) { out -= count; }
};

// Builds the JSON library's tree from the reader's events: the nesting and what the tree takes
// are counted as it grows, and strings are copied once, from where the reader decoded them. The
// members of open arrays and objects wait on one stack and move into their container when it
// closes, which is then allocated once at its size rather than grown.
class TreeBuilder {
 public:
  using Ch = char;
  TreeBuilder(std::size_t max_depth, std::size_t max_memory)
      : max_depth_(max_depth), max_memory_(max_memory) {}

  bool Null() { return add(Json(nullptr)); }
  bool Bool(bool value) { return add(Json(value)); }
  bool Int(int value) { return Int64(value); }
  bool Uint(unsigned value) { return Uint64(value); }
  // Non-negative integers are unsigned, as the JSON library reads them.
  bool Int64(std::int64_t value) {
    return value >= 0 ? add(Json(Json::number_unsigned_t(value)))
                      : add(Json(Json::number_integer_t(value)));
  }
  bool Uint64(std::uint64_t value) { return add(Json(Json::number_unsigned_t(value))); }
  bool Double(double value) { return add(Json(value)); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
  bool String(const char* text, rapidjson::SizeType size, bool) {
    return charge(sizeof(std::string) + size) && add(Json(std::string(text, size)));
  }
  bool StartObject() { return open(); }
  bool Key(const char* text, rapidjson::SizeType size, bool) {
    if (!charge(sizeof(Json::object_t::value_type) + size)) return false;
    keys_.emplace_back(text, size);
    return true;
  }
  bool EndObject(rapidjson::SizeType count) {
    Json object(Json::value_t::object);
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(count);
    const std::size_t first = values_.size() - count;
    const std::size_t first_key = keys_.size() - count;
    for (std::size_t i = 0; i < count; ++i) {
      std::string& key = keys_[first_key + i];
      Json& value = values_[first + i];
      // Of two equal keys the last value wins, in the place of the first.
      if (auto found = members.find(key); found != members.end()) {
        found->second = std::move(value);
      } else {
        members.emplace_back(std::move(key), std::move(value));
      }
    }
    keys_.resize(first_key);
    return close(std::move(object), first);
  }
  bool StartArray() { return open(); }
  bool EndArray(rapidjson::SizeType count) {
    const std::size_t first = values_.size() - count;
    Json array(Json::value_t::array);
    auto& items = array.get_ref<Json::array_t&>();
    items.reserve(count);
    for (std::size_t i = first; i < values_.size(); ++i) items.push_back(std::move(values_[i]));
    return close(std::move(array), first);
  }

  Json& root() { return values_.front(); }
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
    values_.push_back(std::move(value));
    return true;
  }
  bool open() {
    if (depth_ == max_depth_) {
      failure_ = fmt::format("the JSON text is nested more than {} levels deep", max_depth_);
      return false;
    }
    ++depth_;
    return charge(sizeof(Json) + sizeof(std::vector<Json>));
  }
  bool close(Json container, std::size_t first) {
    --depth_;
    values_.resize(first);
    values_.push_back(std::move(container));
    return true;
  }

  std::size_t max_depth_;
  std::size_t max_memory_;
  std::size_t used_ = 0;
  std::size_t depth_ = 0;
  // Finished values whose container is still open, in order; the root last of all.
  std::vector<Json> values_;
  std::vector<std::string> keys_;
  std::string failure_;
};

// Iterative: the reader keeps its own stack, so no text can exhaust the thread's. Strings are
// checked to be UTF-8, and numbers read to the nearest double, as the JSON library reads them.
template <unsigned Flags, class Stream>
Result<Json> parse(Stream& stream, std::size_t size, std::size_t max_depth,
                   std::size_t max_memory) {
  TreeBuilder builder(max_depth, max_memory);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = Flags | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseFullPrecisionFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) {
    if (result.Code() == rapidjson::kParseErrorTermination) return fail(builder.failure());
    return fail(fmt::format("invalid JSON at byte {}: {}", result.Offset(),
                            rapidjson::GetParseError_En(result.Code())));
  }
  if (stream.Tell() != size) {
    return fail(fmt::format("invalid JSON at byte {}: a NUL character", stream.Tell()));
  }
  return std::move(builder.root());
}

}  // namespace

Result<Json> parse_bounded(std::string_view text, std::size_t max_depth, std::size_t max_memory) {
  ViewStream stream{text.data(), text.data(), text.data() + text.size()};
  return parse<rapidjson::kParseDefaultFlags>(stream, text.size(), max_depth, max_memory);
}

Result<Json> parse_bounded_in_place(char* text, std::size_t size, std::size_t max_depth,
                                    std::size_t max_memory) {
  InPlaceStream stream{text, text, text + size};
  return parse<rapidjson::kParseInsituFlag>(stream, size, max_depth, max_memory);
}

}  // namespace halverd::support::json
