/*
 * Parses JSON by recursive descent into a tree of JsonValue and answers lookups on that tree.
 * parse_json hands the text to a JsonParser, whose cursor moves over it once while line and column
 * are counted along. parse_value picks a method by the first byte, and arrays and objects call it
 * again for their contents. The first failure fills the caller's JsonError and travels up as false
 * through each level. parse_object leaves the members sorted by key, which find needs for its
 * binary search.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

std::optional<int64_t> JsonValue::integer() const {
  // The floor test drops fractions: 8.5 gives nothing, 8.0 passes.
  if (kind_ != Kind::kNumber || number_ != std::floor(number_)) return std::nullopt;
  // 2^63 itself is a double but no int64_t.
  if (number_ < -9223372036854775808.0 || number_ >= 9223372036854775808.0) return std::nullopt;
  // Converting a double outside int64_t's range is undefined, so the range test has to come first.
  return static_cast<int64_t>(number_);
}

// Relies on the order parse_object leaves. lower_bound yields the first key not less than the one
// sought, which may be a different key, hence the equality test. A value of another kind has no
// members and gives null.
const JsonValue *JsonValue::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember &m, std::string_view k) { return m.key < k; });
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

const char *JsonValue::kind_name(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "a boolean";
    case Kind::kNumber:
      return "a number";
    case Kind::kString:
      return "a string";
    case Kind::kArray:
      return "an array";
    case Kind::kObject:
      return "an object";
  }
  return "a value";
}

// Each parse method starts with the cursor on the first byte of its construct and, on success,
// leaves it just past the last one. After a false return the cursor and the value are half done,
// so callers must return at once.
class JsonParser {
 public:
  JsonParser(std::string_view text, JsonError *error) : text_(text), error_(error) {}

  bool parse(JsonValue *value) {
    // Setting pos_ directly, not through advance, keeps the first character after the mark at
    // column 1.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_space();
    if (!parse_value(value, 1)) return false;
    skip_space();
    if (pos_ != text_.size()) return fail("text after the value");
    return true;
  }

 private:
  // Reports the cursor's present place, so call it before moving past the offending byte. It
  // returns false so that callers can write "return fail(...)".
  bool fail(std::string message) {
    error_->message = std::move(message);
    error_->line = line_;
    error_->column = column_;
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Needs at_end() to be false. The cast keeps bytes from 0x80 up from turning negative where char
  // is signed, which the comparisons with 0x20 and 0x80 depend on.
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

  // Moves past one byte; a column is a character, so continuation bytes of a
  // UTF-8 sequence do not count.
  void advance() {
    const unsigned char c = peek();
    pos_++;
    if (c == '\n') {
      line_++;
      column_ = 1;
    } else if ((c & 0xC0) != 0x80) {
      column_++;
    }
  }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      advance();
  }

  bool expect_word(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" is a mismatch and not a read past
    // the end.
    if (text_.substr(pos_, word.size()) != word) return fail("unknown word");
    for (size_t i = 0; i < word.size(); i++) advance();
    return true;
  }

  bool parse_value(JsonValue *value, int depth) {
    if (at_end()) return fail("unexpected end of text");
    // Recorded before the cursor moves, so that a container's place is its opening bracket.
    value->line_ = line_;
    value->column_ = column_;
    const unsigned char c = peek();
    switch (c) {
      case '{':
        return parse_object(value, depth);
      case '[':
        return parse_array(value, depth);
      case '"':
        value->kind_ = JsonValue::Kind::kString;
        return parse_string(&value->string_);
      case 't':
        value->kind_ = JsonValue::Kind::kBool;
        value->boolean_ = true;
        return expect_word("true");
      case 'f':
        value->kind_ = JsonValue::Kind::kBool;
        value->boolean_ = false;
        return expect_word("false");
      case 'n':
        value->kind_ = JsonValue::Kind::kNull;
        return expect_word("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(value);
        return fail("unexpected character");
    }
  }

  bool nest(int depth) {
    // The outermost value has depth 1, so 64 nested brackets pass and the 65th is refused before
    // any further recursion.
    if (depth > kJsonMaxDepth) return fail("nested deeper than " + std::to_string(kJsonMaxDepth));
    advance();  // the opening bracket
    skip_space();
    return true;
  }

  bool parse_array(JsonValue *value, int depth) {
    value->kind_ = JsonValue::Kind::kArray;
    if (!nest(depth)) return false;
    // Only an empty array may close here. After a comma the loop demands a value, so "[1,]" fails
    // in parse_value at the bracket.
    if (!at_end() && peek() == ']') {
      advance();
      return true;
    }
    for (;;) {
      value->array_.emplace_back();
      // The element is parsed in place. The pointer to it stays valid because deeper calls grow
      // the element's own array, not this one.
      if (!parse_value(&value->array_.back(), depth + 1)) return false;
      skip_space();
      if (at_end()) return fail("unexpected end of text, expected ',' or ']'");
      if (peek() == ']') {
        advance();
        return true;
      }
      if (peek() != ',') return fail("expected ',' or ']'");
      advance();
      skip_space();
    }
  }

  bool parse_object(JsonValue *value, int depth) {
    value->kind_ = JsonValue::Kind::kObject;
    if (!nest(depth)) return false;
    if (!at_end() && peek() == '}') {
      advance();
      return true;
    }
    // Where each key started, to report a duplicate at its second place.
    std::vector<std::pair<int, int>> key_places;
    for (;;) {
      if (at_end() || peek() != '"') return fail("expected a key in double quotes");
      key_places.emplace_back(line_, column_);
      JsonMember member;
      if (!parse_string(&member.key)) return false;
      skip_space();
      if (at_end() || peek() != ':') return fail("expected ':'");
      advance();
      skip_space();
      if (!parse_value(&member.value, depth + 1)) return false;
      value->members_.push_back(std::move(member));
      skip_space();
      if (at_end()) return fail("unexpected end of text, expected ',' or '}'");
      if (peek() == '}') {
        advance();
        break;
      }
      if (peek() != ',') return fail("expected ',' or '}'");
      advance();
      skip_space();
    }
    // Sorts indices instead of members, so that an index still finds its entry in key_places. For
    // the keys b, a, b the order becomes 1, 0, 2; the neighbours 0 and 2 are equal, and the error
    // names the key at index 2.
    std::vector<size_t> order(value->members_.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return value->members_[a].key < value->members_[b].key;
    });
    for (size_t i = 1; i < order.size(); i++) {
      if (value->members_[order[i]].key != value->members_[order[i - 1]].key) continue;
      const size_t second = std::max(order[i], order[i - 1]);
      // Filled in by hand, because fail would report the cursor, which is already past the closing
      // brace.
      error_->message = "duplicate key \"" + value->members_[second].key + "\"";
      error_->line = key_places[second].first;
      error_->column = key_places[second].second;
      return false;
    }
    std::vector<JsonMember> sorted;
    sorted.reserve(order.size());
    // Moving empties the source members, so this must follow the duplicate check that reads their
    // keys.
    for (size_t i : order) sorted.push_back(std::move(value->members_[i]));
    value->members_ = std::move(sorted);
    return true;
  }

  bool hex4(uint32_t *unit) {
    *unit = 0;
    for (int i = 0; i < 4; i++) {
      if (at_end()) return fail("unexpected end of text in a \\u escape");
      const unsigned char c = peek();
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return fail("expected four hexadecimal digits after \\u");
      }
      *unit = *unit * 16 + static_cast<uint32_t>(digit);
      advance();
    }
    return true;
  }

  // Puts the high bits in the lead byte and six bits in each following one: 0xE9 becomes 0xC3
  // 0xA9.
  static void append_utf8(uint32_t cp, std::string *out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool parse_escape(std::string *out) {
    advance();  // the backslash
    if (at_end()) return fail("unexpected end of text in an escape");
    const unsigned char c = peek();
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    // The two strings run in parallel: 'n' is at index 5 of kFrom, and kTo[5] is the newline.
    if (const size_t i = kFrom.find(static_cast<char>(c)); i != std::string_view::npos) {
      out->push_back(kTo[i]);
      advance();
      return true;
    }
    if (c != 'u') return fail("unknown escape");
    advance();
    uint32_t unit;
    if (!hex4(&unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a low surrogate without its high one");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail("a high surrogate without its low one");
      advance();
      advance();
      uint32_t low;
      if (!hex4(&low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without its low one");
      // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(unit, out);
    return true;
  }

  // Copies one UTF-8 encoded character, refusing overlong forms, surrogates
  // and code points past U+10FFFF.
  bool copy_utf8(std::string *out) {
    const unsigned char lead = peek();
    int length;
    uint32_t cp, min;
    if (lead < 0x80) {
      length = 1, cp = lead, min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
      return fail("not UTF-8");
    }
    // Must precede the loop, which reads text_ by index without further bounds checks.
    if (text_.size() - pos_ < static_cast<size_t>(length)) return fail("not UTF-8");
    for (int i = 1; i < length; i++) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_ + i]);
      if ((c & 0xC0) != 0x80) return fail("not UTF-8");
      cp = (cp << 6) | (c & 0x3F);
    }
    // min is the smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("not UTF-8");
    out->append(text_.substr(pos_, length));
    for (int i = 0; i < length; i++) advance();
    return true;
  }

  // Appends to *out without clearing it, so callers pass an empty string. The bytes are copied, so
  // the result does not depend on the text staying alive.
  bool parse_string(std::string *out) {
    advance();  // the opening quote
    for (;;) {
      if (at_end()) return fail("unexpected end of text in a string");
      const unsigned char c = peek();
      if (c == '"') {
        advance();
        return true;
      }
      if (c < 0x20) return fail("a control character in a string");
      if (c == '\\') {
        if (!parse_escape(out)) return false;
      } else if (!copy_utf8(out)) {
        return false;
      }
    }
  }

  bool digits() {
    if (at_end() || peek() < '0' || peek() > '9') return fail("expected a digit");
    while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    return true;
  }

  bool parse_number(JsonValue *value) {
    const size_t start = pos_;
    if (peek() == '-') advance();
    // A leading zero must stand alone: "0.5" goes on to the fraction, "01" is refused.
    if (!at_end() && peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("a number with a leading zero");
    } else if (!digits()) {
      return false;
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digits()) return false;
    }
    double number = 0;
    const char *first = text_.data() + start;
    // The grammar was checked above because from_chars alone would also take words such as "inf".
    // It ignores the locale, and a number too large for a double, such as 1e400, is reported as
    // out of range.
    const auto [end, error] = std::from_chars(first, text_.data() + pos_, number);
    if (error == std::errc::result_out_of_range) return fail("a number out of range");
    if (error != std::errc() || end != text_.data() + pos_) return fail("not a number");
    value->kind_ = JsonValue::Kind::kNumber;
    value->number_ = number;
    return true;
  }

  std::string_view text_;
  JsonError *error_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// Clears *value first, since the parser appends to its string, elements and members, and leftovers
// from an earlier parse would mix with the new ones.
bool parse_json(std::string_view text, JsonValue *value, JsonError *error) {
  *value = JsonValue();
  return JsonParser(text, error).parse(value);
}
