/*
 * Holds parse_json to its contract from both sides. Accepted texts are checked by walking the
 * resulting JsonValue tree, and refused ones by the message, line and column left in the
 * JsonError. The last check in each test sits on a limit, the integer range in one and the nesting
 * depth in the other.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Json, ReadsValuesAndLooksUpKeysInAnyOrder) {
  JsonValue v;
  JsonError e;
  // The text opens with a UTF-8 byte order mark, which must be skipped. The escapes d83d and de00
  // are a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, the four bytes F0 9F 98 80
  // expected below.
  ASSERT_TRUE(
      parse_json("\xEF\xBB\xBF{\"z\": [1, -2.5e1, true, null], \"a\": \"\\u00e9\\ud83d\\ude00\\n\","
                 " \"m\": {}}",
                 &v, &e))
      << e.message;
  ASSERT_TRUE(v.is(JsonValue::Kind::kObject));
  ASSERT_NE(v.find("z"), nullptr);
  const auto &z = v.find("z")->elements();
  ASSERT_EQ(z.size(), 4u);
  EXPECT_EQ(z[0].integer(), 1);
  EXPECT_EQ(z[1].number(), -25.0);
  EXPECT_EQ(z[1].integer(), -25);  // a whole number however it is written
  EXPECT_TRUE(z[2].boolean());
  EXPECT_TRUE(z[3].is(JsonValue::Kind::kNull));
  EXPECT_EQ(v.find("a")->string(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_TRUE(v.find("m")->members().empty());
  EXPECT_EQ(v.find("absent"), nullptr);
  EXPECT_EQ(v.find("a")->line(), 1);

  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it parses but is
  // no integer, just like 0.5.
  ASSERT_TRUE(parse_json("[0.5, 9223372036854775808]", &v, &e));
  EXPECT_FALSE(v.elements()[0].integer());
  EXPECT_FALSE(v.elements()[1].integer());
}

// Every refusal says where, in characters: a multi-byte character before the
// fault counts once.
TEST(Json, RefusesWhatTheGrammarDoesNotAllowAndSaysWhere) {
  const struct {
    std::string text;
    int line, column;
    std::string message;
  } cases[] = {
      {"{\"size\": 1,\n \"size\": 2}", 2, 2, "duplicate key \"size\""},
      {"[1, 2,]", 1, 7, "unexpected character"},
      {"{\"a\": 1,}", 1, 9, "expected a key in double quotes"},
      {"{'a': 1}", 1, 2, "expected a key in double quotes"},
      {"// c\n{}", 1, 1, "unexpected character"},
      {"[01]", 1, 3, "a number with a leading zero"},
      {"[1.]", 1, 4, "expected a digit"},
      {"[NaN]", 1, 2, "unexpected character"},
      {"[1e999]", 1, 7, "a number out of range"},
      {"[\"\xC3\xA9\t\"]", 1, 4, "a control character in a string"},
      {"[\"\xC0\xAF\"]", 1, 3, "not UTF-8"},
      {"[\"\xED\xA0\x80\"]", 1, 3, "not UTF-8"},
      {"[\"\\ud800x\"]", 1, 9, "a high surrogate without its low one"},
      {"[\"\\udc00\"]", 1, 9, "a low surrogate without its high one"},
      {"[\"\\x\"]", 1, 4, "unknown escape"},
      {"{} {}", 1, 4, "text after the value"},
      {"[tru]", 1, 2, "unknown word"},
      {"", 1, 1, "unexpected end of text"},
      {"{\"a\": [1", 1, 9, "unexpected end of text, expected ',' or ']'"},
      {std::string(65, '[') + std::string(65, ']'), 1, 65, "nested deeper than 64"},
  };
  for (const auto &c : cases) {
    JsonValue v;
    JsonError e;
    EXPECT_FALSE(parse_json(c.text, &v, &e)) << c.text;
    EXPECT_EQ(e.message, c.message) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
  }
  JsonValue v;
  JsonError e;
  EXPECT_TRUE(parse_json(std::string(64, '[') + std::string(64, ']'), &v, &e)) << e.message;
}

}  // namespace
