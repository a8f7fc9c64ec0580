// The tests' own reader of region files, written apart from the code under test: the 1024
// locations of the header, each chunk's length and compression byte, and its zlib stream
// inflated with zlib itself.
#ifndef CHUNKEDIT_TESTS_REGION_READER_H_
#define CHUNKEDIT_TESTS_REGION_READER_H_

#include <map>
#include <string>

#include "test_util.h"

// The uncompressed chunk documents of a region file's bytes, by slot (0 to 1023). A slot whose
// chunk lies past the end of the file, is not stored with zlib (compression 2) or does not
// inflate fails the calling test and is left out.
std::map<int, Bytes> region_documents(const Bytes &region);

// The same for the region file at path.
std::map<int, Bytes> region_documents(const std::string &path);

#endif  // CHUNKEDIT_TESTS_REGION_READER_H_
