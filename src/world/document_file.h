// document_file.h -- reading a file that holds one NBT document (a chunk
// file, level.dat) through the file system (base/file_system.h).
#ifndef CHUNKEDIT_DOCUMENT_FILE_H_
#define CHUNKEDIT_DOCUMENT_FILE_H_

#include <string>

#include "nbt/nbt.h"

// Reads the regular file path whole and parses it into nf, as nbt_parse
// does: returns NBT_OK, NBT_EGZ when the file cannot be read (errno set),
// NBT_EMEM when it does not fit in memory, or the library's result for its
// bytes.
int parse_document_file(nbt_file *nf, const std::string &path);

#endif  // CHUNKEDIT_DOCUMENT_FILE_H_
