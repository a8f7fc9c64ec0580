/*
 * Turns the bytes of a document into a tree of Tag values and looks up values in it. root() checks
 * the outer tag, then payload() recurses through lists and compounds. Reads go through
 * unsigned_be() and take(), which check the bounds and advance the shared pos_, so fields must be
 * read in document order. The reader only refers to the document, which must outlive it.
 */
#include "nbt_reader.h"

#include <stdexcept>

// With duplicate names the first child wins. The pointer leads into children and dies when that
// vector changes.
const Tag *Tag::find(const std::string &name) const {
  for (const auto &[n, t] : children)
    if (n == name) return &t;
  return nullptr;
}

const Tag &Tag::at(const std::string &name) const {
  const Tag *t = find(name);
  if (t == nullptr) throw std::runtime_error("no tag " + name);
  return *t;
}

std::vector<int64_t> Tag::numbers() const {
  const size_t width = type == 7 ? 1 : type == 11 ? 4 : 8;
  // Moving the value to the top of 64 bits and back extends its sign: the int 0xFFFFFFFE, shifted
  // by 32, becomes -2.
  const int shift = 64 - 8 * static_cast<int>(width);
  std::vector<int64_t> out;
  for (size_t i = 0; i + width <= bytes.size(); i += width) {
    uint64_t v = 0;
    for (size_t k = 0; k < width; ++k) v = v << 8 | bytes[i + k];
    out.push_back(static_cast<int64_t>(v << shift) >> shift);
  }
  return out;
}

Tag NbtReader::root() {
  if (unsigned_be(1) != 10) throw std::runtime_error("root is not a compound");
  // Skips the root's name, which still has to be consumed to reach the payload.
  take(unsigned_be(2));
  return payload(10);
}

uint64_t NbtReader::unsigned_be(size_t n) {
  if (pos_ + n > doc_.size()) throw std::runtime_error("document cut short");
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | doc_[pos_++];
  return v;
}

size_t NbtReader::length(size_t element_size) {
  const auto n = static_cast<int32_t>(unsigned_be(4));
  if (n < 0) throw std::runtime_error("negative length");
  return static_cast<size_t>(n) * element_size;
}

Bytes NbtReader::take(size_t n) {
  if (pos_ + n > doc_.size()) throw std::runtime_error("document cut short");
  Bytes out(doc_.begin() + static_cast<ptrdiff_t>(pos_),
            doc_.begin() + static_cast<ptrdiff_t>(pos_ + n));
  pos_ += n;
  return out;
}

Tag NbtReader::payload(uint8_t type) {
  // Payload widths of the types 1 to 6 (byte, short, int, long, float, double).
  static constexpr size_t kWidths[] = {0, 1, 2, 4, 8, 4, 8};
  Tag t;
  t.type = type;
  if (type >= 1 && type <= 6) {
    const size_t shift = 64 - 8 * kWidths[type];
    // Floats and doubles go through here too, so number holds their bit pattern, not their value.
    t.number = static_cast<int64_t>(unsigned_be(kWidths[type]) << shift) >> shift;
  } else if (type == 7 || type == 11 || type == 12) {
    t.bytes = take(length(type == 7 ? 1 : type == 11 ? 4 : 8));
  } else if (type == 8) {
    t.bytes = take(unsigned_be(2));
  } else if (type == 9) {
    const auto element = static_cast<uint8_t>(unsigned_be(1));
    // A width of 1 makes length() return the plain element count. An empty list may have element
    // type 0, since payload() is then not called.
    const size_t n = length(1);
    for (size_t i = 0; i < n; ++i) t.items.push_back(payload(element));
  } else if (type == 10) {
    // A zero type byte ends the compound and has no name after it.
    for (uint8_t child; (child = static_cast<uint8_t>(unsigned_be(1))) != 0;) {
      const Bytes name = take(unsigned_be(2));
      t.children.emplace_back(std::string(name.begin(), name.end()), payload(child));
    }
  } else {
    throw std::runtime_error("unknown tag type " + std::to_string(type));
  }
  return t;
}
