// base/json.h -- a strict reader of JSON text (RFC 8259) for files that come
// from outside: a mod's worldgen files and block tags.  It reads UTF-8 only,
// refuses what the grammar does not allow (comments, trailing commas, single
// quotes, NaN, leading zeros, lone surrogates, control characters in strings)
// and refuses an object that names a key twice, as its meaning would depend
// on which reader took which.  Objects are looked up by key, so the order of
// their members never matters.  Nesting deeper than kJsonMaxDepth is refused,
// so that hostile input cannot exhaust the stack.
#ifndef CHUNKEDIT_BASE_JSON_H_
#define CHUNKEDIT_BASE_JSON_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kJsonMaxDepth = 64;

struct JsonMember;

class JsonValue {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  // Where the value starts in its text, 1-based; the column counts characters.
  int line() const { return line_; }
  int column() const { return column_; }

  bool boolean() const { return boolean_; }  // kBool
  double number() const { return number_; }  // kNumber
  // A kNumber whose value is a whole number that an int64_t holds (8, 8.0,
  // 8e0), else nothing.
  std::optional<int64_t> integer() const;
  const std::string &string() const { return string_; }              // kString
  const std::vector<JsonValue> &elements() const { return array_; }  // kArray
  // kObject: the members, sorted by key (no key twice).
  const std::vector<JsonMember> &members() const { return members_; }
  // kObject: the member key's value, or null when there is none (or this is no
  // object).
  const JsonValue *find(std::string_view key) const;

  // The name of the kind, for messages: "null", "a boolean", "a number",
  // "a string", "an array", "an object".
  static const char *kind_name(Kind kind);

 private:
  friend class JsonParser;
  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  int line_ = 0;
  int column_ = 0;
  double number_ = 0;
  std::string string_;
  std::vector<JsonValue> array_;
  std::vector<JsonMember> members_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Why a text is not JSON this reader takes, and where: 1-based line and column
// (in characters) of the offending character.
struct JsonError {
  std::string message;  // "expected ',' or '}'", "duplicate key \"size\"", ...
  int line = 0;
  int column = 0;
};

// Reads text, which must hold one JSON value and nothing else but white space
// (a UTF-8 byte order mark at its start is skipped).  Returns true and sets
// *value, or returns false and sets *error (*value is then unspecified).
bool parse_json(std::string_view text, JsonValue *value, JsonError *error);

#endif  // CHUNKEDIT_BASE_JSON_H_
