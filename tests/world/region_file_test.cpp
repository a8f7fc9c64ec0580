// The region container: names, slot checks on real and hostile files, and
// the rewritten image.
#include "world/region_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

constexpr size_t kSector = kSectorBytes;

void put_u32(Bytes &b, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) b[offset + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

size_t location_offset(int index) {
  return static_cast<size_t>(index) * 4;
}
size_t timestamp_offset(int index) {
  return kSector + static_cast<size_t>(index) * 4;
}

// A small document of n filler bytes: a root compound holding one byte array.
Bytes document(size_t n, unsigned char fill) {
  Bytes doc = {0x0a, 0, 0, 7, 0, 1, 'b'};
  doc.push_back(static_cast<unsigned char>(n >> 24));
  doc.push_back(static_cast<unsigned char>(n >> 16));
  doc.push_back(static_cast<unsigned char>(n >> 8));
  doc.push_back(static_cast<unsigned char>(n));
  for (size_t i = 0; i < n; i++) doc.push_back(static_cast<unsigned char>(fill + i * 7));
  doc.push_back(0);
  return doc;
}

struct FixtureChunk {
  int index;
  uint32_t sector;
  uint32_t count;
  Bytes payload;
  uint32_t timestamp;
  uint8_t compression = 2;
  size_t data_end() const { return sector * kSector + 5 + payload.size(); }
};

// Header and chunks as listed, padded to whole sectors.
Bytes make_region(const std::vector<FixtureChunk> &chunks) {
  Bytes b(2 * kSector);
  for (const FixtureChunk &c : chunks) {
    put_u32(b, location_offset(c.index), c.sector << 8 | c.count);
    put_u32(b, timestamp_offset(c.index), c.timestamp);
    b.resize(std::max(b.size(), (c.sector + c.count) * kSector));
    put_u32(b, c.sector * kSector, static_cast<uint32_t>(c.payload.size() + 1));
    b[c.sector * kSector + 4] = c.compression;
    std::copy(c.payload.begin(), c.payload.end(), b.begin() + c.sector * kSector + 5);
  }
  return b;
}

// Four chunks in seven sectors, each chunk in as few sectors as it needs:
// A (slot 0) at 2, B (slot 1) at 3, C (slot 33) at 4-5, D (slot 1023) at 6.
std::vector<FixtureChunk> four_chunks() {
  Bytes big = zlib(document(5000, 3), 0);  // stored: two sectors
  EXPECT_GT(big.size() + 5, kSector);
  return {
      {0, 2, 1, zlib(document(40, 1), 6), 1300000000},
      {1, 3, 1, zlib(document(60, 2), 6), 1300000001},
      {33, 4, 2, big, 1300000002},
      {1023, 6, 1, zlib(document(80, 4), 6), 1300000003},
  };
}

Bytes slot_payload(const RegionSlot &s) {
  return Bytes(s.payload, s.payload + s.payload_size);
}

int count_state(const RegionFile &region, SlotState state) {
  int n = 0;
  for (int i = 0; i < kRegionSlots; i++) n += region.slot(i).state == state;
  return n;
}

TEST(RegionName, GameSpellingsOnly) {
  struct Good {
    const char *name;
    const char *extension;
    int32_t rx, rz;
  };
  const Good good[] = {
      {"r.0.0.mca", "mca", 0, 0},
      {"r.-1.-1.mcr", "mcr", -1, -1},
      {"r.12.-345.mca", "mca", 12, -345},
      {"r.2147483647.-2147483648.mca", "mca", 2147483647, -2147483648},
  };
  for (const Good &c : good) {
    int32_t rx = 99, rz = 99;
    EXPECT_TRUE(parse_region_name(c.name, c.extension, &rx, &rz)) << c.name;
    EXPECT_EQ(rx, c.rx) << c.name;
    EXPECT_EQ(rz, c.rz) << c.name;
  }

  const char *const bad[] = {
      "r.0.0.mcr",
      "r.0.0.mca.tmp",
      "r.0.0.mc",
      "r.0.0.MCA",
      "r.0.0",
      "r.0.mca",
      "r..0.mca",
      "r.0..mca",
      "r.-.0.mca",
      "r.+1.0.mca",
      "r. 1.0.mca",
      "r.01.0.mca",
      "r.-0.0.mca",
      "r.0.00.mca",
      "r.1a.0.mca",
      "x.0.0.mca",
      " r.0.0.mca",
      "rr.0.0.mca",
      "",
      "r.2147483648.0.mca",
      "r.0.-2147483649.mca",
      "r.99999999999999999999.0.mca",
  };
  for (const char *name : bad) {
    int32_t rx = 99, rz = 99;
    EXPECT_FALSE(parse_region_name(name, "mca", &rx, &rz)) << name;
    EXPECT_EQ(rx, 99) << name;
    EXPECT_EQ(rz, 99) << name;
  }
  int32_t rx, rz;
  EXPECT_FALSE(parse_region_name("r.0.0.mca", "mcr", &rx, &rz));
  EXPECT_FALSE(parse_region_name(std::string("r.0.0.mca\0x", 11), "mca", &rx, &rz));
}

TEST(RegionLoad, RealFilesHoldReadableChunks) {
  struct Case {
    const char *path;
    int present;
  };
  const Case cases[] = {
      {"/mcregion-world/region/r.-1.-1.mcr", 9},
      {"/anvil-world/region/r.-1.0.mca", 183},
      {"/forge-1.7.10/region/r.0.0.mca", 406},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    RegionFile region;
    ASSERT_TRUE(region.load(std::string(TEST_DATA_DIR) + c.path).ok());
    EXPECT_EQ(count_state(region, SlotState::kPresent), c.present);
    EXPECT_EQ(count_state(region, SlotState::kBad), 0);
    for (int i = 0; i < kRegionSlots; i++) {
      const RegionSlot &s = region.slot(i);
      if (s.state != SlotState::kPresent) continue;
      EXPECT_EQ(s.compression, 2);
      EXPECT_NE(s.timestamp, 0u);
      const Bytes doc = inflate_with_zlib(s.payload, s.payload_size).value_or(Bytes{});
      ASSERT_FALSE(doc.empty()) << "slot " << i;
      EXPECT_EQ(doc[0], 0x0a) << "slot " << i;
    }
  }
}

TEST(RegionLoad, FailureLeavesAnEmptyFile) {
  RegionFile region;
  region.load_bytes(make_region(four_chunks()));
  ASSERT_EQ(count_state(region, SlotState::kPresent), 4);

  EXPECT_EQ(region.load(TEST_DATA_DIR "/no-such-region.mca").error_number(), ENOENT);
  EXPECT_TRUE(region.bytes().empty());
  EXPECT_EQ(count_state(region, SlotState::kAbsent), kRegionSlots);

  EXPECT_EQ(region.load(TEST_DATA_DIR).error_number(), EISDIR);
  EXPECT_EQ(count_state(region, SlotState::kAbsent), kRegionSlots);
}

// Each case damages the four-chunk region; expect gives the state of A, B, C
// and D ('P' present, 'B' bad, 'A' absent, 'U' unsupported), problem a part
// of the bad ones'.
TEST(RegionLoad, HostileHeaders) {
  const std::vector<FixtureChunk> chunks = four_chunks();
  auto set_location = [](int index, uint32_t value) {
    return [=](Bytes &b) { put_u32(b, location_offset(index), value); };
  };
  auto set_length = [](uint32_t sector, uint32_t value) {
    return [=](Bytes &b) { put_u32(b, sector * kSector, value); };
  };
  auto set_compression = [](uint32_t sector, unsigned char value) {
    return [=](Bytes &b) { b[sector * kSector + 4] = value; };
  };
  struct Case {
    const char *name;
    std::function<void(Bytes &)> damage;
    const char *expect;
    const char *problem;
  };
  const Case cases[] = {
      {"untouched", [](Bytes &) {}, "PPPP", ""},
      {"location 0", set_location(0, 0), "APPP", ""},
      {"sector 1", set_location(0, 1 << 8 | 1), "BPPP", "inside the header"},
      {"sector 0", set_location(0, 0 << 8 | 1), "BPPP", "inside the header"},
      {"header claimed into a chunk", set_location(1, 1 << 8 | 2), "BBPP", ""},
      {"count 0", set_location(1, 3 << 8 | 0), "PBPP", "sector count of 0"},
      {"sector past the end", set_location(1023, 7 << 8 | 1), "PPPB", "past the end"},
      {"count past the end", set_location(1023, 6 << 8 | 2), "PPPB", "past the end"},
      {"largest location", set_location(1023, 0xffffffff), "PPPB", "past the end"},
      {"two locations alike", set_location(1, 2 << 8 | 1), "BBPP", "shared"},
      {"one claim over the next two", set_location(0, 2 << 8 | 4), "BBBP", "shared"},
      {"claim into the next chunk's", set_location(1, 3 << 8 | 2), "PBBP", "shared"},
      {"claim from the previous chunk's", set_location(33, 3 << 8 | 2), "PBBP", "shared"},
      {"length 0", set_length(3, 0), "PBPP", "length of 0"},
      {"length one past the sector", set_length(2, 4093), "BPPP", "larger than its sectors"},
      {"length one past two sectors", set_length(4, 8189), "PPBP", "larger than its sectors"},
      {"largest length", set_length(6, 0xffffffff), "PPPB", "larger than its sectors"},
      {"compression 0", set_compression(3, 0), "PUPP", ""},
      {"compression 5", set_compression(3, 5), "PUPP", ""},
      {"compression 127 (custom)", set_compression(3, 127), "PUPP", ""},
      {"compression 128", set_compression(3, 128), "PUPP", ""},
      {"compression 255", set_compression(3, 255), "PUPP", ""},
      {"unsupported and too long",
       [&](Bytes &b) {
         set_compression(3, 127)(b);
         set_length(3, 4093)(b);
       },
       "PBPP", "larger than its sectors"},
      {"compression 1 (gzip)", set_compression(3, 1), "PPPP", ""},
      {"compression 3 (none)", set_compression(3, 3), "PPPP", ""},
      {"compression 4 (LZ4)", set_compression(3, 4), "PPPP", ""},
      {"compression 130 (external zlib)", set_compression(3, 130), "PPPP", ""},
      {"compression 132 (external LZ4)", set_compression(3, 132), "PPPP", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = make_region(chunks);
    c.damage(bytes);
    RegionFile region;
    region.load_bytes(bytes);
    for (size_t k = 0; k < chunks.size(); k++) {
      const FixtureChunk &f = chunks[k];
      const RegionSlot &s = region.slot(f.index);
      EXPECT_EQ(s.timestamp, f.timestamp);
      switch (c.expect[k]) {
        case 'P':
          ASSERT_EQ(s.state, SlotState::kPresent) << "slot " << f.index << ": " << s.problem;
          EXPECT_EQ(slot_payload(s), f.payload);
          EXPECT_EQ(s.compression, bytes[f.sector * kSector + 4]);
          break;
        case 'B':
          ASSERT_EQ(s.state, SlotState::kBad) << "slot " << f.index;
          EXPECT_NE(std::strstr(s.problem, c.problem), nullptr) << s.problem;
          break;
        case 'U':
          ASSERT_EQ(s.state, SlotState::kUnsupported) << "slot " << f.index;
          EXPECT_EQ(s.compression, bytes[f.sector * kSector + 4]);
          EXPECT_EQ(s.payload, nullptr);
          break;
        default:
          EXPECT_EQ(s.state, SlotState::kAbsent) << "slot " << f.index;
      }
    }
    EXPECT_EQ(count_state(region, SlotState::kAbsent), kRegionSlots - 4 + (c.expect[0] == 'A'));
  }
}

// Cut at every sector boundary, in the middle of every sector and just
// around the end of each chunk: a chunk whose bytes are all still there stays
// present, any other whose location is still there is bad.
TEST(RegionLoad, TruncatedFiles) {
  const std::vector<FixtureChunk> chunks = four_chunks();
  const Bytes whole = make_region(chunks);
  std::vector<size_t> sizes;
  for (size_t k = 0; k <= whole.size() / kSector; k++) {
    sizes.push_back(k * kSector);
    sizes.push_back(k * kSector + kSector / 2);
  }
  for (const FixtureChunk &f : chunks) {
    sizes.push_back(f.data_end() - 1);
    sizes.push_back(f.data_end());
  }
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    RegionFile region;
    region.load_bytes(Bytes(whole.begin(), whole.begin() + std::min(size, whole.size())));
    for (const FixtureChunk &f : chunks) {
      const RegionSlot &s = region.slot(f.index);
      if (size >= f.data_end()) {
        ASSERT_EQ(s.state, SlotState::kPresent) << "slot " << f.index << ": " << s.problem;
        EXPECT_EQ(slot_payload(s), f.payload);
      } else if (size >= location_offset(f.index) + 4) {
        EXPECT_EQ(s.state, SlotState::kBad) << "slot " << f.index;
      } else {
        EXPECT_EQ(s.state, SlotState::kAbsent) << "slot " << f.index;
      }
    }
  }
}

// Overlaps among many slots are found without comparing every pair: the
// whole header pointing at one sector marks every slot bad.
TEST(RegionLoad, EverySlotOnOneSector) {
  Bytes bytes = make_region({{0, 2, 1, zlib(document(10, 0), 6), 1}});
  for (int i = 0; i < kRegionSlots; i++) put_u32(bytes, location_offset(i), 2 << 8 | 1);
  RegionFile region;
  region.load_bytes(bytes);
  EXPECT_EQ(count_state(region, SlotState::kBad), kRegionSlots);
}

// Asserts that every slot in untouched kept its header entries and the bytes
// of the sectors it claims inside the old file.
void expect_untouched(const RegionFile &old, const Bytes &image,
                      const std::vector<int> &untouched) {
  const Bytes &before = old.bytes();
  for (int i : untouched) {
    SCOPED_TRACE(i);
    EXPECT_EQ(get_u32(image, location_offset(i)), get_u32(before, location_offset(i)));
    EXPECT_EQ(get_u32(image, timestamp_offset(i)), get_u32(before, timestamp_offset(i)));
    const RegionSlot &s = old.slot(i);
    size_t from = std::min(before.size(), size_t{s.sector} * kSector);
    size_t to = std::min(before.size(), size_t{s.sector + s.sector_count} * kSector);
    EXPECT_TRUE(std::equal(before.begin() + from, before.begin() + to, image.begin() + from));
  }
}

bool all_zero(const Bytes &b, size_t from, size_t to) {
  return std::all_of(b.begin() + from, b.begin() + to, [](unsigned char c) { return c == 0; });
}

TEST(RegionImage, UpdatesKeepEverythingElse) {
  // The four chunks, and slots that must stay around them: E's compression is
  // unknown (sector 7), G and H share sector 8, F claims sectors 12-13 past
  // the end.
  std::vector<FixtureChunk> chunks = four_chunks();
  chunks.push_back({500, 7, 1, zlib(document(20, 5), 6), 1300000005, 9});
  chunks.push_back({700, 8, 1, zlib(document(30, 6), 6), 1300000007});
  Bytes bytes = make_region(chunks);
  put_u32(bytes, location_offset(701), 8 << 8 | 1);
  put_u32(bytes, timestamp_offset(701), 1300000008);
  put_u32(bytes, location_offset(600), 12 << 8 | 2);
  put_u32(bytes, timestamp_offset(600), 1300000006);
  RegionFile old;
  old.load_bytes(bytes);
  ASSERT_EQ(count_state(old, SlotState::kPresent), 4);
  ASSERT_EQ(count_state(old, SlotState::kBad), 3);
  ASSERT_EQ(old.slot(500).state, SlotState::kUnsupported);

  const Bytes small = zlib(document(10, 9), 6);                 // C shrinks
  const Bytes larger = zlib(document(6000, 8), 0);              // B grows to 2 sectors
  const Bytes added = zlib(document(50, 7), 6);                 // into absent slot 2
  const Bytes largest(kMaxChunkSectors * kSector - 5, 0x55);    // D: 255 sectors
  const Bytes too_large(kMaxChunkSectors * kSector - 4, 0x66);  // A: 256 sectors
  auto update = [](int index, const Bytes &p, uint32_t time) {
    return ChunkUpdate{index, p.data(), p.size(), 2, time};
  };
  std::vector<int> refused;
  Bytes image =
      build_region_image(old,
                         {update(1023, largest, 2000000003), update(33, small, 2000000002),
                          update(2, added, 2000000010), update(1, larger, 2000000001),
                          update(0, too_large, 2000000000), update(500, small, 2000000005),
                          update(2, small, 2000000011), update(1024, small, 1)},
                         &refused);
  EXPECT_EQ(refused, (std::vector<int>{0, 2, 500, 1024}));
  EXPECT_EQ(image.size() % kSector, 0u);

  expect_untouched(old, image, {0, 500, 600, 700, 701, 5, 1022});

  RegionFile now;
  now.load_bytes(image);
  struct Expected {
    int index;
    const Bytes &payload;
    uint32_t timestamp;
  };
  const Expected expected[] = {
      {0, chunks[0].payload, 1300000000},
      {1, larger, 2000000001},
      {2, added, 2000000010},
      {33, small, 2000000002},
      {1023, largest, 2000000003},
  };
  for (const Expected &e : expected) {
    SCOPED_TRACE(e.index);
    const RegionSlot &s = now.slot(e.index);
    ASSERT_EQ(s.state, SlotState::kPresent) << s.problem;
    EXPECT_EQ(slot_payload(s), e.payload);
    EXPECT_EQ(s.timestamp, e.timestamp);
  }
  EXPECT_EQ(count_state(now, SlotState::kPresent), 5);
  for (int i : {600, 700, 701}) EXPECT_EQ(now.slot(i).state, SlotState::kBad) << i;
  EXPECT_EQ(now.slot(500).state, SlotState::kUnsupported);

  // C stayed at sector 4 in one sector; the rest of its old two is zero.
  EXPECT_EQ(now.slot(33).sector, 4u);
  EXPECT_EQ(now.slot(33).sector_count, 1u);
  EXPECT_TRUE(all_zero(image, 4 * kSector + 5 + small.size(), 6 * kSector));
  // B and D moved past F's claim, in slot order; the new chunk between them.
  EXPECT_EQ(now.slot(1).sector, 14u);
  EXPECT_EQ(now.slot(2).sector, 16u);
  EXPECT_EQ(now.slot(1023).sector, 17u);
  EXPECT_EQ(now.slot(1023).sector_count, kMaxChunkSectors);
  EXPECT_EQ(image.size(), (17 + kMaxChunkSectors) * kSector);
  // The sectors B and D left are zero, and nothing was put in F's.
  EXPECT_TRUE(all_zero(image, 3 * kSector, 4 * kSector));
  EXPECT_TRUE(all_zero(image, 6 * kSector, 7 * kSector));
  EXPECT_TRUE(all_zero(image, 9 * kSector, 14 * kSector));
}

TEST(RegionImage, EdgesOfTheFile) {
  const Bytes payload = zlib(document(100, 1), 6);
  const Bytes two_sectors(kSector, 0x42);
  auto update = [](int index, const Bytes &p) {
    return ChunkUpdate{index, p.data(), p.size(), 2, 1234};
  };

  // A file shorter than its header gets a whole header, then the chunk.
  RegionFile empty;
  empty.load_bytes({});
  Bytes image = build_region_image(empty, {update(7, payload)}, nullptr);
  EXPECT_EQ(image.size(), 3 * kSector);
  RegionFile reread;
  reread.load_bytes(image);
  EXPECT_EQ(count_state(reread, SlotState::kPresent), 1);
  EXPECT_EQ(slot_payload(reread.slot(7)), payload);

  // A short last sector is padded; what is in it is kept.
  std::vector<FixtureChunk> chunks = four_chunks();
  Bytes bytes = make_region(chunks);
  bytes.resize(chunks[3].data_end());
  RegionFile old;
  old.load_bytes(bytes);
  ASSERT_EQ(count_state(old, SlotState::kPresent), 4);
  image = build_region_image(old, {update(0, two_sectors)}, nullptr);
  EXPECT_EQ(image.size(), 9 * kSector);
  EXPECT_TRUE(std::equal(bytes.begin() + 3 * kSector, bytes.end(), image.begin() + 3 * kSector));
  reread.load_bytes(image);
  EXPECT_EQ(reread.slot(0).sector, 7u);
  EXPECT_EQ(count_state(reread, SlotState::kPresent), 4);

  // A bad location far past the end does not make a giant image: a chunk
  // that would have to go after it is refused, one that fits stays in place.
  Bytes hostile = make_region(chunks);
  put_u32(hostile, location_offset(9), 0xffff00u << 8 | 1);
  old.load_bytes(hostile);
  std::vector<int> refused;
  image = build_region_image(old, {update(0, two_sectors), update(1, payload)}, &refused);
  EXPECT_EQ(refused, std::vector<int>{0});
  EXPECT_EQ(image.size(), hostile.size());
  reread.load_bytes(image);
  EXPECT_EQ(slot_payload(reread.slot(0)), chunks[0].payload);
  EXPECT_EQ(slot_payload(reread.slot(1)), payload);
}

// Every chunk of a real file rewritten longer, every other one by a few
// bytes (it still fits and stays) and the rest by a sector's worth (it moves):
// every one reads back.
TEST(RegionImage, WholeRealFileRewritten) {
  RegionFile old;
  ASSERT_TRUE(old.load(TEST_DATA_DIR "/forge-1.7.10/region/r.0.0.mca").ok());
  std::vector<Bytes> payloads(kRegionSlots);
  std::vector<ChunkUpdate> updates;
  for (int i = 0; i < kRegionSlots; i++) {
    const RegionSlot &s = old.slot(i);
    if (s.state != SlotState::kPresent) continue;
    payloads[i] = slot_payload(s);
    payloads[i].resize(s.payload_size + (i % 2 == 0 ? 4 : kSector), static_cast<unsigned char>(i));
    updates.push_back({i, payloads[i].data(), payloads[i].size(), 2, 1700000000});
  }
  std::vector<int> refused;
  Bytes image = build_region_image(old, updates, &refused);
  EXPECT_TRUE(refused.empty());

  RegionFile now;
  now.load_bytes(image);
  EXPECT_EQ(count_state(now, SlotState::kBad), 0);
  int stayed = 0, moved = 0;
  for (int i = 0; i < kRegionSlots; i++) {
    const RegionSlot &s = now.slot(i);
    ASSERT_EQ(s.state, old.slot(i).state) << i;
    if (s.state != SlotState::kPresent) continue;
    EXPECT_EQ(slot_payload(s), payloads[i]) << i;
    EXPECT_EQ(s.timestamp, 1700000000u);
    (s.sector == old.slot(i).sector ? stayed : moved)++;
  }
  EXPECT_GT(stayed, 0);
  EXPECT_GT(moved, 0);
}

}  // namespace
