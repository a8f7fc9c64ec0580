// The option parsers, the ore defaults and basename, called directly.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "main.h"

namespace {

// An argument vector as main receives it, program path first.
class Argv {
 public:
  Argv(std::initializer_list<const char *> args) {
    strings_.emplace_back("/usr/bin/chunkedit");
    for (const char *a : args) strings_.emplace_back(a);
    for (std::string &s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings_.size()); }
  char **argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char *> pointers_;
};

std::vector<int32_t> ids(const data_list *head) {
  std::vector<int32_t> out;
  for (; head != nullptr; head = head->next) out.push_back(head->data);
  return out;
}

// The common record after parsing args, released at the end of the test.
struct Common {
  explicit Common(std::initializer_list<const char *> args) {
    Argv a(args);
    parse_options(a.argc(), a.argv(), &opt);
  }
  ~Common() {
    free_data_list(opt.includes);
    free_data_list(opt.excludes);
  }
  options opt{};
};

struct Oregen {
  Oregen(int32_t ore_id, std::initializer_list<const char *> args) {
    opt.ore_id = ore_id;
    Argv a(args);
    parse_oregen_options(a.argc(), a.argv(), &opt);
    apply_ore_defaults(&opt);
  }
  ~Oregen() { free_data_list(opt.override); }
  options_gen_ore opt{};
};

options_replace parse_replace(std::initializer_list<const char *> args) {
  options_replace opt{};
  Argv a(args);
  parse_replace_options(a.argc(), a.argv(), &opt);
  return opt;
}

TEST(Basename, TakesWhatFollowsTheLastSlashOrBackslash) {
  EXPECT_STREQ(chunkedit::basename("bin\\tools/prog.exe"), "prog.exe");
  EXPECT_STREQ(chunkedit::basename("tools\\prog.exe"), "prog.exe");
  EXPECT_STREQ(chunkedit::basename("tools/sub\\prog"), "prog");
  EXPECT_STREQ(chunkedit::basename("a/b/"), "");
  EXPECT_STREQ(chunkedit::basename("prog"), "prog");
  EXPECT_STREQ(chunkedit::basename(""), "");
  const char *path = "/usr/bin/chunkedit";
  EXPECT_EQ(chunkedit::basename(path), path + 9);
}

TEST(ParseOptions, NothingGivenNothingSet) {
  Common c({"replace", "world", "1", "2", "-x", "-V", "--v", "v", "-e5", "-mn", "3"});
  EXPECT_EQ(c.opt.set, 0u);
  EXPECT_EQ(c.opt.includes, nullptr);
  EXPECT_EQ(c.opt.excludes, nullptr);
}

TEST(ParseOptions, Verbosity) {
  EXPECT_EQ(Common({"-v"}).opt.set, uint32_t{OPT_VERBOSE});
  EXPECT_EQ(Common({"-vv"}).opt.set, uint32_t{OPT_VERBOSE | OPT_VERY_VERBOSE});
  // A positional argument spelled like an option counts too.
  EXPECT_EQ(Common({"oregen", "-v", "16"}).opt.set, uint32_t{OPT_VERBOSE});
}

TEST(ParseOptions, TimeBounds) {
  Common before({"-mb", "1234"});
  EXPECT_EQ(before.opt.set, uint32_t{OPT_TIME_FILTER});
  EXPECT_EQ(before.opt.m_time, 1234u);
  Common mixed({"-ma", "100", "-mb", "200"});
  EXPECT_EQ(mixed.opt.set, uint32_t{OPT_TIME_FILTER | OPT_MODIFIED_AFTER});
  EXPECT_EQ(mixed.opt.m_time, 200u);
  EXPECT_EQ(Common({"-mb", "12abc"}).opt.m_time, 12u);
  EXPECT_EQ(Common({"-mb", "4294967295"}).opt.m_time, 4294967295u);
  EXPECT_EQ(Common({"-mb", "4294967296"}).opt.m_time, 0u);  // the low 32 bits
  EXPECT_EQ(Common({"-mb", "-1"}).opt.m_time, 4294967295u);
  Common unreadable({"-mb", "soon"});
  EXPECT_EQ(unreadable.opt.set, uint32_t{OPT_TIME_FILTER});
  EXPECT_EQ(unreadable.opt.m_time, 0u);
}

TEST(ParseOptions, RectangleIsOrdered) {
  Common c({"-bb", "5", "-3", "-5", "3"});
  EXPECT_EQ(c.opt.set, uint32_t{OPT_RECTANGLE});
  EXPECT_EQ(c.opt.x1, -5);
  EXPECT_EQ(c.opt.y1, -3);
  EXPECT_EQ(c.opt.x2, 5);
  EXPECT_EQ(c.opt.y2, 3);
  Common partly({"-bb", "7", "x", "-2", "4"});  // an unreadable corner stays 0
  EXPECT_EQ(partly.opt.x1, -2);
  EXPECT_EQ(partly.opt.y1, 0);
  EXPECT_EQ(partly.opt.x2, 7);
  EXPECT_EQ(partly.opt.y2, 4);
}

TEST(ParseOptions, ListsGrowAtTheHead) {
  Common c({"-e", "1", "-ne", "7", "-e", "2", "-e", "1"});
  EXPECT_EQ(c.opt.set, uint32_t{OPT_INCLUDES | OPT_EXCLUDES});
  EXPECT_EQ(ids(c.opt.includes), (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(ids(c.opt.excludes), (std::vector<int32_t>{7}));
  Common unreduced({"-e", "300", "-ne", "-5"});
  EXPECT_EQ(ids(unreduced.opt.includes), (std::vector<int32_t>{300}));
  EXPECT_EQ(ids(unreduced.opt.excludes), (std::vector<int32_t>{-5}));
}

TEST(ParseOptions, UnreadableListValuesAddNothing) {
  Common c({"-e", "stone", "-ne", ""});
  EXPECT_EQ(c.opt.set, 0u);
  EXPECT_EQ(c.opt.includes, nullptr);
  EXPECT_EQ(c.opt.excludes, nullptr);
  Common mixed({"-e", "x", "-e", " 4"});
  EXPECT_EQ(mixed.opt.set, uint32_t{OPT_INCLUDES});
  EXPECT_EQ(ids(mixed.opt.includes), (std::vector<int32_t>{4}));
}

TEST(ParseOptions, IntegersSaturateAt32Bits) {
  Common c({"-e", "99999999999", "-e", "-99999999999", "-bb", "2147483648", "0", "0", "0"});
  EXPECT_EQ(ids(c.opt.includes), (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
  EXPECT_EQ(c.opt.x2, INT32_MAX);
}

TEST(ParseOptions, OptionsWithoutAllTheirValuesAreIgnored) {
  EXPECT_EQ(Common({"-e"}).opt.set, 0u);
  EXPECT_EQ(Common({"-ne"}).opt.set, 0u);
  EXPECT_EQ(Common({"-mb"}).opt.set, 0u);
  EXPECT_EQ(Common({"-ma"}).opt.set, 0u);
  EXPECT_EQ(Common({"-seed"}).opt.set, 0u);
  Common bb({"-bb", "1", "2", "3"});
  EXPECT_EQ(bb.opt.set, 0u);
  EXPECT_EQ(bb.opt.x1, 0);
  EXPECT_EQ(bb.opt.x2, 0);
  // The values are still looked at as arguments of their own.
  EXPECT_EQ(Common({"-bb", "-v", "2", "3"}).opt.set, uint32_t{OPT_VERBOSE});
}

TEST(ParseOptions, ValuesAreAlsoReadAsOptions) {
  Common c({"-e", "-v"});  // "-v" is an unreadable id and also an option
  EXPECT_EQ(c.opt.set, uint32_t{OPT_VERBOSE});
  EXPECT_EQ(c.opt.includes, nullptr);
}

TEST(ParseOptions, Seed) {
  Common c({"-seed", "42"});
  EXPECT_EQ(c.opt.set, uint32_t{OPT_SEED});
  EXPECT_EQ(c.opt.seed, 42u);
  EXPECT_EQ(Common({"-seed", "4294967297"}).opt.seed, 1u);
  EXPECT_EQ(Common({"-seed", "7", "-seed", "8"}).opt.seed, 8u);
}

TEST(ParseOptions, WriterThreads) {
  Common c({"-j", "3"});
  EXPECT_EQ(c.opt.set, uint32_t{OPT_JOBS});
  EXPECT_EQ(c.opt.jobs, 3);
  EXPECT_EQ(Common({"-j", "0"}).opt.jobs, 1);
  EXPECT_EQ(Common({"-j", "-5"}).opt.jobs, 1);
  EXPECT_EQ(Common({"-j"}).opt.set, 0u);
}

TEST(ParseOregenOptions, ReadsAndReducesItsOptions) {
  Oregen o(1, {"-r", "5", "-mn", "128", "-mx", "200", "-s", "64", "-d", "17", "-oo", "-ob", "-oa",
               "-oi", "3", "-oi", "13"});
  EXPECT_EQ(o.opt.set, uint32_t{OPT_ROUNDS | OPT_MIN_DEPTH | OPT_MAX_DEPTH | OPT_SIZE | OPT_DATA |
                                OPT_OVER_ORES | OPT_OVER_SOLID | OPT_OVER_ALL | OPT_OVERRIDE});
  EXPECT_EQ(o.opt.rounds, 5);
  EXPECT_EQ(o.opt.min_depth, 0);
  EXPECT_EQ(o.opt.max_depth, 72);
  EXPECT_EQ(o.opt.size, 0);
  EXPECT_EQ(o.opt.data, 1);
  EXPECT_EQ(ids(o.opt.override), (std::vector<int32_t>{13, 3}));
}

TEST(ParseOregenOptions, NegativeValuesStayNegative) {
  Oregen o(1, {"-mn", "-1", "-mx", "-200", "-s", "-65", "-d", "-17", "-r", "-3"});
  EXPECT_EQ(o.opt.min_depth, -1);
  EXPECT_EQ(o.opt.max_depth, -72);
  EXPECT_EQ(o.opt.size, -1);
  EXPECT_EQ(o.opt.data, -1);
  EXPECT_EQ(o.opt.rounds, -3);
}

TEST(ParseOregenOptions, UnreadableOverrideAddsNothing) {
  Oregen o(1, {"-oi", "air"});
  EXPECT_EQ(o.opt.set, 0u);
  EXPECT_EQ(o.opt.override, nullptr);
}

TEST(ParseOregenOptions, IgnoresCommonAndReplaceOptions) {
  Oregen o(1, {"-p", "0.5", "-v", "-e", "3", "-bb", "1", "2", "3", "4"});
  EXPECT_EQ(o.opt.set, 0u);
}

TEST(OreDefaults, FillWhatWasNotGiven) {
  Oregen coal(16, {});
  EXPECT_EQ(coal.opt.rounds, 20);
  EXPECT_EQ(coal.opt.min_depth, 0);
  EXPECT_EQ(coal.opt.max_depth, 127);
  EXPECT_EQ(coal.opt.size, 16);
  Oregen gold(14, {"-r", "5"});
  EXPECT_EQ(gold.opt.rounds, 5);
  EXPECT_EQ(gold.opt.min_depth, 0);
  EXPECT_EQ(gold.opt.max_depth, 31);
  EXPECT_EQ(gold.opt.size, 8);
  Oregen diamond(56, {"-mn", "3", "-mx", "9", "-s", "2"});
  EXPECT_EQ(diamond.opt.rounds, 1);
  EXPECT_EQ(diamond.opt.min_depth, 3);
  EXPECT_EQ(diamond.opt.max_depth, 9);
  EXPECT_EQ(diamond.opt.size, 2);
  const int expected[][5] = {{15, 20, 0, 63, 8}, {73, 8, 0, 15, 7}, {21, 1, 0, 31, 7}};
  for (const auto &row : expected) {
    Oregen o(row[0], {});
    EXPECT_EQ(o.opt.rounds, row[1]) << row[0];
    EXPECT_EQ(o.opt.min_depth, row[2]) << row[0];
    EXPECT_EQ(o.opt.max_depth, row[3]) << row[0];
    EXPECT_EQ(o.opt.size, row[4]) << row[0];
  }
}

TEST(OreDefaults, AnUnreadableValueStillKeepsTheDefaultAway) {
  Oregen coal(16, {"-mx", "deep"});
  EXPECT_EQ(coal.opt.set, uint32_t{OPT_MAX_DEPTH});
  EXPECT_EQ(coal.opt.max_depth, 0);
  EXPECT_EQ(coal.opt.rounds, 20);
}

TEST(OreDefaults, OtherIdsGetNone) {
  for (int32_t id : {1, -240, 0, 255, -16}) {
    Oregen o(id, {});
    EXPECT_EQ(o.opt.rounds, 0) << id;
    EXPECT_EQ(o.opt.min_depth, 0) << id;
    EXPECT_EQ(o.opt.max_depth, 0) << id;
    EXPECT_EQ(o.opt.size, 0) << id;
  }
}

TEST(ParseReplaceOptions, PresetsTheFullHeight) {
  options_replace opt = parse_replace({});
  EXPECT_EQ(opt.set, 0u);
  EXPECT_EQ(opt.min_depth, 0);
  EXPECT_EQ(opt.max_depth, 127);
}

TEST(ParseReplaceOptions, ReadsAndReducesItsOptions) {
  options_replace opt = parse_replace({"-mn", "130", "-mx", "-129", "-d", "31", "-p", "0.25"});
  EXPECT_EQ(opt.set, uint32_t{OPT_MIN_DEPTH | OPT_MAX_DEPTH | OPT_DATA | OPT_PROBABILITY});
  EXPECT_EQ(opt.min_depth, 2);
  EXPECT_EQ(opt.max_depth, -1);
  EXPECT_EQ(opt.data, 15);
  EXPECT_FLOAT_EQ(opt.p, 0.25f);
  EXPECT_FLOAT_EQ(parse_replace({"-p", "1.5"}).p, 1.5f);
  EXPECT_FLOAT_EQ(parse_replace({"-p", "-0.5"}).p, -0.5f);
}

TEST(ParseReplaceOptions, UnreadableValuesKeepPresetsAndZeros) {
  options_replace opt = parse_replace({"-mx", "top", "-p", "half", "-d", "?"});
  EXPECT_EQ(opt.set, uint32_t{OPT_MAX_DEPTH | OPT_PROBABILITY | OPT_DATA});
  EXPECT_EQ(opt.max_depth, 127);
  EXPECT_EQ(opt.p, 0.0f);
  EXPECT_EQ(opt.data, 0);
  EXPECT_EQ(parse_replace({"-p"}).set, 0u);
  EXPECT_EQ(parse_replace({"-mn"}).set, 0u);
}

TEST(ParseReplaceOptions, IgnoresOregenAndCommonOptions) {
  options_replace opt = parse_replace({"-r", "3", "-s", "4", "-oi", "1", "-oo", "-v", "-e", "1"});
  EXPECT_EQ(opt.set, 0u);
}

}  // namespace
