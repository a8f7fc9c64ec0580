// print.cpp -- the text dump.
#include <cinttypes>
#include <cstdio>

#include "base/fixed_format.h"
#include "nbt/nbt.h"

/* ---------------------------------------------------------------- text dump */

const char *nbt_type_to_string(nbt_type t) {
  // Indexed by the tag id itself, so the order must follow the ids from TAG_END up to
  // TAG_LONG_ARRAY.
  static constexpr const char *kNames[] = {
      "TAG_END",      "TAG_BYTE",      "TAG_SHORT",      "TAG_INT",    "TAG_LONG",
      "TAG_FLOAT",    "TAG_DOUBLE",    "TAG_BYTE_ARRAY", "TAG_STRING", "TAG_LIST",
      "TAG_COMPOUND", "TAG_INT_ARRAY", "TAG_LONG_ARRAY"};
  return t >= TAG_END && t <= TAG_LONG_ARRAY ? kNames[t] : "TAG_Unknown";
}

void nbt_print_indent(int lv) {
  for (int i = 0; i < lv; ++i) printf("   ");
}

void nbt_print_tag(nbt_tag *t, int indent) {
  if (t->type == TAG_END) return;
  // A raw tag's own type only says that its bytes were kept unread; the type it had in the
  // document is in its record, and the heading shows that one.
  const auto *raw = t->type == NBT_TAG_RAW ? static_cast<const nbt_raw *>(t->value) : nullptr;
  nbt_print_indent(indent);
  printf("%s(\"%s\"): ", nbt_type_to_string(raw != nullptr ? raw->type : t->type),
         t->name != nullptr ? t->name : "");
  // The value goes on with the tag's own type, not raw->type: it still points to an nbt_raw
  // record, which nbt_print_value has to recognise and unpack.
  nbt_print_value(t->type, t->value, indent);
}

void nbt_print_byte_array(unsigned char *ba, int len) {
  printf("(%d entries) [", len);
  // The bytes 1 and 171 print as "(2 entries) [01, AB ]", and an empty array as "(0 entries) []",
  // its content never touched.
  for (int i = 0; i < len; ++i) printf("%02X%s", ba[i], i + 1 == len ? " " : ", ");
  printf("]");
}

namespace {

// Prints "(len entries) [1, -2, 3 ]", the shape of a byte array's dump.
template <typename T>
void print_numbers(const T *numbers, int32_t len) {
  printf("(%d entries) [", len);
  // Widening each number to 64 bits lets one format serve both the int and the long arrays.
  for (int32_t i = 0; i < len; ++i)
    printf("%" PRId64 "%s", static_cast<int64_t>(numbers[i]), i + 1 == len ? " " : ", ");
  printf("]");
}

}  // namespace

// n is the level of the line the value starts on: children are indented by n + 1, and a closing
// brace by n.
void nbt_print_value(nbt_type t, void *v, int n) {
  if (t == NBT_TAG_RAW && v != nullptr) {
    // Printed as a whole reading prints it: the bytes were checked when read.
    const auto *raw = static_cast<const nbt_raw *>(v);
    // Zeroing starts pos and depth at 0. The content is a bare value without type byte or name, so
    // nbt_read takes it directly; bytes only borrows it.
    nbt_file bytes{};
    bytes.data = raw->content;
    bytes.size = raw->size;
    void *value = nullptr;
    if (nbt_read(&bytes, raw->type, &value) >= 0) nbt_print_value(raw->type, value, n);
    // The tree was built for this dump alone and is released here; the raw record stays with its
    // tag.
    nbt_free_type(raw->type, value);
    return;
  }
  const int8_t id = static_cast<int8_t>(static_cast<unsigned>(t) & 0xFF);
  // A tag built without a value has nothing to print.
  if (v == nullptr && id >= TAG_BYTE && id <= TAG_LONG_ARRAY) {
    printf("\n");
    return;
  }
  switch (id) {
    case TAG_BYTE: {
      int value = *static_cast<int8_t *>(v);
      printf("0x%02X (%d)", static_cast<unsigned>(value), value);
      break;
    }
    case TAG_SHORT:
      printf("%d", *static_cast<int16_t *>(v));
      break;
    case TAG_INT:
      printf("%" PRId32, *static_cast<int32_t *>(v));
      break;
    case TAG_LONG:
      printf("%" PRId64, *static_cast<int64_t *>(v));
      break;
    case TAG_FLOAT:
      fputs(fixed_text(*static_cast<float *>(v), 6).c_str(), stdout);
      break;
    case TAG_DOUBLE:
      fputs(fixed_text(*static_cast<double *>(v), 6).c_str(), stdout);
      break;
    case TAG_BYTE_ARRAY: {
      auto *array = static_cast<nbt_byte_array *>(v);
      nbt_print_byte_array(array->content, array->length);
      break;
    }
    case TAG_INT_ARRAY: {
      auto *array = static_cast<nbt_int_array *>(v);
      print_numbers(array->content, array->length);
      break;
    }
    case TAG_LONG_ARRAY: {
      auto *array = static_cast<nbt_long_array *>(v);
      print_numbers(array->content, array->length);
      break;
    }
    case TAG_STRING:
      printf("\"%s\"", static_cast<char *>(v));
      break;
    case TAG_LIST: {
      auto *list = static_cast<nbt_list *>(v);
      printf("(%d entries) { \n", list->length);
      for (int32_t i = 0; i < list->length; ++i) {
        nbt_print_indent(n + 1);
        // Elements have no names, and read_raw wraps only children of compounds, so list->type
        // fits each slot the reader fills.
        printf("%s: ", nbt_type_to_string(list->type));
        nbt_print_value(list->type, list->content[i], n + 1);
      }
      nbt_print_indent(n);
      printf("}\n");
      break;
    }
    case TAG_COMPOUND: {
      auto *compound = static_cast<nbt_compound *>(v);
      printf("(%d entries) { \n", compound->length);
      for (int32_t i = 0; i < compound->length; ++i) nbt_print_tag(compound->tags[i], n + 1);
      nbt_print_indent(n);
      printf("}\n");
      break;
    }
    // Leaves v alone, since the reader stores null for unknown types and for the elements of a
    // TAG_END list.
    default:
      printf("<not implemented: 0x%02X>", static_cast<unsigned>(static_cast<int>(id)));
      break;
  }
  // Ends the line of a scalar or array; after a list or compound, whose brace already ended its
  // line, it leaves an empty line.
  printf("\n");
}
