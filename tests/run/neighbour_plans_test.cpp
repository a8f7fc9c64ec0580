// A run whose edit of a chunk uses what each of its 8 neighbours' plans made of that neighbour:
// a recording tool of the tests' own, whose plan is a chunk's position and a value read from it,
// over region files meeting at a corner and over chunk files, at several thread counts.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "recording_tool.h"
#include "run/run.h"
#include "stderr_capture.h"
#include "test_util.h"
#include "tools/options.h"
#include "tools/tool.h"
#include "world_builder.h"

using namespace nbtbytes;

namespace {

using Pos = std::pair<int32_t, int32_t>;

// A chunk's plan: where it is and the Value it held when planned.
struct Plan {
  Plan(int32_t x, int32_t z, int32_t value, std::atomic<int> *alive)
      : x(x), z(z), value(value), alive(alive) {
    ++*alive;
  }
  ~Plan() { --*alive; }
  int32_t x, z, value;
  std::atomic<int> *alive;
};

// A plan as the test compares it; nullopt for none.
using Seen = std::optional<std::tuple<int32_t, int32_t, int32_t>>;

Seen seen(const ChunkPlan &plan) {
  if (plan == nullptr) return std::nullopt;
  const auto *p = static_cast<const Plan *>(plan.get());
  return std::make_tuple(p->x, p->z, p->value);
}

// What the recording tool saw; its functions run on the pool's threads.
struct PlanRecorder {
  std::mutex mu;
  std::map<Pos, int> planned;                 // plans made, by position
  std::map<Pos, std::array<Seen, 9>> edited;  // own plan, then the 8 neighbours'
  std::atomic<int> alive{0};                  // plans not yet destroyed
  std::atomic<int> most_alive{0};
};

nbt_tag *level_of(nbt_file *nf) {
  return nbt_find_tag_by_name("Level", nf->root);
}

ChunkPlan plan_chunk(nbt_file *nf, int32_t x, int32_t z, const options *, const void *pf_opt) {
  auto *rec = static_cast<PlanRecorder *>(const_cast<void *>(pf_opt));
  {
    std::lock_guard<std::mutex> lock(rec->mu);
    ++rec->planned[{x, z}];
  }
  auto plan = std::make_shared<const Plan>(x, z, int_child(level_of(nf), "Value"), &rec->alive);
  int most = rec->most_alive.load();
  while (most < rec->alive && !rec->most_alive.compare_exchange_weak(most, rec->alive)) {
  }
  return plan;
}

// Records the plans and adds 1000 to the chunk's Value, so that a plan made from a chunk the run
// already wrote would show it.
int edit_chunk(nbt_file *nf, const ChunkPlan &own, const std::array<ChunkPlan, kNeighbours> &around,
               options *, void *pf_opt) {
  auto *rec = static_cast<PlanRecorder *>(pf_opt);
  std::array<Seen, 9> row;
  row[0] = seen(own);
  for (size_t k = 0; k < around.size(); ++k) row[k + 1] = seen(around[k]);
  if (row[0]) {
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->edited[{std::get<0>(*row[0]), std::get<1>(*row[0])}] = row;
  }
  *nbt_cast_int(nbt_find_tag_by_name("Value", level_of(nf))) += 1000;
  return 1;
}

// A region chunk's document: Level with no sections, its position and Value.
Bytes region_chunk(int32_t x, int32_t z, int32_t value) {
  return compound(
      "", {compound("Level",
                    {tag(9, "Sections", empty_list_payload(10)), tag(3, "xPos", int_payload(x)),
                     tag(3, "zPos", int_payload(z)), tag(3, "Value", int_payload(value))})});
}

// One chunk of the model world.
struct Stored {
  int32_t value = 0;
  uint32_t timestamp = 100;
  bool damaged = false;  // its slot holds bytes that do not inflate
};

// A region file holding, in their slots, the chunks of world that lie in region (rx, rz).
Bytes region_file(const std::map<Pos, Stored> &world, int32_t rx, int32_t rz) {
  std::map<int, StoredSlot> slots;
  for (const auto &[pos, chunk] : world) {
    if ((pos.first >> 5) != rx || (pos.second >> 5) != rz) continue;
    StoredSlot &slot = slots[(pos.first & 31) + 32 * (pos.second & 31)];
    slot.document =
        chunk.damaged ? Bytes(40, 0x55) : region_chunk(pos.first, pos.second, chunk.value);
    slot.stored_as_is = chunk.damaged;
    slot.timestamp = chunk.timestamp;
  }
  return region_with(slots);
}

void put_regions(const std::string &world, const std::map<Pos, Stored> &chunks) {
  std::map<Pos, bool> regions;
  for (const auto &[pos, chunk] : chunks) regions[{pos.first >> 5, pos.second >> 5}] = true;
  for (const auto &[r, unused] : regions)
    put_file(world, "region/r." + std::to_string(r.first) + "." + std::to_string(r.second) + ".mca",
             region_file(chunks, r.first, r.second));
}

struct Filters {
  std::optional<uint32_t> modified_after;
  std::optional<std::array<int32_t, 4>> rectangle;  // x1, z1, x2, z2
};

options options_for(world_format format, int jobs, const Filters &filters, uint32_t more = 0) {
  options opt = make_options(OPT_JOBS | more);
  opt.format = format;
  opt.jobs = jobs;
  if (filters.modified_after) {
    opt.set |= OPT_TIME_FILTER | OPT_MODIFIED_AFTER;
    opt.m_time = *filters.modified_after;
  }
  if (filters.rectangle) {
    opt.set |= OPT_RECTANGLE;
    opt.x1 = (*filters.rectangle)[0];
    opt.y1 = (*filters.rectangle)[1];
    opt.x2 = (*filters.rectangle)[2];
    opt.y2 = (*filters.rectangle)[3];
  }
  return opt;
}

// True when the run reads and edits the model's chunk at pos.
bool edited(const std::map<Pos, Stored> &world, const Filters &filters, Pos pos) {
  const auto found = world.find(pos);
  if (found == world.end() || found->second.damaged) return false;
  if (filters.modified_after && found->second.timestamp < *filters.modified_after) return false;
  if (const auto &r = filters.rectangle)
    return pos.first >= (*r)[0] && pos.first <= (*r)[2] && pos.second >= (*r)[1] &&
           pos.second <= (*r)[3];
  return true;
}

// Checks that each chunk edited was planned once and got exactly its own plan and those of its
// neighbours the run edits, with the values they held before the run.
void expect_plans(const std::map<Pos, Stored> &world, const Filters &filters,
                  const PlanRecorder &rec) {
  std::map<Pos, int> planned;
  std::map<Pos, std::array<Seen, 9>> expected;
  auto plan_of = [&](Pos pos) -> Seen {
    if (!edited(world, filters, pos)) return std::nullopt;
    return std::make_tuple(pos.first, pos.second, world.at(pos).value);
  };
  for (const auto &[pos, chunk] : world) {
    if (!edited(world, filters, pos)) continue;
    planned[pos] = 1;
    std::array<Seen, 9> &row = expected[pos];
    row[0] = plan_of(pos);
    for (size_t k = 0; k < kNeighbourOffsets.size(); ++k)
      row[k + 1] =
          plan_of({pos.first + kNeighbourOffsets[k][0], pos.second + kNeighbourOffsets[k][1]});
  }
  EXPECT_EQ(rec.planned, planned);
  EXPECT_EQ(rec.edited.size(), expected.size());
  for (const auto &[pos, row] : expected) {
    const auto got = rec.edited.find(pos);
    ASSERT_NE(got, rec.edited.end()) << pos.first << "," << pos.second;
    EXPECT_EQ(got->second, row) << "chunk " << pos.first << "," << pos.second;
  }
}

int run_task(const std::string &world, options *opt, PlanRecorder *rec, std::string *err) {
  StderrCapture capture;
  const int status = update_all_chunks(
      world.c_str(), ChunkTask{nullptr, nullptr, opt, rec, plan_chunk, edit_chunk});
  *err = capture.text();
  return status;
}

int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The chunks of -6..5 along both axes around the corner where the region files (-1, -1),
// (0, -1), (-1, 0) and (0, 0) meet, with holes, old chunks, a damaged one, and a column
// further inside region (0, 0) whose neighbours are 32 slots apart.
std::map<Pos, Stored> corner_world() {
  std::map<Pos, Stored> world;
  int value = 1;
  for (int32_t z = -6; z < 6; ++z)
    for (int32_t x = -6; x < 6; ++x)
      if ((x * 7 + z * 3) % 11 != 0) world[{x, z}].value = value++;
  for (int32_t z = 10; z < 14; ++z)
    for (int32_t x = 20; x < 23; ++x) world[{x, z}].value = value++;
  world[{-1, 0}].timestamp = 5;
  world[{0, -2}].timestamp = 5;
  world[{-1, -1}].damaged = true;
  world[{3, 0}].damaged = true;
  return world;
}

struct CornerCase {
  const char *what;
  Filters filters;
  uint32_t more = 0;  // other OPT_* flags
};

TEST(NeighbourPlans, AcrossTheCornerOfFourRegionFiles) {
  const std::map<Pos, Stored> world = corner_world();
  const CornerCase cases[] = {
      {"every chunk", {}},
      {"-ma excludes the old chunks", {50, std::nullopt}},
      {"-bb cuts through the corner", {std::nullopt, std::array<int32_t, 4>{-3, -4, 4, 2}}},
      {"a dry run", {}, OPT_DRY_RUN},
  };
  for (const CornerCase &c : cases) {
    for (const int jobs : {1, 2, 8}) {
      SCOPED_TRACE(std::string(c.what) + ", -j " + std::to_string(jobs));
      ScratchDir dir;
      const std::string path = dir.file("world");
      put_regions(path, world);
      options opt = options_for(WORLD_ANVIL, jobs, c.filters, c.more);
      PlanRecorder rec;
      std::string err;
      run_task(path, &opt, &rec, &err);
      expect_plans(world, c.filters, rec);
      // Reading a chunk ahead for its plan says nothing: the damaged chunks are reported once,
      // by the walk.
      EXPECT_EQ(count_of(err, "Malformed chunk detected: region/r.-1.-1.mca:-1,-1\n"), 1);
      EXPECT_EQ(count_of(err, "Malformed chunk detected: region/r.0.0.mca:3,0\n"), 1);
      EXPECT_EQ(rec.alive, 0);
    }
  }
}

TEST(NeighbourPlans, ARowOfRegionFilesKeepsFewPlans) {
  // Sixteen full region files side by side: the plans inside a file are released once it is
  // done, those of its ring once its neighbours are too, so that about one file's worth (the one
  // being finished, the window read ahead of the next and the rings) is alive at once, where
  // keeping the rings would add 124 a file.
  std::map<Pos, Stored> world;
  for (int32_t z = 0; z < 32; ++z)
    for (int32_t x = 0; x < 16 * 32; ++x) world[{x, z}].value = x + 1000 * z;
  ScratchDir dir;
  const std::string path = dir.file("world");
  put_regions(path, world);
  for (const int jobs : {1, 8}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    options opt = options_for(WORLD_ANVIL, jobs, {}, OPT_DRY_RUN);
    PlanRecorder rec;
    std::string err;
    run_task(path, &opt, &rec, &err);
    expect_plans(world, {}, rec);
    EXPECT_LE(rec.most_alive, 2 * 1024);
    EXPECT_GT(rec.most_alive, 0);
    EXPECT_EQ(rec.alive, 0);
  }
}

std::string base36(int32_t v) {
  const char *digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (v == 0) return "0";
  std::string out;
  const bool negative = v < 0;
  int64_t n = negative ? -int64_t{v} : v;
  for (; n > 0; n /= 36) out.insert(out.begin(), digits[n % 36]);
  return negative ? "-" + out : out;
}

TEST(NeighbourPlans, ChunkFilesArePlannedBeforeTheWalk) {
  std::map<Pos, Stored> world;
  int value = 1;
  for (int32_t z = -2; z <= 2; ++z)
    for (int32_t x = -2; x <= 2; ++x)
      if (x != z || x == 0) world[{x, z}].value = value++;
  for (const int jobs : {1, 8}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    ScratchDir dir;
    const std::string path = dir.file("world");
    for (const auto &[pos, chunk] : world) {
      const std::string rel = base36(pos.first & 63) + "/" + base36(pos.second & 63) + "/c." +
                              base36(pos.first) + "." + base36(pos.second) + ".dat";
      put_chunk(path, rel,
                chunk_document(ChunkArrays{}, pos.first, pos.second,
                               {tag(3, "Value", int_payload(chunk.value))}));
    }
    options opt = options_for(WORLD_CHUNK_FILES, jobs, {});
    PlanRecorder rec;
    std::string err;
    EXPECT_EQ(run_task(path, &opt, &rec, &err), 0) << err;
    expect_plans(world, {}, rec);
    EXPECT_EQ(rec.alive, 0);
  }
}

}  // namespace
