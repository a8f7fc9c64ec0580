// The command line (cli/): the option table, the one parse into the records,
// the height rule, block ids taken in order, the ore defaults and basename,
// called directly.  Its faults are tested through the executable
// (safety_test.cpp), as users meet them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cli/block_arguments.h"
#include "cli/command_line.h"
#include "cli/option_table.h"
#include "cli/tools_table.h"
#include "cli/usage.h"
#include "tools/ore_defaults.h"

namespace {

// A command line as main receives it, program path first, read for its tool
// and, unless it is faulty, resolved for a world of format that numbers its
// blocks by number alone.
struct Parsed {
  // The list needs at least a tool name: strings[1], looked up below, is the first argument after
  // the program path. The world format matters only once parsing has succeeded, for the block ids
  // and the heights.
  Parsed(std::initializer_list<const char *> args, world_format format = WORLD_CHUNK_FILES) {
    strings.emplace_back("/usr/bin/chunkedit");
    for (const char *a : args) strings.emplace_back(a);
    // Pointers are taken only after strings has stopped growing: a reallocation moves the strings,
    // and a pointer to the characters of a short one would dangle. The null that follows ends the
    // array as it ends argv, and is not counted in the size passed on.
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    const ToolRow *tool = find_tool(strings[1]);
    EXPECT_NE(tool, nullptr);
    status = parse_command_line(static_cast<int>(strings.size()), pointers.data(), *tool, &line);
    // After a parse fault status keeps that fault, and neither ids nor heights are resolved.
    if (!status.ok()) return;
    BlockNames no_names;
    status = take_block_ids(no_names, format, &line);
    apply_heights(format, &line);
  }
  // Owns the characters that pointers refers to, so whatever in line still points into the
  // arguments stays valid as long as the Parsed lives.
  std::vector<std::string> strings;
  std::vector<char *> pointers;
  CommandLine line;
  Status status;
};

// Walks from the head, so a list that grows at the head comes out with the value given last in
// front.
std::vector<int32_t> ids(const data_list *head) {
  std::vector<int32_t> out;
  for (; head != nullptr; head = head->next) out.push_back(head->data);
  return out;
}

TEST(Basename, TakesWhatFollowsTheLastSlashOrBackslash) {
  EXPECT_STREQ(chunkedit::basename("bin\\tools/prog.exe"), "prog.exe");
  EXPECT_STREQ(chunkedit::basename("tools\\prog.exe"), "prog.exe");
  EXPECT_STREQ(chunkedit::basename("tools/sub\\prog"), "prog");
  EXPECT_STREQ(chunkedit::basename("a/b/"), "");
  EXPECT_STREQ(chunkedit::basename("prog"), "prog");
  EXPECT_STREQ(chunkedit::basename(""), "");
  const char *path = "/usr/bin/chunkedit";
  // Comparing addresses shows that the result points into the argument itself and is no copy:
  // "/usr/bin/" is 9 characters long.
  EXPECT_EQ(chunkedit::basename(path), path + 9);
}

// Every row of one name is one option to the checks: they must agree on its
// values, and each row must be some tool's.
TEST(OptionTable, RowsOfOneNameAgree) {
  for (const OptionRow &row : option_rows()) {
    // Holding each row against the one row its name finds is enough to make all rows of that name
    // agree with each other.
    const OptionRow *first = find_option(row.name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(row.values, first->values) << row.name;
    EXPECT_EQ(row.kind, first->kind) << row.name;
    EXPECT_NE(row.tools, 0u) << row.name;
    EXPECT_EQ(row.values == 0, row.kind == ValueKind::kNone) << row.name;
  }
  // Several tools take -mn, so the tool given with the name selects the row, and with it the usage
  // section.
  EXPECT_EQ(find_option("-mn", kCountTool)->section, UsageSection::kCount);
  EXPECT_EQ(find_option("-x"), nullptr);
}

TEST(ParseCommandLine, CommonOptions) {
  Parsed p({"replace", "w", "1", "2", "-v", "-mb", "1234", "-seed", "4294967297", "-j", "0", "-n",
            "-backup", "keep"});
  ASSERT_TRUE(p.status.ok()) << p.status.what();
  // The whole mask is compared, so a stray bit fails as well as a missing one. -backup has no bit
  // here and shows only in backup_dir.
  EXPECT_EQ(p.line.opt.set,
            uint32_t{OPT_VERBOSE | OPT_TIME_FILTER | OPT_SEED | OPT_JOBS | OPT_DRY_RUN});
  EXPECT_EQ(p.line.opt.m_time, 1234u);
  EXPECT_EQ(p.line.opt.seed, 1u);  // the low 32 bits
  // -j 0 is accepted and becomes one job.
  EXPECT_EQ(p.line.opt.jobs, 1);
  EXPECT_STREQ(p.line.backup_dir, "keep");
  EXPECT_EQ(p.line.text,
            "chunkedit replace w 1 2 -v -mb 1234 -seed 4294967297 -j 0 -n -backup keep");
  EXPECT_EQ(p.line.own_ids[0], 1);
  EXPECT_EQ(p.line.own_ids[1], 2);
  // -ma after -mb keeps the bound of the last and makes it a lower one.
  Parsed mixed({"count", "w", "-ma", "100", "-mb", "200", "-vv"});
  EXPECT_EQ(mixed.line.opt.set,
            uint32_t{OPT_TIME_FILTER | OPT_MODIFIED_AFTER | OPT_VERBOSE | OPT_VERY_VERBOSE});
  EXPECT_EQ(mixed.line.opt.m_time, 200u);
  // The low 32 bits of -1 are all ones, which is 4294967295 unsigned.
  EXPECT_EQ(Parsed({"count", "w", "-seed", "-1"}).line.opt.seed, 4294967295u);
}

TEST(ParseCommandLine, RectangleIsOrderedAndIntegersSaturate) {
  // The corners are (5, -3) and (-5, 3). Only the x pair is out of order, and it is swapped while
  // y stays as given.
  Parsed p({"count", "w", "-bb", "5", "-3", "-5", "3"});
  EXPECT_EQ(p.line.opt.set, uint32_t{OPT_RECTANGLE});
  EXPECT_EQ(p.line.opt.x1, -5);
  EXPECT_EQ(p.line.opt.y1, -3);
  EXPECT_EQ(p.line.opt.x2, 5);
  EXPECT_EQ(p.line.opt.y2, 3);
  // 2147483648 is one more than INT32_MAX and is clamped, not wrapped to a negative number. As the
  // larger x it then ends up in x2.
  Parsed big({"count", "w", "-bb", "2147483648", "0", "0", "0"});
  EXPECT_EQ(big.line.opt.x2, INT32_MAX);
}

TEST(ParseCommandLine, ListsGrowAtTheHeadInTheOrderGiven) {
  Parsed p({"replace", "w", "1", "2", "-e", "1", "-ne", "7", "-e", "2", "-e", "99999999999", "-ne",
            "-5"});
  ASSERT_TRUE(p.status.ok()) << p.status.what();
  EXPECT_EQ(p.line.opt.set, uint32_t{OPT_INCLUDES | OPT_EXCLUDES});
  // 99999999999 does not fit 32 bits and saturates; given last, it stands first.
  EXPECT_EQ(ids(p.line.opt.includes), (std::vector<int32_t>{INT32_MAX, 2, 1}));
  EXPECT_EQ(ids(p.line.opt.excludes), (std::vector<int32_t>{-5, 7}));  // not reduced
  // -e takes just the 4, so the -1 after it is one more id to count, not an option. 300 stays
  // whole under 4096, where a reduction by 256 would leave 44.
  Parsed census({"count", "w", "300", "-e", "4", "-1"}, WORLD_ANVIL);
  EXPECT_EQ(census.line.count.ids, (std::vector<int32_t>{300, -1}));  // reduced by 4096
  EXPECT_EQ(ids(census.line.opt.includes), (std::vector<int32_t>{4}));
}

// The arguments before the options were always read as options too: a world
// called -v runs verbose.  Only the options themselves are checked.
TEST(ParseCommandLine, ArgumentsBeforeTheOptionsAreReadAsOptionsToo) {
  Parsed p({"oregen", "-v", "16"});
  ASSERT_TRUE(p.status.ok()) << p.status.what();
  EXPECT_EQ(p.line.opt.set, uint32_t{OPT_VERBOSE});
  EXPECT_STREQ(p.line.world(), "-v");
  // ... but never as -backup, which was only looked for after the world.
  EXPECT_EQ(Parsed({"oregen", "-backup", "16"}).line.backup_dir, nullptr);
}

TEST(ParseCommandLine, ATakesOnlyItsOwnOptions) {
  // -p and -heights are not among the options oregen reads, so only -mn leaves a bit in the ore
  // record and the records of the other tools stay untouched.
  Parsed oregen({"oregen", "w", "16", "-p", "0.5", "-heights", "-mn", "3"});
  EXPECT_EQ(oregen.line.ore.set, uint32_t{OPT_MIN_DEPTH});
  EXPECT_EQ(oregen.line.replace.set, 0u);
  EXPECT_FALSE(oregen.line.count.heights);
  Parsed replace({"replace", "w", "1", "2", "-r", "3", "-s", "4", "-oi", "1", "-oo"});
  EXPECT_EQ(replace.line.replace.set, 0u);
  EXPECT_EQ(replace.line.ore.set, 0u);
  EXPECT_EQ(replace.line.ore.override, nullptr);
  Parsed count({"count", "w", "-heights", "-states", "-d", "3", "-backup", "b"});
  EXPECT_TRUE(count.line.count.heights);
  EXPECT_TRUE(count.line.count.states);
  EXPECT_EQ(count.line.backup_dir, nullptr);
  EXPECT_TRUE(count.line.gives_data_values);
}

TEST(ParseCommandLine, TheFirstFaultLeftToRightIsReturned) {
  // Both -p 2, which is out of range, and -x are faulty; the one further left is reported.
  Parsed p({"replace", "w", "1", "2", "-p", "2", "-x"});
  EXPECT_EQ(p.status.code(), StatusCode::kInvalid);
  EXPECT_EQ(p.status.what(), "Option -p needs a probability between 0 and 1, not 2");
  // 1:1 raises no fault ahead of -x, so -x is reported. In the next case 1:1x is itself refused
  // and, standing before -x, wins.
  EXPECT_EQ(Parsed({"oregen", "w", "1:1", "-x"}).status.what(), "Unknown option -x");
  EXPECT_EQ(Parsed({"oregen", "w", "1:1x", "-x"}).status.what(),
            "Ore ID 1:1x has to be a whole number or a block name");
}

TEST(ParseCommandLine, OregenReadsAndReducesItsOptions) {
  // The default format has chunks 128 high, so -mn 128 becomes 0 and -mx 200 becomes 72. Size
  // reduces by 64 (64 to 0) and data by 16 (17 to 1), while rounds stay as given.
  Parsed p({"oregen", "w",  "1",  "-r",  "5",   "-mn", "128", "-mx", "200", "-s",
            "64",     "-d", "17", "-oo", "-ob", "-oa", "-oi", "3",   "-oi", "13"});
  ASSERT_TRUE(p.status.ok()) << p.status.what();
  const options_gen_ore &o = p.line.ore;
  // -oi is given twice but has one bit; both of its ids are in the override list.
  EXPECT_EQ(o.set, uint32_t{OPT_ROUNDS | OPT_MIN_DEPTH | OPT_MAX_DEPTH | OPT_SIZE | OPT_DATA |
                            OPT_OVER_ORES | OPT_OVER_SOLID | OPT_OVER_ALL | OPT_OVERRIDE});
  EXPECT_EQ(o.rounds, 5);
  EXPECT_EQ(o.min_depth, 0);
  EXPECT_EQ(o.max_depth, 72);
  EXPECT_EQ(o.size, 0);
  EXPECT_EQ(o.data, 1);
  EXPECT_EQ(ids(o.override), (std::vector<int32_t>{13, 3}));
  Parsed negative(
      {"oregen", "w", "1", "-mn", "-1", "-mx", "-200", "-s", "-65", "-d", "-17", "-r", "-3"});
  // Reduction keeps the sign, as the remainder of C++ does: -200 gives -72 by 128, -65 gives -1 by
  // 64 and -17 gives -1 by 16.
  EXPECT_EQ(negative.line.ore.min_depth, -1);
  EXPECT_EQ(negative.line.ore.max_depth, -72);
  EXPECT_EQ(negative.line.ore.size, -1);
  EXPECT_EQ(negative.line.ore.data, -1);
  EXPECT_EQ(negative.line.ore.rounds, -3);
}

// Heights reduce by the height of the world's chunks, except in worlds of
// 1.13 and later, where they are absolute; replace and count cover the whole
// height by default.
TEST(Heights, FollowTheWorldsLayout) {
  struct Case {
    world_format format;
    // lowest and highest are the bounds expected when none is given; min_130 and max_minus_129 are
    // what -mn 130 and -mx -129 become. By 128 these give 2 and -1, by 256 they stay as they are,
    // and absolute heights are not reduced.
    int32_t lowest, highest, min_130, max_minus_129;
  } cases[] = {
      {WORLD_CHUNK_FILES, 0, 127, 2, -1},
      {WORLD_MCREGION, 0, 127, 2, -1},
      {WORLD_ANVIL, 0, 255, 130, -129},
      {WORLD_PALETTE, INT32_MIN, INT32_MAX, 130, -129},
  };
  for (const Case &c : cases) {
    Parsed whole({"replace", "w", "1", "2"}, c.format);
    EXPECT_EQ(whole.line.replace.min_depth, c.lowest) << c.format;
    EXPECT_EQ(whole.line.replace.max_depth, c.highest) << c.format;
    // Only the upper bound is given, so the lower one must still get its default: each bound is
    // filled on its own.
    Parsed count({"count", "w", "-mx", "-129"}, c.format);
    EXPECT_EQ(count.line.count.min_depth, c.lowest) << c.format;
    EXPECT_EQ(count.line.count.max_depth, c.max_minus_129) << c.format;
    Parsed given({"replace", "w", "1", "2", "-mn", "130", "-mx", "-129"}, c.format);
    EXPECT_EQ(given.line.replace.set, uint32_t{OPT_MIN_DEPTH | OPT_MAX_DEPTH});
    EXPECT_EQ(given.line.replace.min_depth, c.min_130) << c.format;
    EXPECT_EQ(given.line.replace.max_depth, c.max_minus_129) << c.format;
  }
  // Text that is no number gives no height at all, rather than 0.
  EXPECT_EQ(reduce_height("deep", WORLD_ANVIL), std::nullopt);
}

TEST(ParseCommandLine, ReplaceReadsItsOptions) {
  Parsed p({"replace", "w", "1", "2", "-d", "31", "-p", "0.25"});
  EXPECT_EQ(p.line.replace.set, uint32_t{OPT_DATA | OPT_PROBABILITY});
  // Data reduces by 16, so 31 gives 15.
  EXPECT_EQ(p.line.replace.data, 15);
  EXPECT_FLOAT_EQ(p.line.replace.p, 0.25f);
}

// The record starts zeroed, so a figure the defaults leave alone reads as 0. set marks the figures
// to be taken as given.
options_gen_ore with_defaults(int32_t ore_id, uint32_t set = 0) {
  options_gen_ore ore{};
  ore.ore_id = ore_id;
  ore.set = set;
  apply_ore_defaults(&ore);
  return ore;
}

TEST(OreDefaults, FillWhatWasNotGiven) {
  const options_gen_ore coal = with_defaults(16);
  EXPECT_EQ(coal.rounds, 20);
  EXPECT_EQ(coal.min_depth, 0);
  EXPECT_EQ(coal.max_depth, 127);
  EXPECT_EQ(coal.size, 16);
  Parsed gold({"oregen", "w", "14", "-r", "5"});
  // The defaults are chosen by ore_id, so the id read from the command line is copied there before
  // they are applied.
  gold.line.ore.ore_id = *gold.line.own_ids[0];
  apply_ore_defaults(&gold.line.ore);
  EXPECT_EQ(gold.line.ore.rounds, 5);
  EXPECT_EQ(gold.line.ore.min_depth, 0);
  EXPECT_EQ(gold.line.ore.max_depth, 31);
  EXPECT_EQ(gold.line.ore.size, 8);
  Parsed diamond({"oregen", "w", "56", "-mn", "3", "-mx", "9", "-s", "2"});
  diamond.line.ore.ore_id = *diamond.line.own_ids[0];
  apply_ore_defaults(&diamond.line.ore);
  // Rounds is the one figure not given here, so it alone comes from the defaults.
  EXPECT_EQ(diamond.line.ore.rounds, 1);
  EXPECT_EQ(diamond.line.ore.min_depth, 3);
  EXPECT_EQ(diamond.line.ore.max_depth, 9);
  EXPECT_EQ(diamond.line.ore.size, 2);
  // Each row holds the ore id, then the expected rounds, lowest depth, highest depth and size.
  const int expected[][5] = {{15, 20, 0, 63, 8}, {73, 8, 0, 15, 7}, {21, 1, 0, 31, 7}};
  for (const auto &row : expected) {
    const options_gen_ore o = with_defaults(row[0]);
    EXPECT_EQ(o.rounds, row[1]) << row[0];
    EXPECT_EQ(o.min_depth, row[2]) << row[0];
    EXPECT_EQ(o.max_depth, row[3]) << row[0];
    EXPECT_EQ(o.size, row[4]) << row[0];
  }
}

TEST(OreDefaults, AGivenFigureKeepsTheDefaultAway) {
  const options_gen_ore coal = with_defaults(16, OPT_MAX_DEPTH);
  // The bit decides, not the value: the depth counts as given although it is still 0.
  EXPECT_EQ(coal.max_depth, 0);
  EXPECT_EQ(coal.rounds, 20);
}

TEST(OreDefaults, OtherIdsGetNone) {
  // -240 is 16 less 256 and -16 is 16 negated, yet neither gets the figures of 16: ids are matched
  // exactly.
  for (int32_t id : {1, -240, 0, 255, -16}) {
    const options_gen_ore o = with_defaults(id);
    EXPECT_EQ(o.rounds, 0) << id;
    EXPECT_EQ(o.min_depth, 0) << id;
    EXPECT_EQ(o.max_depth, 0) << id;
    EXPECT_EQ(o.size, 0) << id;
  }
}

}  // namespace
