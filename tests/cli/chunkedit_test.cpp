// The chunkedit executable end to end: usage, tool dispatch, the walk and the
// chunk pipeline on generated worlds and on chunk files saved by the game.
//
// The runs here use replace with ids that no chunk holds, so every chosen
// chunk is read, passed through the tool unchanged and written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chunkedit_program.h"
#include "test_util.h"
#include "world_builder.h"

namespace fs = std::filesystem;

namespace {

// The line a run ends with for a block it looked for in some chunk and found
// in none; the probe 200 is in no chunk of these worlds.
std::string found_nowhere(const std::string &what, const std::string &world) {
  // The tests compare the whole of stderr with their expected text, so this wording and the final
  // newline must match the program's exactly. The world goes in as it was given on the command
  // line: LongPathsAndATrailingSlash passes it with its slash and expects the slash back here.
  return what + " matched no block; check the id with 'chunkedit count " + world + "'\n";
}
// The runs pass this id to replace as the literal "200", and the expected text uses the constant.
// Change one and the other has to follow.
const std::string kProbe = "200";

// CHUNKEDIT_PATH is a macro that the build has to define as a string literal, or this file does
// not compile.
const std::string kProgram = CHUNKEDIT_PATH;

// The full usage text, compared as a whole: a changed option, default or line break in the
// program's help has to be made here as well. It ends in a newline and begins without one, so that
// the dispatch tests can put their "Unknown tool" line straight before it.
const char kUsage[] =
    "Usage: chunkedit <tool> <world dir> [options]\n"
    "Available tools:\n"
    "    oregen      : Generate new ore deposits\n"
    "    replace     : Replace one block type with another\n"
    "    count       : Count the blocks of each type (changes nothing)\n"
    "    restore     : Put back the files a run kept with -backup\n"
    "\n"
    "Usage and options for 'oregen':\n"
    "    chunkedit oregen <world_dir> <ore_id> [options]\n"
    "\n"
    "    Ore IDs:\n"
    "        16 = Coal, 15 = Iron, 14 = Gold, 73 = Redstone, 56 = Diamond, 21 = Lapis\n"
    "    Options:\n"
    "        -r <num>    : Number of rounds ore is generated per chunk\n"
    "        -mn <num>   : Minimum depth ore is generated (0-127, 0-255 in Anvil,\n"
    "                      the world's own range in 1.13 and later)\n"
    "        -mx <num>   : Maximum depth ore is generated (0-127, 0-255 in Anvil,\n"
    "                      the world's own range in 1.13 and later)\n"
    "        -s <num>    : Size of ore deposit (0-63) -- Defaults:\n"
    "                      Coal = 16, Iron/Gold = 8, Redstone/Diamond/Lapis = 7\n"
    "        -shape <shape>\n"
    "                    : game: the deposits of the game of each chunk's version\n"
    "                      (default in 1.13 and later); streak: the classic streak\n"
    "        -oo         : Take precedence over all existing ores\n"
    "        -ob         : Take precedence over all existing blocks (excluding air)\n"
    "        -oa         : Take precedence over all existing blocks (including air)\n"
    "        -oi <id>    : Take precedence over a specific block type\n"
    "        -feature <path>\n"
    "                    : In place of the ore: a mod's ore from its worldgen files: a placed\n"
    "                      feature's .json, a folder holding data/, or a mod's .jar (1.18 and "
    "later)\n"
    "        -configured <file>\n"
    "                    : The configured feature of a -feature .json, when not beside it\n"
    "        -pass-modifier <type>\n"
    "                    : Let a mod's placement modifier that cannot be evaluated offline\n"
    "                      (such as create:config_filter) keep every position\n"
    "\n"
    "Usage and options for 'replace':\n"
    "    chunkedit replace <world_dir> <block_id_1> <block_id_2> [options]\n"
    "\n"
    "    Options:\n"
    "        -mn <num>   : Minimum depth blocks are replaced (0-127, 0-255 in Anvil,\n"
    "                      the world's own range in 1.13 and later)\n"
    "        -mx <num>   : Maximum height blocks are replaced (0-127, 0-255 in Anvil,\n"
    "                      the world's own range in 1.13 and later)\n"
    "        -p <num>    : Probability that an individual block is replaced (0.0-1.0)\n"
    "        -map <file> : In place of the two blocks: every rule of file (- for standard\n"
    "                      input), one 'OLD NEW' or 'OLD -> NEW' a line, in one pass;\n"
    "                      the first rule whose OLD matches decides\n\n"
    "Usage and options for 'count':\n"
    "    chunkedit count <world_dir> [<block_id>...] [options]\n\n"
    "    Options:\n"
    "        -mn <num>   : Minimum height of the blocks counted\n"
    "        -mx <num>   : Maximum height of the blocks counted\n"
    "        -heights    : Blocks of each id given per band of 8 heights\n"
    "        -states     : One row per block state (before 1.13: per id and data value)\n"
    "        -map-skeleton\n"
    "                    : Write a map for 'replace -map' instead: a rule with NEW left\n"
    "                      empty for each block name or id (with -states, state or\n"
    "                      id:data) counted\n\n"
    "Usage for 'restore':\n"
    "    chunkedit restore <backup_dir> <world_dir>\n\n"
    "Common Options:\n"
    "    -mb <time>  : Only update chunks modified before time (as unix timestamp)\n"
    "    -ma <time>  : Only update chunks modified after time (as unix timestamp)\n"
    "    -bb <x1> <y1> <x2> <y2>\n"
    "                : Only update chunks with coordinates bounded by the rectangle\n"
    "                  by (x1, y1) and (x2, y2), given as decimal chunk coordinates\n"
    "    -e <id>     : Only update chunks that contain blocks of the given id\n"
    "    -ne <id>    : Only update chunks that don't contain blocks of the given id\n"
    "    -d <num>    : Set block-specific data values (0-15)\n"
    "    -v          : Verbose output\n"
    "    -vv         : Very verbose output\n"
    "    -seed <num> : Seed the random number generator (default: current time)\n"
    "    -j <num>    : Number of threads (default: number of processors)\n"
    "    -n          : Dry run: do everything but writing, then print a summary\n"
    "    -z <num>    : Compression level of the chunks written, 1 (fastest) to 12\n"
    "                  (smallest); default 6, the game's\n"
    "    -backup <dir>\n"
    "                : Keep the old content of every file replaced under dir, for\n"
    "                  'restore' (dir must be new or empty)\n"
    "\n"
    "Block ids may also be given as names: minecraft:coal_ore, or coal_ore.\n"
    "Worlds of 1.13 and later take block patterns instead of ids (no -d):\n"
    "    stone                      : minecraft:stone in any state\n"
    "    minecraft:oak_log[axis=y]  : the states with these properties\n"
    "    somemod:*                  : every block of a namespace (not as the new block)\n"
    "    *_ore, *:deepslate_*       : a glob, * any run of characters (not as the new block)\n"
    "The new block of replace is one state; properties it does not give are kept from\n"
    "the old block where the new one has them.  -mn and -mx are absolute heights.\n"
    "oregen's ore is one state there too (copper_ore, somemod:tin_ore); the game's ores\n"
    "take the figures of each chunk's version, others need -r, -s, -mn and -mx.\n";

// The state of every file under a directory, by relative path.
std::map<std::string, FileState> snapshot(const std::string &dir) {
  // With the relative path as key, comparing two snapshots finds added, lost and renamed files as
  // well as changed ones.
  std::map<std::string, FileState> states;
  for (const std::string &rel : files_under(dir)) states[rel] = file_state(dir + "/" + rel);
  return states;
}

// The chunk files of a world, relative to it, in the order of the walk.
std::vector<std::string> chunk_files(const std::string &world) {
  // The slash in "/c." ties the match to the start of a file name inside some directory. It leaves
  // out level.dat, session.lock and players/Player1.dat, and would leave out a chunk file lying
  // directly in the world folder too. The order is the one files_under gives, and tests build
  // their expected "Updating chunk" lines from it.
  std::vector<std::string> chunks;
  for (const std::string &rel : files_under(world))
    if (rel.find("/c.") != std::string::npos) chunks.push_back(rel);
  return chunks;
}

// How many blocks of id the chunk file holds.  In the game's chunks Blocks is
// the last child of Level, so its bytes end just before the two end markers.
int count_blocks(const std::string &path, int id) {
  // The array holds one byte for each of the 16 x 16 x 128 = 32768 blocks, so the range counted
  // runs from 32770 to 2 bytes before the end. The document has to be at least 32770 bytes long,
  // since nothing here checks it. Other arrays would be counted instead if Blocks were not the
  // last child.
  Bytes plain = gunzip_file(path);
  return static_cast<int>(std::count(plain.end() - 2 - 32768, plain.end() - 2, id));
}

// -------------------------------------------------- usage and dispatch

TEST(Usage, WithoutToolOrWorld) {
  // Three ways to leave out what the program needs: no argument at all, a tool without a world,
  // and an option alone. Each gives the whole usage on stderr, nothing on stdout and status 1.
  for (const auto &args : {std::vector<std::string>{}, std::vector<std::string>{"oregen"},
                           std::vector<std::string>{"-v"}}) {
    RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Usage, NamesTheProgramByTheLastPartOfItsPath) {
  // The program is started by its path from the build, yet the first line has to say plain
  // "chunkedit".
  RunResult r = run_program({kProgram});
  // The newline is kept in the part compared. Were there none, find would give npos, npos + 1
  // wraps to 0, and the empty string would fail the comparison.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "Usage: chunkedit <tool> <world dir> [options]\n");
}

TEST(Dispatch, UnknownToolWordsAreNamedBeforeTheUsage) {
  ScratchDir dir;
  // Near misses of real tool names: another case, a letter too many in front or behind, nothing,
  // blanks only. The match is thus on the whole word and on its case. The two words of 300 and
  // more characters show that the message gives a word back uncut.
  const std::vector<std::string> words = {"foo",
                                          "Oregen",
                                          "REPLACE",
                                          "",
                                          "   ",
                                          "oregenx",
                                          "xreplace",
                                          std::string(300, 'a'),
                                          "replace" + std::string(300, 'e')};
  for (const std::string &word : words) {
    // The folder is empty, which for a known tool would be refused as no world. The message
    // expected below shows that the tool word is judged first.
    RunResult r = chunkedit({word, dir.path(), "16", "17"});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err, "Unknown tool " + word + "\n" + kUsage) << word;
    EXPECT_EQ(r.out, "") << word;
    // A run with an unknown tool may not create anything in the folder either.
    EXPECT_TRUE(list_dir(dir.path()).empty()) << word;
  }
}

TEST(Dispatch, TheFirstWordOfTheToolArgumentNamesTheTool) {
  ScratchDir dir;
  put_chunk(dir.path(), "0/0/c.0.0.dat", chunk_document({}));
  // Blanks before the word are skipped and the word ends at the next blank, or at a tab as in the
  // second run. "  oregen and more" therefore gives oregen, and the rest of the argument is
  // ignored.
  RunResult r = chunkedit({"  oregen and more", dir.path(), "16"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Processing...\nWorld updated\n");
  // The generated chunk is mostly stone (1), and the oregen run before leaves enough of it for
  // this one to match. That is why no "matched no block" line follows.
  r = chunkedit({"replace\tnow", dir.path(), "1", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Processing...\nWorld updated\n");
}

// What a run on the world /nonexistent/world says.
const char kNoWorld[] =
    "Processing...\nCould not open directory /nonexistent/world - No such file or directory\n";

TEST(Dispatch, OreIdMustBeANumber) {
  // The world does not exist: no directory is opened before the id is read.
  for (const auto &args : {std::vector<std::string>{"oregen", "/nonexistent/world"},
                           std::vector<std::string>{"oregen", "/nonexistent/world", ""},
                           std::vector<std::string>{"oregen", "/nonexistent/world", "  "},
                           std::vector<std::string>{"oregen", "/nonexistent/world", "-"}}) {
    // A lone "-" has no letter and so is not looked up as a block name. It gets the same message
    // as an empty or absent id.
    RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Ore ID has to be a number\n");
  }
}

TEST(Dispatch, ReadableOreIdsRunTheWalk) {
  // Ids beyond one byte are accepted here: 272 is 256 + 16 and -240 is 16 - 256. So are a leading
  // blank with a plus sign and a number too large for 32 bits. Reaching the message about the
  // world directory is the proof that the id was read.
  for (const char *id : {"16", "272", "-240", " +7", "99999999999"}) {
    RunResult r = chunkedit({"oregen", "/nonexistent/world", id});
    EXPECT_EQ(r.status, 1) << id;
    EXPECT_EQ(r.err, kNoWorld) << id;
  }
}

TEST(Dispatch, BlockIdsMustBeNumbers) {
  // Either id may be the one that is absent or unreadable, and the message is the same. "-x" has a
  // letter but begins with a dash, and is not taken for a block name.
  for (const auto &args : {std::vector<std::string>{"replace", "/nonexistent/world"},
                           std::vector<std::string>{"replace", "/nonexistent/world", "1"},
                           std::vector<std::string>{"replace", "/nonexistent/world", "1", "-x"},
                           std::vector<std::string>{"replace", "/nonexistent/world", "", "1"}}) {
    RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Block ID has to be a number\n");
  }
  // A text with a letter is a block name; one known nowhere stops the run.
  for (const auto &args : {std::vector<std::string>{"replace", "/nonexistent/world", "1", "x"},
                           std::vector<std::string>{"oregen", "/nonexistent/world", "abc"}}) {
    RunResult r = chunkedit(args);
    EXPECT_EQ(r.status, 1);
    // In both cases the unknown name is the last argument, so args.back() picks the word the
    // message has to quote.
    EXPECT_EQ(r.err, "Unknown block name " + args.back() +
                         "; 'chunkedit count /nonexistent/world' lists the ids the world holds\n");
  }
  // Two numbers outside 0 to 255 pass the id check, and the run gets as far as opening the world.
  RunResult r = chunkedit({"replace", "/nonexistent/world", "257", "-3"});
  EXPECT_EQ(r.err, kNoWorld);
}

// ------------------------------------------------------------ the walk

TEST(WalkThroughTheProgram, AMissingWorldDirectory) {
  ScratchDir dir;
  // The path is only named, never created. "Processing..." comes before the error here, unlike for
  // a folder that exists but is no world, which is refused without that line.
  const std::string world = dir.file("none");
  RunResult r = chunkedit({"replace", world, "200", "201"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Processing...\nCould not open directory " + world + " - No such file or directory\n");
}

TEST(WalkThroughTheProgram, ADanglingLinkStopsTheWalk) {
  ScratchDir dir;
  put_chunk(dir.path(), "0/0/c.0.0.dat", chunk_document({}));
  // The link has a target that does not exist, so a stat that follows it fails. Its name sorts
  // after c.0.0.dat, which means the chunk has been handled by the time the walk gets to the link.
  fs::create_symlink(dir.file("gone"), dir.file("0/0/notes.txt"));
  RunResult r = chunkedit({"replace", dir.path(), "200", "201", "-v"});
  EXPECT_EQ(r.status, 1);
  // No "World updated" follows, since the walk broke off. The line about the probe still comes,
  // because one chunk was searched before the stop.
  EXPECT_EQ(r.err, "Processing...\nUpdating chunk 0/0/c.0.0.dat...\nStat failed on " + dir.path() +
                       "/0/0/notes.txt\n" + found_nowhere(kProbe, dir.path()));
}

// Where a world made of the game's own chunk files keeps each of them, in the
// game's layout (directories base36(x & 63)/base36(z & 63)).  The walk takes a
// chunk's position from its file name alone, so copies of the two chunks at
// hand stand in for their neighbours, at negative positions too.
const struct {
  // Name of the saved chunk file in TEST_DATA_DIR. Only two different files are used, so several
  // entries have the same content.
  const char *fixture;
  // Where the copy goes in the world. In c.1s.0.dat, 1s is 36 + 28 = 64, and 64 & 63 = 0 gives
  // directory 0. For -1 the mask gives 63, written 1r, and for -6 it gives 58, written 1m.
  const char *rel;
} kRealChunks[] = {
    {"c.0.0.dat", "0/0/c.0.0.dat"},   {"c.4.4.dat", "0/0/c.1s.0.dat"},
    {"c.4.4.dat", "0/1r/c.0.-1.dat"}, {"c.0.0.dat", "1/1m/c.1.-6.dat"},
    {"c.4.4.dat", "1r/0/c.-1.0.dat"}, {"c.0.0.dat", "1r/1r/c.-1.-1.dat"},
    {"c.4.4.dat", "4/4/c.4.4.dat"},
};

// Builds at world a world of chunk files saved by the game, with the files
// the game keeps beside them: level.dat and its backup, session.lock and a
// player file.
void make_real_world(const std::string &world) {
  // The files are copied byte for byte with the compression the game gave them, so a later
  // comparison is against the game's own output and not against that of the test helpers.
  for (const auto &chunk : kRealChunks)
    put_file(world, chunk.rel, read_file(std::string(TEST_DATA_DIR "/") + chunk.fixture));
  using namespace nbtbytes;
  // Data holds no version tag. As TheWorldsFormatDecidesWhichFilesAreWalked shows, such a
  // level.dat makes the program walk the single chunk files, which is the layout built here.
  const Bytes level = compound(
      "", {compound("Data", {tag(3, "SpawnX", int_payload(0)), tag(3, "SpawnY", int_payload(64)),
                             tag(3, "SpawnZ", int_payload(0))})});
  put_chunk(world, "level.dat", level);
  put_chunk(world, "level.dat_old", level);
  put_file(world, "session.lock", {0, 0, 1, 0x2d, 0x0b, 0x1c, 0x5a, 0x10});
  // A player file lies in a subdirectory and ends in .dat like a chunk, but its name does not
  // begin with "c.". It is here to show that the walk passes it by.
  put_chunk(world, "players/Player1.dat", compound("", {tag(2, "Health", {0, 20})}));
}

// The document with every old_id of its Blocks array made new_id.
Bytes with_blocks_replaced(Bytes document, unsigned char old_id, unsigned char new_id) {
  // The start of the tag as NBT writes it: type 7 (byte array), the name's length 6 in two bytes,
  // the name, then the array's length in four bytes, big-endian: 0x8000 = 32768. Searching for all
  // 13 bytes keeps a chance "Blocks" elsewhere from matching.
  const Bytes header = {7, 0, 6, 'B', 'l', 'o', 'c', 'k', 's', 0, 0, 0x80, 0};
  const auto at = std::search(document.begin(), document.end(), header.begin(), header.end());
  EXPECT_NE(at, document.end());
  // EXPECT_NE records the failure but lets the function go on. Without this return the next line
  // would step past the end of the document.
  if (at == document.end()) return document;
  // Only the 32768 bytes after the header are touched. The same value in Data, the light arrays or
  // the height map stays, so the result is what a correct replace has to produce.
  std::replace(at + header.size(), at + header.size() + 32768, old_id, new_id);
  return document;
}

// A run that changes nothing in a chunk leaves its file alone; one that
// changes its blocks rewrites it with every other tag kept.
TEST(WalkThroughTheProgram, RealChunksPassThroughUnchanged) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  make_real_world(world);
  std::map<std::string, FileState> before = snapshot(world);
  std::map<std::string, Bytes> plain_before;
  // The contents are kept uncompressed, because a rewritten chunk may be compressed differently
  // from the game's file and still hold the same document.
  for (const auto &[rel, state] : before) plain_before[rel] = gunzip_file(world + "/" + rel);

  RunResult r = chunkedit({"replace", world, "200", "201", "-v"});
  EXPECT_EQ(r.status, 0);
  std::string expected = "Processing...\n";
  const std::vector<std::string> chunks = chunk_files(world);
  for (const std::string &rel : chunks) expected += "Updating chunk " + rel + "...\n";
  // Guards the expected text above: if chunk_files missed some files, the loop would build too
  // short a list, and this line says so directly.
  EXPECT_EQ(chunks.size(), std::size(kRealChunks));
  EXPECT_EQ(r.err, expected + "World updated\n" + found_nowhere(kProbe, world));
  // Nothing matched, so no file may have been replaced, even by one with the same content.
  EXPECT_EQ(snapshot(world), before);

  // Bedrock (7) lies in every chunk.
  r = chunkedit({"replace", world, "7", "1"});
  EXPECT_EQ(r.status, 0);
  std::map<std::string, FileState> after = snapshot(world);
  // Later lookups use after[rel], which would insert an empty state for a lost file, so the sizes
  // are compared before the loop.
  ASSERT_EQ(after.size(), before.size());  // no file added or lost
  for (const auto &[rel, state] : before) {
    SCOPED_TRACE(rel);
    const bool chunk = rel.find("/c.") != std::string::npos;
    if (chunk) {
      // A new inode shows that the chunk was replaced by another file and not overwritten in
      // place.
      EXPECT_NE(after[rel].inode, state.inode);  // rewritten, with every other tag kept
      EXPECT_EQ(gunzip_file(world + "/" + rel), with_blocks_replaced(plain_before[rel], 7, 1));
    } else {
      EXPECT_EQ(after[rel], state);  // level.dat, session.lock, players/
    }
  }
}

TEST(WalkThroughTheProgram, BlockFiltersOnRealChunks) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  make_real_world(world);
  // Lapis (21) postdates these chunks: none holds it.
  RunResult r = chunkedit({"replace", world, "200", "201", "-e", "21", "-v"});
  EXPECT_EQ(r.status, 0);
  std::string expected = "Processing...\n";
  for (const std::string &rel : chunk_files(world))
    expected += "Updating chunk " + rel + "...\nRequired block 21 not found, skipping chunk\n";
  // Only the -e id is reported. The filter skipped every chunk before replace looked for the
  // probe, and an id that was never looked for gets no line.
  EXPECT_EQ(r.err, expected + "World updated\n" + found_nowhere("-e 21", world));

  // Bedrock (7) fills layer 0 and is scattered above.
  const std::string bedrock = std::to_string(count_blocks(world + "/0/0/c.0.0.dat", 7));
  // The rectangle 0,0 to 0,0 leaves a single chunk, so the counts printed by -vv are those of one
  // file. They come in a fixed order that the test holds to: the required block, then the
  // forbidden ones from last given to first, 300 before 21. The closing lines go the other way, 21
  // before 300.
  r = chunkedit({"replace", world, "200", "201", "-bb", "0", "0", "0", "0", "-vv", "-e", "7", "-ne",
                 "21", "-ne", "300"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Found " +
                bedrock +
                " instances of required block 7\n"
                "Found 0 instances of forbiddon block 300\n"
                "Found 0 instances of forbiddon block 21\n"
                "World updated\n" +
                found_nowhere(kProbe, world) + found_nowhere("-ne 21", world) +
                found_nowhere("-ne 300", world));

  // With -v the count of a forbidden block is printed only as the reason for skipping. No closing
  // line follows: 7 was found, and the probe was not looked for in the one chunk that was skipped.
  r = chunkedit({"replace", world, "200", "201", "-bb", "0", "0", "0", "0", "-v", "-ne", "7"});
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Found " +
                bedrock +
                " instances of forbiddon block 7, skipping chunk\n"
                "World updated\n");
}

TEST(WalkThroughTheProgram, RectangleOnRealChunks) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  make_real_world(world);
  std::map<std::string, FileState> before = snapshot(world);
  // Corners given the wrong way round are ordered.
  RunResult r = chunkedit({"replace", world, "7", "1", "-bb", "0", "0", "-1", "-1", "-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Updating chunk 0/1r/c.0.-1.dat...\n"
            "Updating chunk 1r/0/c.-1.0.dat...\n"
            "Updating chunk 1r/1r/c.-1.-1.dat...\n"
            "World updated\n");
  std::map<std::string, FileState> after = snapshot(world);
  int rewritten = 0;
  // The count runs over all files of the world, not just the chunks. Exactly 4 therefore also
  // means that no other file changed.
  for (const auto &[rel, state] : before) rewritten += after[rel] == state ? 0 : 1;
  EXPECT_EQ(rewritten, 4);
}

TEST(WalkThroughTheProgram, TimeFilters) {
  ScratchDir dir;
  put_chunk(dir.path(), "0/0/c.0.0.dat", chunk_document({}));
  put_chunk(dir.path(), "0/0/c.1.0.dat", chunk_document({}));
  set_mtime(dir.file("0/0/c.0.0.dat"), 1000);
  set_mtime(dir.file("0/0/c.1.0.dat"), 2000);
  // The chunk whose time equals the bound is taken, so -mb 1000 includes 1000; the one at 2000 is
  // left out.
  RunResult r = chunkedit({"replace", dir.path(), "200", "201", "-v", "-mb", "1000"});
  EXPECT_EQ(r.err, "Processing...\nUpdating chunk 0/0/c.0.0.dat...\nWorld updated\n" +
                       found_nowhere(kProbe, dir.path()));
  // The time is set again for each chunk the last run took up, so every case starts from 1000 and
  // 2000 whatever that run did to the file.
  set_mtime(dir.file("0/0/c.0.0.dat"), 1000);
  // The last bound given counts, and one -ma anywhere keeps what is newer.
  r = chunkedit({"replace", dir.path(), "200", "201", "-v", "-ma", "1000", "-mb", "2000"});
  EXPECT_EQ(r.err, "Processing...\nUpdating chunk 0/0/c.1.0.dat...\nWorld updated\n" +
                       found_nowhere(kProbe, dir.path()));
  set_mtime(dir.file("0/0/c.1.0.dat"), 2000);
  // The same options the other way round: now 1000 is the last bound, still a lower one, and both
  // chunks pass.
  r = chunkedit({"replace", dir.path(), "200", "201", "-v", "-mb", "2000", "-ma", "1000"});
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Updating chunk 0/0/c.1.0.dat...\n"
            "World updated\n" +
                found_nowhere(kProbe, dir.path()));
  set_mtime(dir.file("0/0/c.0.0.dat"), 1000);
  set_mtime(dir.file("0/0/c.1.0.dat"), 2000);
  // One second above the older chunk's time is enough to leave it out.
  r = chunkedit({"replace", dir.path(), "200", "201", "-v", "-ma", "1001"});
  EXPECT_EQ(r.err, "Processing...\nUpdating chunk 0/0/c.1.0.dat...\nWorld updated\n" +
                       found_nowhere(kProbe, dir.path()));
}

TEST(WalkThroughTheProgram, MalformedChunksAreReportedAndLeftByteForByte) {
  ScratchDir dir;
  const std::string w = dir.path();
  ChunkArrays arrays;
  Bytes good = chunk_document(arrays);
  Bytes good_gz = gzip(good);
  ChunkArrays short_height_map;
  // A height map has one byte for each of 16 x 16 = 256 columns. One byte fewer gives a document
  // that is well-formed NBT but no valid chunk.
  short_height_map.height_map.resize(255);
  put_chunk(w, "0/0/c.0.0.dat", good);
  // Six kinds of damage follow, in chunks 1 to 6: a gzip stream cut in half, an empty file, NBT
  // that is no chunk, the short height map, a region file under a chunk's name, and a gzip trailer
  // without its last four bytes. Good chunks stand before and after them, to show that the walk
  // goes on.
  put_file(w, "0/0/c.1.0.dat", Bytes(good_gz.begin(), good_gz.begin() + good_gz.size() / 2));
  put_file(w, "0/0/c.2.0.dat", {});
  put_file(w, "0/0/c.3.0.dat", read_file(TEST_DATA_DIR "/bigtest.nbt"));
  put_chunk(w, "0/0/c.4.0.dat", chunk_document(short_height_map));
  put_file(w, "0/0/c.5.0.dat", read_file(TEST_DATA_DIR "/mcregion-world/region/r.-1.-1.mcr"));
  put_file(w, "0/0/c.6.0.dat",
           Bytes(good_gz.begin(), good_gz.end() - 4));  // no length in the trailer
  put_chunk(w, "0/0/c.7.0.dat", good);
  std::map<std::string, FileState> before = snapshot(w);

  RunResult r = chunkedit({"replace", w, "200", "201", "-v"});
  // Malformed chunks do not change the status. A failed write does, as the test with the file-size
  // limit shows.
  EXPECT_EQ(r.status, 0);
  std::string expected = "Processing...\nUpdating chunk 0/0/c.0.0.dat...\n";
  for (int i = 1; i <= 6; ++i) {
    std::string name = "0/0/c." + std::to_string(i) + ".0.dat";
    expected += "Updating chunk " + name + "...\nMalformed chunk detected: " + name +
                "\nFailed to update chunk.  Skipping...\n";
  }
  // The two good chunks were searched for the probe, which is why its line still closes the run.
  expected += "Updating chunk 0/0/c.7.0.dat...\nWorld updated\n" + found_nowhere(kProbe, w);
  EXPECT_EQ(r.err, expected);
  std::map<std::string, FileState> after = snapshot(w);
  for (int i = 1; i <= 6; ++i) {
    std::string rel = "0/0/c." + std::to_string(i) + ".0.dat";
    EXPECT_EQ(after[rel], before[rel]) << rel;
  }
  EXPECT_EQ(gunzip_file(w + "/0/0/c.0.0.dat"), good);
  EXPECT_EQ(gunzip_file(w + "/0/0/c.7.0.dat"), good);
  EXPECT_EQ(after.size(), before.size());

  // Without -v the malformed chunks are still named, but the "Updating chunk" and "Failed to
  // update chunk" lines fall away.
  r = chunkedit({"replace", w, "200", "201"});
  EXPECT_EQ(r.status, 0);
  expected = "Processing...\n";
  for (int i = 1; i <= 6; ++i)
    expected += "Malformed chunk detected: 0/0/c." + std::to_string(i) + ".0.dat\n";
  EXPECT_EQ(r.err, expected + "World updated\n" + found_nowhere(kProbe, w));
}

TEST(WalkThroughTheProgram, AMcRegionWorldIsWalkedRegionByRegionInSlotOrder) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  copy_tree(TEST_DATA_DIR "/mcregion-world", world);
  std::map<std::string, FileState> before = snapshot(world);
  // A slot is (x & 31) + 32 * (z & 31), so x runs fastest: -3,-3 is slot 29 + 928 = 957, -2,-3 is
  // 958 and -3,-2 is 989. The six lines expected below follow that order.
  RunResult r = chunkedit({"replace", world, "1", "4", "-v", "-bb", "-3", "-3", "-2", "-1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Updating chunk region/r.-1.-1.mcr:-3,-3...\n"
            "Updating chunk region/r.-1.-1.mcr:-2,-3...\n"
            "Updating chunk region/r.-1.-1.mcr:-3,-2...\n"
            "Updating chunk region/r.-1.-1.mcr:-2,-2...\n"
            "Updating chunk region/r.-1.-1.mcr:-3,-1...\n"
            "Updating chunk region/r.-1.-1.mcr:-2,-1...\n"
            "World updated\n");
  // Stone (1) was found and replaced, so the world has to differ. Without this the test would pass
  // on a run that only printed the names.
  EXPECT_NE(snapshot(world), before);
}

// Which of the layouts a world holds is walked: the first chunk named shows
// it.  The world holds all three: a chunk file, a McRegion region and an Anvil
// region, as a world converted by the game keeps its old files beside the new.
TEST(WalkThroughTheProgram, TheWorldsFormatDecidesWhichFilesAreWalked) {
  using namespace nbtbytes;
  // Makes a level.dat with nothing but the version number, the one tag these cases vary.
  auto level = [](int32_t version) {
    return gzip(compound("", {compound("Data", {tag(3, "version", int_payload(version))})}));
  };
  const Bytes alpha_level =
      gzip(compound("", {compound("Data", {tag(3, "SpawnX", int_payload(0))})}));
  struct Case {
    const char *name;
    Bytes level_dat;  // empty: none
    // Whether the Anvil region is put beside the McRegion one. The .mcr file and the single chunk
    // file are there in every case.
    bool with_mca;
    // The name in the first "Updating chunk" line, whose form alone tells the layouts apart.
    const char *first_chunk;
  };
  // A readable level.dat decides, whatever files lie beside it: 19132 picks the .mcr region
  // although an .mca is present, and no version at all picks the chunk files. With level.dat
  // absent or unreadable the files decide, and .mca goes before .mcr.
  const Case cases[] = {
      {"level.dat says Anvil", level(19133), true, "region/r.-1.0.mca:-5,2"},
      {"level.dat says McRegion", level(19132), true, "region/r.-1.-1.mcr:-3,-3"},
      {"level.dat without version", alpha_level, true, "0/0/c.0.0.dat"},
      {"no level.dat, .mca present", {}, true, "region/r.-1.0.mca:-5,2"},
      {"no level.dat, .mcr only", {}, false, "region/r.-1.-1.mcr:-3,-3"},
      {"level.dat not NBT, .mcr only", {'n', 'o', 't'}, false, "region/r.-1.-1.mcr:-3,-3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string world = dir.file("world");
    copy_tree(TEST_DATA_DIR "/mcregion-world", world);
    // The copied world brings its own level.dat, which would decide every case if it stayed.
    fs::remove(world + "/level.dat");
    if (c.with_mca)
      fs::copy_file(TEST_DATA_DIR "/anvil-world/region/r.-1.0.mca", world + "/region/r.-1.0.mca");
    put_chunk(world, "0/0/c.0.0.dat", chunk_document(ChunkArrays{}));
    if (!c.level_dat.empty()) put_file(world, "level.dat", c.level_dat);
    RunResult r = chunkedit({"replace", world, "74", "75", "-v"});
    EXPECT_EQ(r.status, 0);
    const std::string first = "Processing...\nUpdating chunk " + std::string(c.first_chunk);
    // Only the beginning is compared, since the lines after the first chunk depend on how many
    // chunks the fixture holds.
    EXPECT_EQ(r.err.substr(0, first.size()), first);
  }
}

// A folder that holds no world is refused, saying what it is and what to
// give instead, and nothing is created in it; the folders that are worlds or
// dimensions of one run as ever.
TEST(WalkThroughTheProgram, AFolderThatIsNoWorldIsRefusedUntouched) {
  ScratchDir dir;
  const std::string world = dir.file("world");
  copy_tree(TEST_DATA_DIR "/anvil-world", world);
  const Bytes region = read_file(TEST_DATA_DIR "/anvil-world/region/r.-1.0.mca");
  // A region folder makes each of these a dimension: one in the classic place, one several levels
  // deep under dimensions/. Neither gets a level.dat, so they have to be recognised without it.
  for (const char *dimension : {"DIM-1", "dimensions/somemod/deep/caves"})
    put_file(world, std::string(dimension) + "/region/r.-1.0.mca", region);
  put_file(world, "stray/notes.txt", {'h', 'i'});
  fs::create_directories(world + "/empty");
  struct Case {
    std::string folder;
    // The message without its newline, which the comparison adds.
    std::string message;
  };
  // The advice differs with the folder: a region folder is answered with its parent, be it the
  // world or a dimension, and a folder with nothing to go by gets the general text. The second
  // case ends in a slash that the message does not repeat.
  const Case cases[] = {
      {world + "/region", world + "/region is the world's region folder: give " + world},
      {world + "/region/", world + "/region is the world's region folder: give " + world},
      {world + "/DIM-1/region",
       world + "/DIM-1/region is a dimension's region folder: give " + world + "/DIM-1"},
      {world + "/dimensions/somemod/deep/caves/region",
       world + "/dimensions/somemod/deep/caves/region is a dimension's region folder: give " +
           world + "/dimensions/somemod/deep/caves"},
      {world + "/empty", world + "/empty is not a world: it holds no level.dat and no chunks; give "
                                 "the world's folder, the one that holds level.dat"},
      {world + "/stray", world + "/stray is not a world: it holds no level.dat and no chunks; give "
                                 "the world's folder, the one that holds level.dat"},
  };
  // Taken once for all cases, as none of the refused runs may change a file. The runs that do edit
  // this world have to stay after the loop.
  const std::map<std::string, FileState> before = snapshot(world);
  for (const Case &c : cases) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"replace", c.folder, "1", "4"},
          std::vector<std::string>{"oregen", c.folder, "16"},
          std::vector<std::string>{"count", c.folder}}) {
      SCOPED_TRACE(args[0] + " " + c.folder);
      const RunResult r = chunkedit(args);
      EXPECT_EQ(r.status, 1);
      // No "Processing..." stands before the message, so the refusal comes before the walk begins.
      // All three tools refuse alike, count included, although it only reads.
      EXPECT_EQ(r.err, c.message + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(snapshot(world), before);
    }
  }
  // The world, its dimensions, a world of chunk files without level.dat and
  // a world with level.dat that has no chunk yet.
  const std::string alpha = dir.file("alpha");
  put_chunk(alpha, "0/0/c.0.0.dat", chunk_document({}));
  const std::string fresh = dir.file("fresh");
  put_file(fresh, "level.dat", read_file(TEST_DATA_DIR "/anvil-world/level.dat"));
  // The world without a chunk also ends in plain "World updated": where no chunk was searched, no
  // block is reported as unmatched.
  for (const std::string &folder :
       {world, world + "/DIM-1", world + "/dimensions/somemod/deep/caves", alpha, fresh}) {
    const RunResult r = chunkedit({"replace", folder, "1", "4"});
    EXPECT_EQ(r.status, 0) << folder << ": " << r.err;
    EXPECT_EQ(r.err, "Processing...\nWorld updated\n") << folder;
  }
}

// The snapshots of 1.13 before block states by name hold numeric ids in a
// layout of their own: such worlds are refused untouched.
TEST(WalkThroughTheProgram, AWorldOfA1_13SnapshotIsRefused) {
  using namespace nbtbytes;
  ScratchDir dir;
  const std::string world = dir.file("world");
  copy_tree(TEST_DATA_DIR "/mcregion-world", world);
  // This overwrites the copied level.dat. The version 19133 alone would pass as Anvil; it is the
  // DataVersion 1450 beside it that leads to the refusal.
  put_file(world, "level.dat",
           gzip(compound("", {compound("Data", {tag(3, "version", int_payload(19133)),
                                                tag(3, "DataVersion", int_payload(1450))})})));
  std::map<std::string, FileState> before = snapshot(world);
  RunResult r = chunkedit({"replace", world, "1", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, world +
                       " was saved by a snapshot of 1.13 (DataVersion 1450), whose chunks "
                       "chunkedit cannot read; open it in 1.13 or later once, then edit it\n");
  EXPECT_EQ(snapshot(world), before);
}

void limit_file_size_to_64_kib() {
  // The size is fixed here because the function handed to chunkedit below has no parameters.
  limit_file_size(64 * 1024);
}

TEST(WalkThroughTheProgram, AFailedWriteIsReportedTheChunkKeptAndTheStatusIs1) {
  ScratchDir dir;
  const std::string w = dir.path();
  ChunkArrays small;  // all stone: a few hundred bytes compressed
  ChunkArrays noisy;
  // Noise hardly compresses: 32768 bytes of blocks and twice 16384 of data and sky light come to
  // 65536, which is 64 KiB before the other tags are added. The two arrays are cut to 16384
  // because they hold half a byte per block.
  noisy.blocks = noisy_blocks(7, 255);
  noisy.data = noisy_blocks(8, 255);
  noisy.data.resize(16384);
  noisy.sky_light = noisy_blocks(9, 255);
  noisy.sky_light.resize(16384);
  put_chunk(w, "0/0/c.0.0.dat", chunk_document(small));
  // Over 64 KiB compressed: the rewrite runs into the file-size limit.
  put_chunk(w, "0/0/c.1.0.dat", chunk_document(noisy, 1, 0));
  put_chunk(w, "0/0/c.2.0.dat", chunk_document(small, 2, 0));
  // The test rests on this size. A chunk that fitted within the limit would be written without
  // trouble and the checks below would fail for an unrelated reason, so the test stops here.
  ASSERT_GT(fs::file_size(w + "/0/0/c.1.0.dat"), 64u * 1024);
  std::map<std::string, FileState> before = snapshot(w);

  RunResult r = chunkedit({"replace", w, "1", "2"}, limit_file_size_to_64_kib);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Could not write chunk 0/0/c.1.0.dat - File too large\n"
            "World not fully updated: 1 chunk could not be written\n");
  std::map<std::string, FileState> after = snapshot(w);
  // The failed chunk keeps its old file, while its neighbours on both sides have new ones: a
  // failed write neither damages the old content nor ends the walk.
  EXPECT_EQ(after["0/0/c.1.0.dat"], before["0/0/c.1.0.dat"]);
  EXPECT_NE(after["0/0/c.0.0.dat"].inode, before["0/0/c.0.0.dat"].inode);
  EXPECT_NE(after["0/0/c.2.0.dat"].inode, before["0/0/c.2.0.dat"].inode);
  // The exact list shows that the failed write left no partial file behind.
  EXPECT_EQ(list_dir(w + "/0/0"),
            (std::vector<std::string>{"c.0.0.dat", "c.1.0.dat", "c.2.0.dat"}));

  // The first run turned the stone of chunks 0 and 2 into 2, so the reverse replacement gives them
  // something to write again. Chunk 1 still has its old noise and runs into the limit a second
  // time.
  r = chunkedit({"replace", w, "2", "1", "-v"}, limit_file_size_to_64_kib);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Processing...\n"
            "Updating chunk 0/0/c.0.0.dat...\n"
            "Updating chunk 0/0/c.1.0.dat...\n"
            "Could not write chunk 0/0/c.1.0.dat - File too large\n"
            "Failed to update chunk.  Skipping...\n"
            "Updating chunk 0/0/c.2.0.dat...\n"
            "World not fully updated: 1 chunk could not be written\n");
  EXPECT_EQ(file_state(w + "/0/0/c.1.0.dat"), before["0/0/c.1.0.dat"]);
}

TEST(WalkThroughTheProgram, LongPathsAndATrailingSlash) {
  ScratchDir dir;
  std::string world = dir.path();
  for (int i = 0; i < 3; ++i) world += "/" + std::string(120, 'w');
  // The x part is 200 zeros and a 1, which has to be read as 1. The directories are not the ones
  // the game would use for 1,-1, so the position can come only from the file name. Each path
  // component stays below 255 characters, the usual limit for one name.
  const std::string rel = std::string(200, '1') + "/" + std::string(200, 'z') + "/c." +
                          std::string(200, '0') + "1.-1.dat";
  Bytes doc = chunk_document({}, 1, -1);
  put_chunk(world, rel, doc);
  // The rectangle holds just the chunk 1,-1, so the run updates something only if the long name
  // was read correctly.
  RunResult r =
      chunkedit({"replace", world + "/", "200", "201", "-v", "-bb", "1", "-1", "1", "-1"});
  EXPECT_EQ(r.status, 0);
  // The chunk's name comes out relative and without a doubled slash, while the closing line
  // repeats the world with the slash it was given.
  EXPECT_EQ(r.err, "Processing...\nUpdating chunk " + rel + "...\nWorld updated\n" +
                       found_nowhere(kProbe, world + "/"));
  EXPECT_EQ(gunzip_file(world + "/" + rel), doc);
}

}  // namespace
