// directory.h -- listing the directories of a world.
#ifndef CHUNKEDIT_DIRECTORY_H_
#define CHUNKEDIT_DIRECTORY_H_

#include <string>
#include <vector>

#include "base/status.h"

// Reads the whole listing of dir, without "." and "..", sorted by the bytes of
// the names.  Reading it all before anything is processed keeps a rename into
// the directory (the write-back) from showing an entry twice.  Returns the
// failure of opening or reading it, with its errno.
Status read_listing(const std::string &dir, std::vector<std::string> *names);

// Whether name is that of a writer's temporary: ".nbt-" and six letters or
// digits.
bool is_leftover_temporary(const std::string &name);

// Removes from the disk and from entries the temporaries (regular files
// ".nbt-" and six letters or digits) that a killed run left among the
// entries of dir.  Anything else, dot-files included, belongs to the user.
void remove_leftover_temporaries(const std::string &dir, std::vector<std::string> *entries);

#endif  // CHUNKEDIT_DIRECTORY_H_
