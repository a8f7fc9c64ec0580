// edit_distance.h -- how far apart two names are, for "did you mean" hints.
#ifndef CHUNKEDIT_EDIT_DISTANCE_H_
#define CHUNKEDIT_EDIT_DISTANCE_H_

#include <cstddef>
#include <string_view>

// Edits from a to b: insertions, deletions, changes and swaps of two
// adjacent characters (the optimal string alignment distance).
size_t edit_distance(std::string_view a, std::string_view b);

#endif  // CHUNKEDIT_EDIT_DISTANCE_H_
