#include "tools/count.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "layout/blocks.h"
#include "run/chunk_reader.h"
#include "run/pipeline.h"
#include "world/walk.h"
#include "world/world.h"

namespace {

constexpr int kBand = 8;  // heights per band of a -heights profile

struct CountRequest {
  const options_count *count;
  int ids;                      // ids the format's chunks can hold
  int bands;                    // bands of its heights
  std::vector<int> given_slot;  // by id: its position among the given ids, or -1
};

// What a chunk holds, into tally: blocks by id, then the bands of each given
// id in turn.
void count_chunk(nbt_file *nf, const options *opt, const CountRequest &r,
                 std::vector<uint64_t> *tally) {
  tally->assign(r.ids + r.count->ids.size() * r.bands, 0);
  uint64_t *blocks = tally->data();
  uint64_t *bands = blocks + r.ids;
  visit_blocks(nf, layout_of(opt->format), [&](auto &b) {
    const int y_first = std::max(r.count->min_depth, 0);
    const int y_last = std::min(r.count->max_depth, b.kHeight - 1);
    b.for_each(y_first, y_last, [&](int x, int y, int z) {
      const int id = b.id(x, y, z);
      ++blocks[id];
      if (r.count->heights && r.given_slot[id] >= 0)
        ++bands[r.given_slot[id] * r.bands + y / kBand];
    });
  });
}

// The census as the stage after the reader: each chunk is counted on the
// reader's threads, and the counts are added up in walk order, which prints
// the messages of each chunk in turn.
class CountStage : public ChunkStage {
 public:
  CountStage(const options *opt, const CountRequest *request)
      : opt_(opt),
        request_(request),
        blocks_(request->ids),
        holding_(request->ids),
        bands_(request->count->ids.size() * request->bands) {}

  void inspect(ReadChunk *chunk) override {
    count_chunk(chunk->tree, opt_, *request_, &chunk->tally);
    nbt_free(chunk->tree);
    chunk->tree = nullptr;
  }

  void take(ReadChunk *chunk) override {
    std::fputs(chunk->messages.c_str(), stderr);
    if (chunk->result != CHUNK_OK) {
      ++malformed_;
      return;
    }
    if (chunk->tally.empty()) {
      ++skipped_;
      return;
    }
    ++counted_;
    const uint64_t *blocks = chunk->tally.data();
    const uint64_t *bands = blocks + blocks_.size();
    for (size_t id = 0; id < blocks_.size(); ++id) {
      blocks_[id] += blocks[id];
      holding_[id] += blocks[id] > 0;
    }
    for (size_t i = 0; i < bands_.size(); ++i) bands_[i] += bands[i];
  }

  bool all_read() const { return malformed_ == 0; }

  void print(const BlockNames &names) const;

 private:
  const options *const opt_;
  const CountRequest *const request_;

  std::vector<uint64_t> blocks_;   // by id
  std::vector<uint64_t> holding_;  // chunks holding each id
  std::vector<uint64_t> bands_;
  uint64_t counted_ = 0, skipped_ = 0, malformed_ = 0;
};

std::string display_name(const BlockNames &names, int id) {
  std::optional<std::string_view> name = names.name_of(id);
  return name ? std::string(*name) : std::string("-");
}

void CountStage::print(const BlockNames &names) const {
  // Given ids in order, once each; those outside the format's ids hold no
  // block but still get their row.
  std::vector<int32_t> given = request_->count->ids;
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  auto in_range = [this](int32_t id) { return id >= 0 && id < request_->ids; };
  std::vector<int32_t> rows = given;
  if (rows.empty()) {
    for (int id = 0; id < request_->ids; ++id)
      if (blocks_[id] > 0) rows.push_back(id);
  }
  std::printf("%6s  %-40s %14s %8s %12s\n", "id", "name", "blocks", "chunks", "per chunk");
  for (int32_t id : rows) {
    const uint64_t blocks = in_range(id) ? blocks_[id] : 0;
    const uint64_t holding = in_range(id) ? holding_[id] : 0;
    const double per_chunk = counted_ > 0 ? static_cast<double>(blocks) / counted_ : 0.0;
    std::printf("%6d  %-40s %14llu %8llu %12.2f\n", id, display_name(names, id).c_str(),
                static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(holding),
                per_chunk);
  }
  if (request_->count->heights) {
    const int low = std::max(request_->count->min_depth, 0);
    const int high = std::min(request_->count->max_depth, request_->bands * kBand - 1);
    for (int32_t id : given) {
      const int slot = in_range(id) ? request_->given_slot[id] : -1;
      std::printf("\nHeights of %d (%s):\n", id, display_name(names, id).c_str());
      for (int b = low / kBand; b <= high / kBand; ++b) {
        const uint64_t n = slot >= 0 ? bands_[slot * request_->bands + b] : 0;
        std::printf("%5d-%-5d %14llu\n", std::max(b * kBand, low),
                    std::min(b * kBand + kBand - 1, high), static_cast<unsigned long long>(n));
      }
    }
  }
  std::printf("\n%llu chunks counted, %llu skipped, %llu malformed\n",
              static_cast<unsigned long long>(counted_), static_cast<unsigned long long>(skipped_),
              static_cast<unsigned long long>(malformed_));
}

}  // namespace

int count_world(const char *path, options *opt, const options_count *count,
                const BlockNames &names) {
  const world_limits limits = limits_of(opt->format);
  CountRequest request{count, limits.ids, limits.height / kBand,
                       std::vector<int>(static_cast<size_t>(limits.ids), -1)};
  for (size_t i = 0; i < count->ids.size(); ++i) {
    const int32_t id = count->ids[i];
    if (id >= 0 && id < limits.ids && request.given_slot[id] < 0)
      request.given_slot[id] = static_cast<int>(i);
  }
  CountStage census(opt, &request);
  int walk;
  {
    ChunkReader reader(worker_threads(opt), opt, &census, false);
    walk = walk_world(path, opt, &reader);
  }
  if (walk == WALK_STOPPED) return 1;
  census.print(names);
  std::fflush(stdout);
  return walk == WALK_WHOLE && census.all_read() ? 0 : 1;
}
