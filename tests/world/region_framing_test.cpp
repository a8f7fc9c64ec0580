// A region chunk's stored bytes turned into a document for the NBT reader:
// every compression type, external files, and LZ4 block streams made here
// with liblz4 and xxhash, sound and damaged.
#include "world/region_framing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lz4_stream.h"
#include "test_util.h"
#include "world/region_file.h"

namespace {

// A root compound holding one byte array of n bytes of a short repeating
// pattern, which LZ4 compresses well.
Bytes document(size_t n) {
  // A root compound with an empty name, then a byte array tag named b. The four length bytes
  // follow, then n filler bytes and the 0 that closes the compound, so a document is n + 12 bytes
  // long: document(5000) gives 5012.
  Bytes doc = {0x0a, 0, 0, 7, 0, 1, 'b'};
  // NBT lengths are big-endian, so the highest byte goes first.
  for (int shift = 24; shift >= 0; shift -= 8)
    doc.push_back(static_cast<unsigned char>(n >> shift));
  for (size_t i = 0; i < n; i++) doc.push_back(static_cast<unsigned char>(i % 13 * 7));
  doc.push_back(0);
  return doc;
}

const Bytes kEndBlock = lz4_end_block();

// Offsets inside the first block's header.
constexpr size_t kToken = 8, kStoredSize = 9, kOriginalSize = 13, kChecksum = 17, kData = 21;

// The size fields of a block header are little-endian, unlike the lengths in the NBT document. The
// four bytes are overwritten in place, so b must already reach at + 4.
void set_le32(Bytes *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each damaged stream starts from one that decodes and gets a single change, so a refusal can be
// put down to that change.
TEST(Lz4BlockStream, SoundAndDamagedStreams) {
  // These 5012 bytes fit one block of 64 KiB but need five of 1024. The sizes patched in below are
  // chosen around that length: 4999 is too small for the document and 5013 is one byte too many.
  const Bytes doc = document(5000);
  const Bytes one_block = lz4_stream(doc, 64 * 1024, Lz4Method::kCompressed);
  ASSERT_LT(one_block.size(), doc.size() / 4);  // the block really is compressed
  struct Case {
    const char *what;
    std::function<Bytes()> stream;
    bool decodes;  // to doc, or nothing for the end block alone
  };
  // The stream is taken by value, so the change works on a copy and one_block stays whole for the
  // cases that follow.
  auto changed = [](Bytes b, std::function<void(Bytes *)> change) {
    change(&b);
    return b;
  };
  const Case cases[] = {
      {"one stored block", [&] { return lz4_stream(doc, 64 * 1024, Lz4Method::kStored); }, true},
      {"one compressed block", [&] { return one_block; }, true},
      {"several compressed blocks", [&] { return lz4_stream(doc, 1024, Lz4Method::kCompressed); },
       true},
      {"stored and compressed blocks",
       [&] {
         // The document is split at byte 3000, leaving 2012 bytes for the compressed block, so the
         // decoder has to append the second block's output to the first. The end block is added by
         // hand, once, after both.
         Bytes s = lz4_block(doc.data(), 3000, Lz4Method::kStored);
         const Bytes rest = lz4_block(doc.data() + 3000, doc.size() - 3000, Lz4Method::kCompressed);
         s.insert(s.end(), rest.begin(), rest.end());
         s.insert(s.end(), kEndBlock.begin(), kEndBlock.end());
         return s;
       },
       true},
      {"bytes after the end block",
       [&] { return changed(one_block, [](Bytes *b) { b->insert(b->end(), 50, 0xEE); }); }, true},
      {"bad checksum", [&] { return changed(one_block, [](Bytes *b) { (*b)[kChecksum] ^= 1; }); },
       false},
      {"bad magic", [&] { return changed(one_block, [](Bytes *b) { (*b)[3] = 'b'; }); }, false},
      {"unknown method", [&] { return changed(one_block, [](Bytes *b) { (*b)[kToken] = 0x36; }); },
       false},
      {"block above its level's cap",
       [&] { return changed(one_block, [](Bytes *b) { (*b)[kToken] = 0x22; }); }, false},
      {"stored block whose sizes differ",
       [&] {
         // Only the stored size becomes 4999, while the original size stays 5012. A stored block
         // is a plain copy, so its two sizes must agree.
         return changed(lz4_stream(doc, 64 * 1024, Lz4Method::kStored),
                        [&](Bytes *b) { set_le32(b, kStoredSize, 4999); });
       },
       false},
      {"compressed data longer than the block",
       [&] { return changed(one_block, [&](Bytes *b) { set_le32(b, kOriginalSize, 4999); }); },
       false},
      {"compressed data shorter than the block",
       [&] { return changed(one_block, [&](Bytes *b) { set_le32(b, kOriginalSize, 5013); }); },
       false},
      {"negative size",
       [&] { return changed(one_block, [](Bytes *b) { set_le32(b, kStoredSize, 0xFFFFFFF0); }); },
       false},
      {"only one size 0",
       [&] { return changed(one_block, [](Bytes *b) { set_le32(b, kStoredSize, 0); }); }, false},
      {"end block with a checksum",
       [&] { return changed(one_block, [](Bytes *b) { b->back() = 1; }); }, false},
      {"no end block",
       [&] {
         // The data block is left complete, so all of the document could be decoded. The stream
         // must still be refused, because without the end block a cut file could pass for a whole
         // one.
         return changed(one_block, [](Bytes *b) { b->resize(b->size() - kEndBlock.size()); });
       },
       false},
      {"cut inside the end block",
       [&] { return changed(one_block, [](Bytes *b) { b->pop_back(); }); }, false},
      {"cut inside a block's data",
       [&] { return changed(one_block, [](Bytes *b) { b->resize(kData + 10); }); }, false},
      {"cut inside a header", [&] { return Bytes(one_block.begin(), one_block.begin() + 12); },
       false},
      {"nothing", [] { return Bytes{}; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = c.stream();
    // A fresh buffer for each case. What a failed decode leaves in it is not checked, so callers
    // should not count on it being empty.
    Bytes out;
    EXPECT_EQ(decode_lz4_block_stream(stream.data(), stream.size(), &out), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(out, doc);
    }
  }
  // The end block alone is a sound stream of zero bytes, whereas the case with no bytes at all is
  // refused.
  Bytes out;
  EXPECT_TRUE(decode_lz4_block_stream(kEndBlock.data(), kEndBlock.size(), &out));
  EXPECT_TRUE(out.empty());
}

// The document back through nbt_parse_framed, encoded plain.
Bytes parsed(const FramedChunk &framed) {
  nbt_file *nf;
  if (nbt_init(&nf) != NBT_OK) abort();
  // This stays empty when parsing or writing fails. A document has at least 12 bytes, so the
  // caller's comparison then fails as it should.
  Bytes plain;
  if (nbt_parse_framed(nf, framed.data, framed.size, framed.framing) == NBT_OK) {
    unsigned char *data;
    size_t size;
    // On success the buffer belongs to the caller, so it is copied and then freed here.
    if (nbt_write_data(nf, NBT_FRAMING_PLAIN, &data, &size) >= 0) {
      plain.assign(data, data + size);
      free(data);
    }
  }
  nbt_free(nf);
  return plain;
}

TEST(FrameChunk, EveryCompressionTypeInTheRegionAndOutside) {
  const Bytes doc = document(3000);
  ScratchDir dir;
  const std::string mcc = dir.file("c.0.0.mcc");
  struct Case {
    uint8_t compression;
    Bytes stored;  // in the region, or in the external file
    StatusCode result;
  };
  // The two malformed rows hold no LZ4 stream, one in the region and one outside. Types 127 and 0
  // are refused although their bytes are good zlib: the type decides, not the content.
  const Case cases[] = {
      {1, gzip(doc), StatusCode::kOk},
      {2, zlib(doc), StatusCode::kOk},
      {3, doc, StatusCode::kOk},
      {4, lz4_stream(doc, 1024, Lz4Method::kCompressed), StatusCode::kOk},
      {129, gzip(doc), StatusCode::kOk},
      {130, zlib(doc), StatusCode::kOk},
      {131, doc, StatusCode::kOk},
      {132, lz4_stream(doc, 64 * 1024, Lz4Method::kCompressed), StatusCode::kOk},
      {4, zlib(doc), StatusCode::kMalformed},
      {132, doc, StatusCode::kMalformed},
      {127, zlib(doc), StatusCode::kUnsupported},
      {0, zlib(doc), StatusCode::kUnsupported},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.compression));
    // The flag is the 128 bit, so 130 is zlib (2) kept in the external file.
    const bool external = c.compression & kExternalFlag;
    if (external) write_file(mcc, c.stored);
    // An external chunk's stub holds nothing that is read.
    const Bytes stub = {0xAB};
    const Bytes &payload = external ? stub : c.stored;
    FramedChunk framed;
    const Status framing = frame_chunk(c.compression, payload.data(), payload.size(), mcc, &framed);
    EXPECT_EQ(framing.code(), c.result);
    // Malformed and unsupported chunks are told apart by the code alone; the error number is for
    // failed system calls and stays 0 here.
    EXPECT_EQ(framing.error_number(), 0);
    if (c.result == StatusCode::kOk) {
      EXPECT_EQ(parsed(framed), doc);
    }
  }

  // An external file that cannot be read: the status names it and says why,
  // as the messages print it.
  std::remove(mcc.c_str());
  FramedChunk framed;
  // With an external type the region's payload may be null and empty, since the bytes come from
  // the file.
  const Status missing = frame_chunk(130, nullptr, 0, mcc, &framed);
  EXPECT_EQ(missing.error_number(), ENOENT);
  EXPECT_EQ(missing.what(), mcc);
  // The path must be free for mkfifo, hence the removal above. No process writes to this FIFO, so
  // a plain blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(mcc.c_str(), 0600), 0);
  const Status fifo = frame_chunk(130, nullptr, 0, mcc, &framed);
  EXPECT_EQ(fifo.code(), StatusCode::kNotRegular);
  EXPECT_EQ(fifo.reason(), "not a regular file");
}

// A reading thread frames chunk after chunk into one object: each chunk reads
// as its own document, whatever the chunks before it left there.
TEST(FrameChunk, OneObjectFramesChunkAfterChunk) {
  ScratchDir dir;
  const std::string mcc = dir.file("c.0.0.mcc");
  FramedChunk framed;
  // The sizes fall and rise in turn, so a short document follows a long one and leftover bytes
  // would show. 70000 and 200000 also exceed 64 KiB and take two and four LZ4 blocks.
  for (size_t n : {70000, 3000, 200000, 10}) {
    const Bytes doc = document(n);
    const Bytes lz4 = lz4_stream(doc, 64 * 1024, Lz4Method::kCompressed);
    for (uint8_t compression : {4, 132, 130, 2}) {
      SCOPED_TRACE(std::to_string(n) + " bytes, type " + std::to_string(compression));
      // The remainder drops the external flag: 132 becomes 4, while 130 and 2 both give 2 and take
      // the zlib bytes.
      const Bytes stored = compression % 128 == 4 ? lz4 : zlib(doc);
      if (compression & kExternalFlag) write_file(mcc, stored);
      ASSERT_TRUE(frame_chunk(compression, stored.data(), stored.size(), mcc, &framed).ok());
      EXPECT_EQ(parsed(framed), doc);
    }
  }
}

TEST(ExternalChunkPath, BesideTheRegionFileByAbsoluteCoordinates) {
  struct Case {
    const char *region;
    int index;
    const char *path;  // null: no region file name
  };
  // Each coordinate is the region's times 32 plus the slot's place in it, x from index % 32 and z
  // from index / 32. For r.-1.2 and slot 1023 that is -32 + 31 = -1 and 64 + 31 = 95.
  const Case cases[] = {
      {"/w/region/r.0.0.mca", 0, "/w/region/c.0.0.mcc"},
      {"/w/region/r.0.0.mca", 33, "/w/region/c.1.1.mcc"},
      {"r.-1.2.mca", 1023, "c.-1.95.mcc"},
      {"/w/DIM-1/region/r.-3.-1.mca", 32, "/w/DIM-1/region/c.-96.-31.mcc"},
      {"/w/region/r.0.0.mcr", 5, "/w/region/c.5.0.mcc"},
      {"/w/region/x.0.0.mca", 0, nullptr},
      {"/w/region/r.0.0", 0, nullptr},
      {"/w/r.1.1.mca/", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.region);
    // A marker that shows the path is left untouched when the name is refused.
    std::string path = "unset";
    EXPECT_EQ(external_chunk_path(c.region, c.index, &path), c.path != nullptr);
    EXPECT_EQ(path, c.path != nullptr ? c.path : "unset");
  }
}

TEST(ExternalChunkStub, OneSectorInTheRegionAndTheSizeThatNeedsIt) {
  // The 5 bytes are the chunk's length field and compression byte. With 255 sectors of 4096 bytes
  // the largest payload is 1044475 bytes; one more would need a 256th sector, which the one-byte
  // sector count cannot hold.
  EXPECT_TRUE(fits_in_region(kMaxChunkSectors * kSectorBytes - 5));
  EXPECT_FALSE(fits_in_region(kMaxChunkSectors * kSectorBytes - 4));

  // Never loaded, so the image is built from nothing and gets a whole header first.
  RegionFile empty;
  const Bytes image =
      build_region_image(empty, {ChunkUpdate{7, nullptr, 0, 2 | kExternalFlag, 99}}, nullptr);
  RegionFile region;
  region.load_bytes(image);
  const RegionSlot &s = region.slot(7);
  ASSERT_EQ(s.state, SlotState::kPresent);
  EXPECT_EQ(s.compression, 0x82);
  EXPECT_EQ(s.sector_count, 1u);
  EXPECT_EQ(s.payload_size, 0u);
  // Two header sectors and the stub's own.
  EXPECT_EQ(image.size(), 3 * kSectorBytes);
  // The stub begins at sector 2. Its length counts the compression byte, so an empty payload gives
  // 1, not 0, which would make the slot bad.
  EXPECT_EQ(get_u32(image, 2 * kSectorBytes), 1u);
}

}  // namespace
