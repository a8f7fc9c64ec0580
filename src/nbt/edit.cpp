// edit.cpp -- setters, constructors, and adding and removing children.
#include <stdlib.h>
#include <string.h>

#include "nbt/nbt.h"

/* ------------------------------------------------------------------ editing */

int nbt_change_value(nbt_tag *tag, void *val, size_t size) {
  // The copy is made before the old value is freed, so val may point into that value, and a failed
  // allocation leaves the tag as it was.
  void *block = malloc(size);
  if (block == nullptr) return 1;
  memcpy(block, val, size);
  // The type must still be the one the old value was made with, as it tells nbt_free_type what to
  // free. On a tag fresh from nbt_new_tag the value is null here.
  nbt_free_type(tag->type, tag->value);
  tag->value = block;
  return 0;
}

// Copies before freeing, so newname may be tag->name itself and a failure keeps the old name.
int nbt_change_name(nbt_tag *tag, const char *newname) {
  char *copy = strdup(newname);
  if (copy == nullptr) return 1;
  free(tag->name);
  tag->name = copy;
  return 0;
}

namespace {

template <typename T>
int set_scalar(nbt_tag *t, nbt_type type, T v) {
  // Without this check a block of sizeof(T) bytes could end up under a type that is read with
  // another size.
  if (t->type != type) return 1;
  return nbt_change_value(t, &v, sizeof v);
}

// Copies count references (or bytes) into a new block; null for count 0.
template <typename T>
bool copy_array(const T *source, int count, T **copy) {
  *copy = nullptr;
  // A count of 0 succeeds without reading source, which may then be null; a negative count fails.
  if (count <= 0) return count == 0;
  *copy = static_cast<T *>(malloc(static_cast<size_t>(count) * sizeof(T)));
  if (*copy == nullptr) return false;
  memcpy(*copy, source, static_cast<size_t>(count) * sizeof(T));
  return true;
}

// Gives the tag of type type a new array record holding a copy of the len
// elements of v.
template <typename Array, typename Element>
int set_array(nbt_tag *t, nbt_type type, const Element *v, int len) {
  if (t->type != type) return 1;
  Array array = {len, nullptr};
  if (!copy_array(v, len, &array.content)) return 1;
  // Only the record is copied, so on success the tag takes over content; on failure nothing owns
  // it and it is freed below.
  if (nbt_change_value(t, &array, sizeof array) == 0) return 0;
  free(array.content);
  return 1;
}

}  // namespace

// Keeps the low 8 bits of v: 200 is stored as -56.
int nbt_set_byte(nbt_tag *t, int v) {
  return set_scalar(t, TAG_BYTE, static_cast<int8_t>(v));
}
int nbt_set_short(nbt_tag *t, int v) {
  return set_scalar(t, TAG_SHORT, static_cast<int16_t>(v));
}
int nbt_set_int(nbt_tag *t, int32_t v) {
  return set_scalar(t, TAG_INT, v);
}
int nbt_set_long(nbt_tag *t, int64_t v) {
  return set_scalar(t, TAG_LONG, v);
}
int nbt_set_float(nbt_tag *t, float v) {
  return set_scalar(t, TAG_FLOAT, v);
}
int nbt_set_double(nbt_tag *t, double v) {
  return set_scalar(t, TAG_DOUBLE, v);
}

int nbt_set_string(nbt_tag *t, const char *v) {
  if (t->type != TAG_STRING) return 1;
  // The block includes the terminating zero, so "abc" takes 4 bytes.
  return nbt_change_value(t, const_cast<char *>(v), strlen(v) + 1);
}

int nbt_set_byte_array(nbt_tag *t, unsigned char *v, int len) {
  return set_array<nbt_byte_array>(t, TAG_BYTE_ARRAY, v, len);
}
int nbt_set_int_array(nbt_tag *t, const int32_t *v, int len) {
  return set_array<nbt_int_array>(t, TAG_INT_ARRAY, v, len);
}
int nbt_set_long_array(nbt_tag *t, const int64_t *v, int len) {
  return set_array<nbt_long_array>(t, TAG_LONG_ARRAY, v, len);
}

// Copies the array of pointers but not the items: v stays the caller's, while the items become the
// list's. type must fit every item, since nbt_remove_list_item frees them by it.
int nbt_set_list(nbt_tag *t, void **v, int len, nbt_type type) {
  if (t->type != TAG_LIST) return 1;
  nbt_list list = {len, type, nullptr};
  if (!copy_array(v, len, &list.content)) return 1;
  if (nbt_change_value(t, &list, sizeof list) == 0) return 0;
  free(list.content);
  return 1;
}

// As in nbt_set_list, the array is copied and the child tags themselves are taken over.
int nbt_set_compound(nbt_tag *t, nbt_tag **tags, int len) {
  if (t->type != TAG_COMPOUND) return 1;
  nbt_compound compound = {len, nullptr};
  if (!copy_array(tags, len, &compound.tags)) return 1;
  if (nbt_change_value(t, &compound, sizeof compound) == 0) return 0;
  free(compound.tags);
  return 1;
}

// Stores the pointer itself, so item must be of the list's type and allocated for the list to own.
// On a failure, which is not reported, the length is unchanged and item remains the caller's.
void nbt_add_list_item(void *item, nbt_tag *parent) {
  nbt_list *list = nbt_cast_list(parent);
  if (list == nullptr) return;
  auto *grown = static_cast<void **>(
      realloc(list->content, (static_cast<size_t>(list->length) + 1) * sizeof(void *)));
  if (grown == nullptr) return;
  list->content = grown;
  list->content[list->length++] = item;
}

