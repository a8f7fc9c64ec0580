/*
 * Frees the option lists of block ids and turns the parsed options into the request for a walk
 * over the world's chunks.
 */
#include "tools/options.h"

#include "world/walk.h"

void free_data_list(data_list *head) {
  while (head != nullptr) {
    // Saved first, because head cannot be read once deleted.
    data_list *next = head->next;
    delete head;
    head = next;
  }
}

WalkRequest walk_request(const options &opt) {
  WalkRequest request;
  request.format = opt.format;
  request.data_version = opt.data_version;
  WalkFilters &filters = request.filters;
  filters.by_time = (opt.set & OPT_TIME_FILTER) != 0;
  filters.modified_after = (opt.set & OPT_MODIFIED_AFTER) != 0;
  filters.time_bound = opt.m_time;
  filters.by_rectangle = (opt.set & OPT_RECTANGLE) != 0;
  filters.x1 = opt.x1;
  filters.z1 = opt.y1;
  filters.x2 = opt.x2;
  filters.z2 = opt.y2;
  return request;
}
