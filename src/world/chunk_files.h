// chunk_files.h -- worlds that keep each chunk in a file of its own.
//
// Such a world holds two levels of base-36 directories and, inside them, one
// gzip-compressed NBT file per chunk named "c.<x>.<y>.dat" with both
// coordinates in base 36 (c.1k.-2s.dat).
#ifndef CHUNKEDIT_CHUNK_FILES_H_
#define CHUNKEDIT_CHUNK_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "world/walk.h"

// A chunk's position, decoded from its file name.  y is the second
// horizontal coordinate, unrelated to block height.
struct chunk_coords {
  int32_t x;
  int32_t y;
};

// True when every character of str is '0'-'9' or 'a'-'z' (the empty string
// included).
bool check_base32(const char *str);

// True when str starts with "c.", a field, ".", a field, "." and "dat", where
// a field is any number of '0'-'9', 'a'-'z' and '-'.  What follows "dat" is
// not examined.
bool check_chunkname(const char *str);

// Decodes the two base-36 fields of a chunk file name that check_chunkname
// accepted.  A '-' anywhere in a field makes it negative and counts as the
// digit 0.
void chunk_to_coords(const char *str, chunk_coords *cc);

// Walks the world directory world, whose sorted listing is top, three levels
// deep, and hands every chunk file that passes the name filter and the
// modification-time and rectangle filters to visitor, in walk order.  Each directory is
// listed whole, then visited in byte order of its entry names; in each chunk
// directory, leftover temporaries are removed first when the visitor writes.
// Returns true when the whole world was walked, false after printing why the
// walk stopped.
bool walk_chunk_files(const std::string &world, const std::vector<std::string> &top,
                      const WalkFilters &filters, ChunkVisitor *visitor);

#endif  // CHUNKEDIT_CHUNK_FILES_H_