// Returns child once the compound holds it; null means it still belongs to the caller. Names are
// not compared, so an equal name is added beside the first.
nbt_tag *nbt_add_tag(nbt_tag *child, nbt_tag *parent) {
  nbt_compound *compound = nbt_cast_compound(parent);
  if (compound == nullptr) return nullptr;
  auto *grown = static_cast<nbt_tag **>(
      realloc(compound->tags, (static_cast<size_t>(compound->length) + 1) * sizeof(nbt_tag *)));
  if (grown == nullptr) return nullptr;
  compound->tags = grown;
  compound->tags[compound->length++] = child;
  return child;
}

namespace {

// Copies the entries of array other than target into a new array; reports
// through *found whether target was there.  False when memory runs out.
template <typename T>
bool without(T *array, int32_t length, T target, T **kept, int32_t *kept_count, bool *found) {
  *kept = nullptr;
  *kept_count = 0;
  *found = false;
  if (length > 0) {
    *kept = static_cast<T *>(malloc(static_cast<size_t>(length) * sizeof(T)));
    if (*kept == nullptr) return false;
  }
  for (int32_t i = 0; i < length; ++i) {
    // Compares pointers, not contents, and drops every occurrence: taking a out of {a, b, a}
    // leaves {b} with a count of 1.
    if (array[i] == target) {
      *found = true;
    } else {
      (*kept)[(*kept_count)++] = array[i];
    }
  }
  return true;
}

}  // namespace

void nbt_remove_tag(nbt_tag *target, nbt_tag *parent) {
  nbt_compound *compound = nbt_cast_compound(parent);
  if (compound == nullptr) return;
  nbt_tag **kept;
  int32_t kept_count;
  bool found;
  // The new array is complete before anything is freed, so running out of memory changes nothing.
  // A target that is not in parent is not freed, and one listed twice is freed once.
  if (!without(compound->tags, compound->length, target, &kept, &kept_count, &found)) return;
  if (found) nbt_free_tag(target);
  free(compound->tags);
  compound->tags = kept;
  compound->length = kept_count;
}

void nbt_remove_list_item(void *target, nbt_tag *parent) {
  nbt_list *list = nbt_cast_list(parent);
  if (list == nullptr) return;
  void **kept;
  int32_t kept_count;
  bool found;
  if (!without(list->content, list->length, target, &kept, &kept_count, &found)) return;
  // An item is a bare value without a type of its own, so the list's type says how to free it.
  if (found) nbt_free_type(list->type, target);
  free(list->content);
  list->content = kept;
  list->length = kept_count;
}

int nbt_get_length(nbt_tag *t) {
  // Without a value there is no record to read; an empty array, list or compound gives 0 instead.
  if (t->value == nullptr) return -1;
  switch (t->type) {
    case TAG_BYTE_ARRAY:
      return nbt_cast_byte_array(t)->length;
    case TAG_INT_ARRAY:
      return nbt_cast_int_array(t)->length;
    case TAG_LONG_ARRAY:
      return nbt_cast_long_array(t)->length;
    case TAG_LIST:
      return nbt_cast_list(t)->length;
    case TAG_COMPOUND:
      return nbt_cast_compound(t)->length;
    default:
      return -1;
  }
}

int nbt_get_list_type(nbt_tag *t) {
  nbt_list *list = nbt_cast_list(t);
  return list == nullptr ? -1 : list->type;
}

// calloc leaves name and value null, so nbt_change_name has no old name to free. The value stays
// null until a setter runs.
int nbt_new_tag(nbt_tag **d, nbt_type t, const char *name) {
  *d = static_cast<nbt_tag *>(calloc(1, sizeof(nbt_tag)));
  if (*d == nullptr) return NBT_ERR;
  (*d)->type = t;
  return nbt_change_name(*d, name) == 0 ? NBT_OK : NBT_ERR;
}

// The tag comes first because nbt_set_byte checks its type. Failure is -1 from making the tag or 1
// from the setter, so test for nonzero.
int nbt_new_byte(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_BYTE, name) != NBT_OK ? -1 : nbt_set_byte(*d, 0);
}
int nbt_new_short(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_SHORT, name) != NBT_OK ? -1 : nbt_set_short(*d, 0);
}
int nbt_new_int(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_INT, name) != NBT_OK ? -1 : nbt_set_int(*d, 0);
}
int nbt_new_long(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_LONG, name) != NBT_OK ? -1 : nbt_set_long(*d, 0);
}
int nbt_new_float(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_FLOAT, name) != NBT_OK ? -1 : nbt_set_float(*d, 0.0f);
}
int nbt_new_double(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_DOUBLE, name) != NBT_OK ? -1 : nbt_set_double(*d, 0.0);
}
int nbt_new_string(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_STRING, name) != NBT_OK ? -1 : nbt_set_string(*d, "");
}
// Length 0 lets the source be null and still stores a record, so nbt_get_length gives 0, not -1.
int nbt_new_byte_array(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_BYTE_ARRAY, name) != NBT_OK ? -1 : nbt_set_byte_array(*d, nullptr, 0);
}
int nbt_new_int_array(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_INT_ARRAY, name) != NBT_OK ? -1 : nbt_set_int_array(*d, nullptr, 0);
}
int nbt_new_long_array(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_LONG_ARRAY, name) != NBT_OK ? -1 : nbt_set_long_array(*d, nullptr, 0);
}
int nbt_new_list(nbt_tag **d, const char *name, nbt_type type) {
  return nbt_new_tag(d, TAG_LIST, name) != NBT_OK ? -1 : nbt_set_list(*d, nullptr, 0, type);
}
int nbt_new_compound(nbt_tag **d, const char *name) {
  return nbt_new_tag(d, TAG_COMPOUND, name) != NBT_OK ? -1 : nbt_set_compound(*d, nullptr, 0);
}
