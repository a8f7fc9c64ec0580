#include "tools/options.h"

void free_data_list(data_list *head) {
  while (head != nullptr) {
    data_list *next = head->next;
    delete head;
    head = next;
  }
}
