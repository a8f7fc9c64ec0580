// The option record's own functions.
#include "tools/options.h"

#include <gtest/gtest.h>

namespace {

TEST(FreeDataList, ReleasesEveryNode) {
  data_list *head = nullptr;
  for (int i = 0; i < 5; ++i) head = new data_list{i, head};
  free_data_list(head);  // the sanitizer build reports a leak otherwise
  free_data_list(nullptr);
}

}  // namespace
