// Building and editing trees: typed setters, ownership and order in lists and
// compounds, and releasing what callers built with malloc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nbt/nbt.h"

namespace {

// Lets TagPtr free a whole tree when a test ends, also when an ASSERT leaves early. A tag handed
// to a compound must first be given up with release(), or it would be freed twice.
struct TagDeleter {
  void operator()(nbt_tag *t) const { nbt_free_tag(t); }
};
using TagPtr = std::unique_ptr<nbt_tag, TagDeleter>;

// Takes the constructors that need only a name. nbt_new_list also wants an element type, so the
// tests call it directly.
TagPtr make(int (*constructor)(nbt_tag **, const char *), const char *name) {
  nbt_tag *t = nullptr;
  EXPECT_EQ(constructor(&t, name), 0);
  return TagPtr(t);
}

// Allocated with malloc and not new, because the list that takes the element over releases it with
// free.
int32_t *new_int(int32_t v) {
  auto *p = static_cast<int32_t *>(malloc(sizeof v));
  *p = v;
  return p;
}

TEST(NbtEdit, SettersNarrowAndCheckTheType) {
  TagPtr b = make(nbt_new_byte, "b");
  EXPECT_EQ(*nbt_cast_byte(b.get()), 0);
  // Only the low eight bits are kept, read as signed: 255 becomes -1 and 256 becomes 0. Neither is
  // reported as an error.
  EXPECT_EQ(nbt_set_byte(b.get(), 255), 0);
  EXPECT_EQ(*nbt_cast_byte(b.get()), -1);
  EXPECT_EQ(nbt_set_byte(b.get(), 256), 0);
  EXPECT_EQ(*nbt_cast_byte(b.get()), 0);

  TagPtr s = make(nbt_new_short, "s");
  EXPECT_EQ(nbt_set_short(s.get(), -1), 0);
  EXPECT_EQ(*nbt_cast_short(s.get()), -1);
  EXPECT_EQ(nbt_set_int(s.get(), 7), 1);  // wrong type: unchanged
  EXPECT_EQ(*nbt_cast_short(s.get()), -1);
  EXPECT_EQ(nbt_cast_int(s.get()), nullptr);

  TagPtr str = make(nbt_new_string, "t");
  EXPECT_STREQ(nbt_cast_string(str.get()), "");
  nbt_set_string(str.get(), "hello");
  // Setting a value taken from the tag itself works: the copy comes first.
  EXPECT_EQ(nbt_set_string(str.get(), nbt_cast_string(str.get())), 0);
  EXPECT_STREQ(nbt_cast_string(str.get()), "hello");

  // Names are copied.
  char name[] = "mine";
  TagPtr named = make(nbt_new_double, name);
  name[0] = 'X';
  EXPECT_STREQ(named->name, "mine");
  EXPECT_EQ(nbt_change_name(named.get(), "other"), 0);
  EXPECT_STREQ(named->name, "other");
}

TEST(NbtEdit, QueriesByType) {
  TagPtr str = make(nbt_new_string, "s");
  TagPtr compound = make(nbt_new_compound, "c");
  TagPtr array = make(nbt_new_byte_array, "a");
  // -1 means the question does not fit the tag, which keeps it apart from the 0 of an empty
  // compound or array.
  EXPECT_EQ(nbt_get_length(str.get()), -1);
  EXPECT_EQ(nbt_get_list_type(compound.get()), -1);
  EXPECT_EQ(nbt_get_length(compound.get()), 0);
  EXPECT_EQ(nbt_get_length(array.get()), 0);
  unsigned char bytes[] = {1, 2, 3};
  EXPECT_EQ(nbt_set_byte_array(array.get(), bytes, 3), 0);
  // Changing the source after the call shows that the tag holds its own copy: the first byte is
  // still 1.
  bytes[0] = 9;
  EXPECT_EQ(nbt_get_length(array.get()), 3);
  EXPECT_EQ(nbt_cast_byte_array(array.get())->content[0], 1);
  nbt_tag *bare;
  // nbt_new_tag sets the type but no list behind it, so the length is -1 and not the 0 that a list
  // from nbt_new_list reports.
  ASSERT_EQ(nbt_new_tag(&bare, TAG_LIST, "bare"), NBT_OK);
  EXPECT_EQ(nbt_get_length(bare), -1);
  EXPECT_EQ(nbt_get_list_type(bare), -1);
  nbt_free_tag(bare);
}

TEST(NbtEdit, IntAndLongArraysCopyTheirNumbers) {
  TagPtr ints = make(nbt_new_int_array, "i");
  TagPtr longs = make(nbt_new_long_array, "l");
  EXPECT_EQ(nbt_get_length(ints.get()), 0);
  EXPECT_EQ(nbt_cast_int_array(ints.get())->content, nullptr);
  EXPECT_EQ(nbt_get_length(longs.get()), 0);

  int32_t i[] = {5, -6};
  int64_t l[] = {INT64_MAX};
  EXPECT_EQ(nbt_set_int_array(ints.get(), i, 2), 0);
  EXPECT_EQ(nbt_set_long_array(longs.get(), l, 1), 0);
  i[0] = 0;
  l[0] = 0;
  EXPECT_EQ(nbt_get_length(ints.get()), 2);
  EXPECT_EQ(nbt_cast_int_array(ints.get())->content[0], 5);
  EXPECT_EQ(nbt_cast_long_array(longs.get())->content[0], INT64_MAX);

  // The wrong type or a negative length changes nothing.
  EXPECT_EQ(nbt_set_long_array(ints.get(), l, 1), 1);
  // A refused call must leave the old numbers in place, so the length is checked to be 2 still.
  EXPECT_EQ(nbt_set_int_array(ints.get(), i, -1), 1);
  EXPECT_EQ(nbt_get_length(ints.get()), 2);
  EXPECT_EQ(nbt_cast_long_array(ints.get()), nullptr);
  EXPECT_EQ(nbt_cast_int_array(longs.get()), nullptr);
}

TEST(NbtEdit, ListKeepsOrderAndReleasesRemovedElements) {
  nbt_tag *raw;
  ASSERT_EQ(nbt_new_list(&raw, "l", TAG_INT), 0);
  TagPtr list(raw);
  EXPECT_EQ(nbt_get_length(list.get()), 0);
  EXPECT_EQ(nbt_get_list_type(list.get()), TAG_INT);
  int32_t *one = new_int(1), *two = new_int(2), *three = new_int(3);
  nbt_add_list_item(one, list.get());
  nbt_add_list_item(two, list.get());
  nbt_add_list_item(three, list.get());
  // The element is found by its pointer, not by its value, and must not be used afterwards.
  nbt_remove_list_item(two, list.get());  // released; leak checkers see otherwise
  nbt_list *l = nbt_cast_list(list.get());
  // Asserted because the next lines index content[0] and content[1].
  ASSERT_EQ(l->length, 2);
  EXPECT_EQ(l->type, TAG_INT);
  EXPECT_EQ(*static_cast<int32_t *>(l->content[0]), 1);
  EXPECT_EQ(*static_cast<int32_t *>(l->content[1]), 3);

  // Replacing the whole list takes over new elements and releases the old.
  void *fresh[] = {new_int(7)};
  // Only the element passes to the list. The array of pointers is a local of this test, so the
  // list must not keep or free it.
  EXPECT_EQ(nbt_set_list(list.get(), fresh, 1, TAG_INT), 0);
  EXPECT_EQ(nbt_get_length(list.get()), 1);

  // A compound is no list: nothing happens.
  TagPtr compound = make(nbt_new_compound, "c");
  int32_t *stray = new_int(5);
  nbt_add_list_item(stray, compound.get());
  EXPECT_EQ(nbt_get_length(compound.get()), 0);
  // The refused add did not take the element, so it still belongs to the test.
  free(stray);
}

TEST(NbtEdit, CompoundKeepsDuplicatesInOrderAndRemovesByIdentity) {
  TagPtr root = make(nbt_new_compound, "");
  // release() gives up the TagPtr's claim, since the compound owns the tag once it is added.
  nbt_tag *first = make(nbt_new_int, "Data").release();
  nbt_tag *second = make(nbt_new_int, "Data").release();
  nbt_set_int(second, 2);
  EXPECT_EQ(nbt_add_tag(first, root.get()), first);
  EXPECT_EQ(nbt_add_tag(second, root.get()), second);
  // With two tags of one name the earlier one is found, and case counts: "data" finds nothing.
  EXPECT_EQ(nbt_find_tag_by_name("Data", root.get()), first);
  EXPECT_EQ(nbt_find_tag_by_name("data", root.get()), nullptr);

  // Removing a tag that is not there changes nothing.
  TagPtr outsider = make(nbt_new_int, "Data");
  // outsider has the same name as both children, yet neither goes: removal compares pointers, not
  // names.
  nbt_remove_tag(outsider.get(), root.get());
  EXPECT_EQ(nbt_get_length(root.get()), 2);

  nbt_remove_tag(first, root.get());
  EXPECT_EQ(nbt_find_tag_by_name("Data", root.get()), second);
  nbt_remove_tag(second, root.get());
  EXPECT_EQ(nbt_get_length(root.get()), 0);

  // A list is no compound.
  nbt_tag *list;
  nbt_new_list(&list, "l", TAG_INT);
  // Null tells the caller that the tag was not taken, so outsider is still freed by its TagPtr.
  EXPECT_EQ(nbt_add_tag(outsider.get(), list), nullptr);
  EXPECT_EQ(nbt_get_length(list), 0);
  EXPECT_EQ(nbt_find_tag_by_name("l", list), nullptr);
  EXPECT_EQ(nbt_find_tag_by_name("x", nullptr), nullptr);
  nbt_free_tag(list);
}

TEST(NbtEdit, ReleasesCallerBuiltTreesAndOddShapes) {
  // Tags and elements made with plain malloc are released by the tree.
  auto *list = static_cast<nbt_list *>(malloc(sizeof(nbt_list)));
  // Five elements, all null from calloc: releasing a TAG_END list must cope with elements that
  // hold nothing.
  list->length = 5;
  list->type = TAG_END;
  list->content = static_cast<void **>(calloc(5, sizeof(void *)));
  auto *tag = static_cast<nbt_tag *>(malloc(sizeof(nbt_tag)));
  tag->type = TAG_LIST;
  tag->name = strdup("ends");
  tag->value = list;
  TagPtr root = make(nbt_new_compound, "");
  // From here the root owns the tag, its name, the list and the content array, all built by hand,
  // and frees them at the end of the test.
  nbt_add_tag(tag, root.get());

  auto *unknown = static_cast<nbt_tag *>(malloc(sizeof(nbt_tag)));
  // A type number that no tag has, with a null value: the tree must still be able to release the
  // tag and its name.
  unknown->type = static_cast<nbt_type>(42);
  unknown->name = strdup("?");
  unknown->value = nullptr;
  nbt_add_tag(unknown, root.get());

  auto *empty = static_cast<nbt_compound *>(malloc(sizeof(nbt_compound)));
  empty->length = 0;
  empty->tags = nullptr;
  EXPECT_EQ(nbt_free_compound(empty), 0);

  int payload = 1;
  // The payload is a local variable, so an attempt to free it would break the program; 1 reports
  // the refusal.
  EXPECT_EQ(nbt_free_type(TAG_END, &payload), 1);  // left alone

  nbt_file *doc;
  // A new document has no root yet, and nbt_free must accept it in that state.
  ASSERT_EQ(nbt_init(&doc), NBT_OK);
  EXPECT_EQ(doc->root, nullptr);
  EXPECT_EQ(nbt_free(doc), 0);
}

}  // namespace
