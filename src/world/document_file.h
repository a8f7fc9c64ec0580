// document_file.h -- reading a file that holds one NBT document (a chunk
// file, level.dat) through the file system (base/file_system.h).
#ifndef CHUNKEDIT_DOCUMENT_FILE_H_
#define CHUNKEDIT_DOCUMENT_FILE_H_

#include <string>

#include "base/status.h"
#include "nbt/nbt.h"

// Reads the regular file path whole and parses it into nf, as nbt_parse
// does, building only the parts of the set parts (all when null: see
// nbt_parse_parts).  Fails with the read's status when the file cannot be read (kNoMemory
// when it does not fit in memory), else kNoMemory or kMalformed as the
// library's result for its bytes says (nbt/status_of.h).
Status parse_document_file(nbt_file *nf, const std::string &path, const nbt_parts *parts = nullptr);

#endif  // CHUNKEDIT_DOCUMENT_FILE_H_
