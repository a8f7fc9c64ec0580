// The text dump's exact output, and the nbtdump command built on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nbt/nbt.h"
#include "nbt_test_util.h"
#include "test_util.h"

namespace {

// Returns what nbt_print_tag writes to standard output. GoogleTest allows one capture at a time,
// so the capture has to be started and fetched within the same call; nothing else may print in
// between, or it would end up in the compared text.
std::string dump(nbt_tag *t) {
  testing::internal::CaptureStdout();
  nbt_print_tag(t, 0);
  return testing::internal::GetCapturedStdout();
}

// Prints a bare payload, without type or name in front. v must point to the C type that belongs to
// the tag type, since void * hides a mismatch from the compiler.
std::string dump_value(nbt_type type, void *v) {
  testing::internal::CaptureStdout();
  nbt_print_value(type, v, 0);
  return testing::internal::GetCapturedStdout();
}

TEST(NbtDump, CompoundWithOneByte) {
  // Read in order: a compound (0x0A) with a name of length 0, a byte tag (0x01) whose name has
  // length 1 and is "a", its value 5, and the 0x00 that closes the compound.
  Parsed doc = parse_bytes({0x0A, 0x00, 0x00, 0x01, 0x00, 0x01, 'a', 0x05, 0x00});
  ASSERT_EQ(doc.status, NBT_OK);
  EXPECT_EQ(dump(doc.root()),
            "TAG_COMPOUND(\"\"): (1 entries) { \n"
            "   TAG_BYTE(\"a\"): 0x05 (5)\n"
            "}\n"
            "\n");
}

TEST(NbtDump, Values) {
  int8_t minus_one = -1, max_byte = 127;
  int16_t minus_two = -2;
  // Written as a subtraction because 2147483648 does not fit an int32_t, so negating that literal
  // would start from a wider type.
  int32_t big = -2147483647 - 1;
  int64_t huge = INT64_MAX;
  float one_and_half = 1.5f;
  double third = 1.0 / 3;
  char empty[] = "";
  unsigned char bytes[] = {0x01, 0x02, 0xFF};
  // The array structs point at locals, which works because printing only reads them; they must not
  // be passed to a function that frees.
  nbt_byte_array array = {3, bytes};
  nbt_byte_array no_bytes = {0, nullptr};
  int32_t ints[] = {1, -2, INT32_MAX};
  nbt_int_array int_array = {3, ints};
  nbt_int_array no_ints = {0, nullptr};
  int64_t longs[] = {INT64_MIN, 7};
  nbt_long_array long_array = {2, longs};
  struct Case {
    nbt_type type;
    void *value;
    const char *text;
  };
  // A byte on its own is widened with its sign before it is printed in hex, so -1 shows as
  // 0xFFFFFFFF, while 0xFF inside a byte array shows as FF. The unknown type 200 is 0xC8 and is
  // widened the same way to 0xFFFFFFC8. Arrays with entries have a space before the bracket, empty
  // ones do not.
  const Case cases[] = {
      {TAG_BYTE, &minus_one, "0xFFFFFFFF (-1)\n"},
      {TAG_BYTE, &max_byte, "0x7F (127)\n"},
      {TAG_SHORT, &minus_two, "-2\n"},
      {TAG_INT, &big, "-2147483648\n"},
      {TAG_LONG, &huge, "9223372036854775807\n"},
      {TAG_FLOAT, &one_and_half, "1.500000\n"},
      {TAG_DOUBLE, &third, "0.333333\n"},
      {TAG_STRING, empty, "\"\"\n"},
      {TAG_BYTE_ARRAY, &array, "(3 entries) [01, 02, FF ]\n"},
      {TAG_BYTE_ARRAY, &no_bytes, "(0 entries) []\n"},
      {TAG_INT_ARRAY, &int_array, "(3 entries) [1, -2, 2147483647 ]\n"},
      {TAG_INT_ARRAY, &no_ints, "(0 entries) []\n"},
      {TAG_LONG_ARRAY, &long_array, "(2 entries) [-9223372036854775808, 7 ]\n"},
      {TAG_LONG_ARRAY, nullptr, "\n"},
      {TAG_END, nullptr, "<not implemented: 0x00>\n"},
      {static_cast<nbt_type>(200), nullptr, "<not implemented: 0xFFFFFFC8>\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(dump_value(c.type, c.value), c.text);
  EXPECT_STREQ(nbt_type_to_string(TAG_INT_ARRAY), "TAG_INT_ARRAY");
  EXPECT_STREQ(nbt_type_to_string(TAG_LONG_ARRAY), "TAG_LONG_ARRAY");
  // 13 is the first number past TAG_LONG_ARRAY and -1 lies below TAG_END, so both ends of the name
  // lookup are tried.
  EXPECT_STREQ(nbt_type_to_string(static_cast<nbt_type>(13)), "TAG_Unknown");
  EXPECT_STREQ(nbt_type_to_string(static_cast<nbt_type>(-1)), "TAG_Unknown");
  EXPECT_STREQ(nbt_type_to_string(TAG_BYTE_ARRAY), "TAG_BYTE_ARRAY");
}

// List elements have no names, so they print as type and value only. The TAG_END list claims two
// elements without any bytes for them and still parses.
TEST(NbtDump, ListsAndNesting) {
  // compound "r" { list "l" of int [1, 2], list "e" of 2 TAG_END, compound "c" {} }
  Parsed doc = parse_bytes({0x0A, 0x00, 0x01, 'r',                                            //
                            0x09, 0x00, 0x01, 'l', 0x03, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2,  //
                            0x09, 0x00, 0x01, 'e', 0x00, 0, 0, 0, 2,                          //
                            0x0A, 0x00, 0x01, 'c', 0x00,                                      //
                            0x00});
  ASSERT_EQ(doc.status, NBT_OK);
  EXPECT_EQ(dump(doc.root()),
            "TAG_COMPOUND(\"r\"): (3 entries) { \n"
            "   TAG_LIST(\"l\"): (2 entries) { \n"
            "      TAG_INT: 1\n"
            "      TAG_INT: 2\n"
            "   }\n"
            "\n"
            "   TAG_LIST(\"e\"): (2 entries) { \n"
            "      TAG_END: <not implemented: 0x00>\n"
            "      TAG_END: <not implemented: 0x00>\n"
            "   }\n"
            "\n"
            "   TAG_COMPOUND(\"c\"): (0 entries) { \n"
            "   }\n"
            "\n"
            "}\n"
            "\n");
  // On its own an end tag prints nothing, unlike the end elements of the list above.
  nbt_tag end = {TAG_END, nullptr, nullptr};
  EXPECT_EQ(dump(&end), "");
}

TEST(NbtDumpCommand, PrintsGoodFilesAndReportsBadOnes) {
  ScratchDir dir;
  std::string good = std::string(TEST_DATA_DIR) + "/hello_world.nbt";
  std::string bad = dir.file("bad.nbt");
  // A string tag with an empty name that claims 0xFFFF, or 65535, bytes of text, after which the
  // file ends.
  write_file(bad, {0x08, 0x00, 0x00, 0xFF, 0xFF});
  std::string missing = dir.file("missing.nbt");

  // The good file stands between two failing ones: it is still dumped, both failures are reported
  // in order, and the status is 1 although one file succeeded.
  RunResult r = run_program({NBTDUMP_PATH, missing, good, bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "TAG_COMPOUND(\"hello world\"): (1 entries) { \n"
            "   TAG_STRING(\"name\"): \"Bananrama\"\n"
            "}\n"
            "\n");
  EXPECT_EQ(r.err, "nbtdump: " + missing + ": cannot open or read: No such file or directory\n" +
                       "nbtdump: " + bad + ": malformed\n");

  RunResult ok = run_program({NBTDUMP_PATH, good});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.err, "");

  RunResult usage = run_program({NBTDUMP_PATH});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "Usage: nbtdump FILE...\n");
}

}  // namespace
