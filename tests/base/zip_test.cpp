/*
 * Builds small archives in memory and reads them back through ZipArchive: open takes the bytes and
 * checks the directory, find looks up an entry and read unpacks it up to a size limit. The second
 * test damages one field of a good archive at a time and tells apart faults that open must catch
 * from those that show only when the entry is read. After a failure neither entries nor content
 * may be left behind.
 */
#include "base/zip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_writer.h"

namespace {

// ZIP numbers are little-endian: the lowest byte goes first. The caller must leave room for four
// bytes at the position.
void put32(std::vector<unsigned char> *bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*bytes)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST(Zip, ReadsStoredAndDeflatedEntriesByName) {
  const std::string big(5000, 'x');
  ZipArchive zip;
  ASSERT_TRUE(zip.open(build_zip({{"data/a.json", "{}", false},
                                  {"data/b/", "", false},
                                  {"data/c.json", big, true}},
                                 "a comment"))
                  .ok());
  ASSERT_EQ(zip.entries().size(), 3u);
  std::string content;
  ASSERT_NE(zip.find("data/c.json"), nullptr);
  EXPECT_TRUE(zip.read(*zip.find("data/c.json"), 1 << 20, &content).ok());
  EXPECT_EQ(content, big);
  EXPECT_TRUE(zip.read(*zip.find("data/a.json"), 1 << 20, &content).ok());
  EXPECT_EQ(content, "{}");
  // Lookup takes the exact name. The folder entry is stored as "data/b/", so the name without its
  // slash finds nothing.
  EXPECT_EQ(zip.find("data/b"), nullptr);
  // The entry unpacks to 5000 bytes and the limit is one less. The content of the earlier read
  // must be cleared as well.
  const Status too_large = zip.read(*zip.find("data/c.json"), 4999, &content);
  EXPECT_EQ(too_large.code(), StatusCode::kTooLarge);
  EXPECT_TRUE(content.empty());
}

TEST(Zip, RefusesArchivesItCannotReadSafely) {
  const std::vector<unsigned char> good = build_zip({{"a", "hello", true}, {"b", "world", false}});
  // This archive has no comment, so the end record is its last part. Before it stand two directory
  // records of 46 fixed bytes and a one-letter name each, 94 bytes in all.
  const size_t end = good.size() - kZipEndRecordSize;
  const size_t directory = end - 2 * (46 + 1);
  // Where open is expected to fail, the read column is not looked at. Damage meant for read
  // strikes entry "a", the one the loop reads: 5 bytes of "hello", which makes a declared size of
  // 6 wrong.
  const struct {
    const char *what;
    std::function<void(std::vector<unsigned char> *)> damage;
    StatusCode open, read;  // kOk: that step succeeds
  } cases[] = {
      {"no end record", [](auto *b) { b->resize(10); }, StatusCode::kMalformed, StatusCode::kOk},
      {"zip64 marker", [&](auto *b) { put32(b, end + 16, 0xFFFFFFFF); }, StatusCode::kUnsupported,
       StatusCode::kOk},
      {"split archive", [&](auto *b) { (*b)[end + 4] = 1; }, StatusCode::kUnsupported,
       StatusCode::kOk},
      {"directory past its end", [&](auto *b) { put32(b, end + 16, static_cast<uint32_t>(end)); },
       StatusCode::kMalformed, StatusCode::kOk},
      {"entry offset in the directory",
       [&](auto *b) { put32(b, directory + 42, static_cast<uint32_t>(directory + 1)); },
       StatusCode::kMalformed, StatusCode::kOk},
      {"same name twice", [&](auto *b) { (*b)[directory + 46 + 1 + 46] = 'a'; },
       StatusCode::kMalformed, StatusCode::kOk},
      {"encrypted", [&](auto *b) { (*b)[directory + 8] = 1; }, StatusCode::kOk,
       StatusCode::kUnsupported},
      {"unknown method", [&](auto *b) { (*b)[directory + 10] = 12; }, StatusCode::kOk,
       StatusCode::kUnsupported},
      {"bad CRC", [&](auto *b) { (*b)[directory + 16] ^= 1; }, StatusCode::kOk,
       StatusCode::kMalformed},
      {"size larger than the stream inflates to", [&](auto *b) { put32(b, directory + 24, 6); },
       StatusCode::kOk, StatusCode::kMalformed},
      {"compressed size past the directory", [&](auto *b) { put32(b, directory + 20, 100000); },
       StatusCode::kOk, StatusCode::kMalformed},
      {"local header of another name", [](auto *b) { (*b)[30] = 'z'; }, StatusCode::kOk,
       StatusCode::kMalformed},
  };
  for (const auto &c : cases) {
    std::vector<unsigned char> bytes = good;
    c.damage(&bytes);
    ZipArchive zip;
    const Status opened = zip.open(bytes);
    EXPECT_EQ(opened.code(), c.open) << c.what;
    if (!opened.ok()) {
      EXPECT_TRUE(zip.entries().empty()) << c.what;
      continue;
    }
    std::string content;
    const Status read = zip.read(zip.entries()[0], 1 << 20, &content);
    EXPECT_EQ(read.code(), c.read) << c.what;
    // The message must name the entry, so that a user can tell which part of an archive is bad.
    EXPECT_NE(read.what().find("entry a"), std::string::npos) << c.what << ": " << read.what();
    EXPECT_TRUE(content.empty()) << c.what;
  }
}

}  // namespace
