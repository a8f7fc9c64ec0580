// tree.cpp -- making and releasing documents, typed access and lookup by name.
#include <stdlib.h>
#include <string.h>

#include "nbt/internal.h"

namespace nbt_internal {

// Releases the first count elements of a list's slot array and the array.
void free_slots(nbt_type type, void **slots, int32_t count) {
  // Null slots are fine, because nbt_free_type returns at once for a null payload. With a count of
  // 0 only the array itself goes.
  for (int32_t i = 0; i < count; ++i) nbt_free_type(type, slots[i]);
  free(slots);
}

// Unlike list slots, each of the first count entries must be a real tag, since nbt_free_tag reads
// through the pointer without a null test.
void free_children(nbt_tag **tags, int32_t count) {
  for (int32_t i = 0; i < count; ++i) nbt_free_tag(tags[i]);
  free(tags);
}

}  // namespace nbt_internal

using nbt_internal::free_children;
using nbt_internal::free_slots;

/* ------------------------------------------------------------------ release */

nbt_status nbt_init(nbt_file **nbt) {
  *nbt = static_cast<nbt_file *>(calloc(1, sizeof(nbt_file)));
  return *nbt == nullptr ? NBT_EMEM : NBT_OK;
}

int nbt_free(nbt_file *nbt) {
  if (nbt->root != nullptr) nbt_free_tag(nbt->root);
  free(nbt->out);
  free(nbt);
  return 0;
}

// Releases the tag with its whole subtree, but does not unlink it: a parent compound still holding
// the pointer would free it a second time.
int nbt_free_tag(nbt_tag *t) {
  free(t->name);
  nbt_free_type(t->type, t->value);
  free(t);
  return 0;
}

// Recursion hub of the release: lists and compounds come back here for each element or child, one
// call level deeper per nesting level. The type must be the one the payload was built with, as it
// alone selects how the memory is released.
int nbt_free_type(nbt_type type, void *payload) {
  if (payload == nullptr) return 0;
  // The switch has no case for raw values, so without this test they would reach the final return
  // unreleased.
  if (type == NBT_TAG_RAW) {
    free(payload);  // the record and its bytes are one block
    return 0;
  }
  switch (type) {
    case TAG_END:
      return 1;
    case TAG_BYTE:
    case TAG_SHORT:
    case TAG_INT:
    case TAG_LONG:
    case TAG_FLOAT:
    case TAG_DOUBLE:
    case TAG_STRING:
      free(payload);
      return 0;
    case TAG_BYTE_ARRAY:
      return nbt_free_byte_array(static_cast<nbt_byte_array *>(payload));
    case TAG_INT_ARRAY:
      return nbt_free_int_array(static_cast<nbt_int_array *>(payload));
    case TAG_LONG_ARRAY:
      return nbt_free_long_array(static_cast<nbt_long_array *>(payload));
    case TAG_LIST:
      return nbt_free_list(static_cast<nbt_list *>(payload));
    case TAG_COMPOUND:
      return nbt_free_compound(static_cast<nbt_compound *>(payload));
  }
  return 0;
}

// Elements are bare payloads that share l->type. A TAG_INT list of length 3 frees three integers,
// then the slot array, then the record.
int nbt_free_list(nbt_list *l) {
  free_slots(l->type, l->content, l->length);
  free(l);
  return 0;
}

int nbt_free_byte_array(nbt_byte_array *a) {
  free(a->content);
  free(a);
  return 0;
}

int nbt_free_int_array(nbt_int_array *a) {
  free(a->content);
  free(a);
  return 0;
}

int nbt_free_long_array(nbt_long_array *a) {
  free(a->content);
  free(a);
  return 0;
}

int nbt_free_compound(nbt_compound *c) {
  free_children(c->tags, c->length);
  free(c);
  return 0;
}

/* ------------------------------------------------------------------- access */

namespace {
// The result points into the tag, which keeps ownership, so writing through it edits the tree.
// Null means either another type or a matching tag without a value; nothing is converted, so a
// TAG_SHORT read as TAG_INT gives null.
template <typename T>
T *cast(nbt_tag *t, nbt_type type) {
  return t->type == type ? static_cast<T *>(t->value) : nullptr;
}
}  // namespace

int8_t *nbt_cast_byte(nbt_tag *t) {
  return cast<int8_t>(t, TAG_BYTE);
}
int16_t *nbt_cast_short(nbt_tag *t) {
  return cast<int16_t>(t, TAG_SHORT);
}
int32_t *nbt_cast_int(nbt_tag *t) {
  return cast<int32_t>(t, TAG_INT);
}
int64_t *nbt_cast_long(nbt_tag *t) {
  return cast<int64_t>(t, TAG_LONG);
}
float *nbt_cast_float(nbt_tag *t) {
  return cast<float>(t, TAG_FLOAT);
}
double *nbt_cast_double(nbt_tag *t) {
  return cast<double>(t, TAG_DOUBLE);
}
char *nbt_cast_string(nbt_tag *t) {
  return cast<char>(t, TAG_STRING);
}
nbt_byte_array *nbt_cast_byte_array(nbt_tag *t) {
  return cast<nbt_byte_array>(t, TAG_BYTE_ARRAY);
}
nbt_list *nbt_cast_list(nbt_tag *t) {
  return cast<nbt_list>(t, TAG_LIST);
}
nbt_compound *nbt_cast_compound(nbt_tag *t) {
  return cast<nbt_compound>(t, TAG_COMPOUND);
}
nbt_int_array *nbt_cast_int_array(nbt_tag *t) {
  return cast<nbt_int_array>(t, TAG_INT_ARRAY);
}
nbt_long_array *nbt_cast_long_array(nbt_tag *t) {
  return cast<nbt_long_array>(t, TAG_LONG_ARRAY);
}

// Looks at direct children only. A haystack that is not a compound, including one held as a raw
// value, gives null.
nbt_tag *nbt_find_tag_by_name(const char *needle, nbt_tag *haystack) {
  if (haystack == nullptr) return nullptr;
  nbt_compound *c = nbt_cast_compound(haystack);
  return c != nullptr ? nbt_find_child(c, needle) : nullptr;
}

nbt_tag *nbt_find_child(const nbt_compound *haystack, const char *needle) {
  // Most children differ from the needle in their first byte: that is
  // compared before the call.
  for (int32_t i = 0; i < haystack->length; ++i) {
    nbt_tag *child = haystack->tags[i];
    // Unnamed children are skipped before their first byte is read. An empty needle matches an
    // empty name, as both start with the terminator. Among duplicate names the lowest index wins.
    if (child->name != nullptr && child->name[0] == needle[0] && strcmp(child->name, needle) == 0)
      return child;
  }
  return nullptr;
}
