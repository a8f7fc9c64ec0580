// nbt_reader.h -- the tests' own reader of NBT documents, written apart from
// the library under test so that a fault of the library cannot hide itself:
// a minimal walk of the uncompressed bytes into a plain tree.
#ifndef CHUNKEDIT_TESTS_NBT_READER_H_
#define CHUNKEDIT_TESTS_NBT_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

struct Tag {
  uint8_t type = 0;
  int64_t number = 0;                                 // byte, short, int, long
  Bytes bytes;                                        // an array's content, a string's bytes
  std::vector<std::pair<std::string, Tag>> children;  // compound
  std::vector<Tag> items;                             // list

  // The child named name of a compound, or null.
  const Tag *find(const std::string &name) const;
  // The same, throwing when there is none.
  const Tag &at(const std::string &name) const;
  // A string's text.
  std::string text() const { return {bytes.begin(), bytes.end()}; }
  // The numbers of a byte, int or long array.
  std::vector<int64_t> numbers() const;
};

// Reads one uncompressed document whose root is a compound; throws
// std::runtime_error on anything else or on a document cut short.
class NbtReader {
 public:
  explicit NbtReader(const Bytes &doc) : doc_(doc) {}
  Tag root();

 private:
  uint64_t unsigned_be(size_t n);
  size_t length(size_t element_size);
  Bytes take(size_t n);
  Tag payload(uint8_t type);

  const Bytes &doc_;
  size_t pos_ = 0;
};

#endif  // CHUNKEDIT_TESTS_NBT_READER_H_
