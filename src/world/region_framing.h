// region_framing.h -- a region chunk's stored bytes made ready for the NBT
// reader, whatever its slot's compression byte says: gzip and zlib go as they
// are, uncompressed bytes as the plain document, an LZ4 block stream is
// decoded here, and an external chunk is read from its own file first.
//
// The LZ4 block stream is a sequence of blocks, each made of the 8 bytes
// "LZ4Block", a token (0x10 for a stored block or 0x20 for an LZ4-compressed
// one, plus a level L from 0 to 15 that caps the block's size at 2^(10 + L)
// bytes), three little-endian int32 (the stored size, the block's size, and
// the XXH32 with seed 0x9747b28c of the block's bytes masked to 28 bits), then
// the stored bytes.  An empty block, all three numbers 0, ends the stream.
//
// Like the rest of the container, this unit knows nothing of what a document
// holds.  It keeps no state: any number of threads may call it at once.
#ifndef CHUNKEDIT_REGION_FRAMING_H_
#define CHUNKEDIT_REGION_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "nbt/nbt.h"

// Decodes the LZ4 block stream at the start of the size bytes at data,
// appending its content to *out.  Bytes after the end block are ignored, as
// the NBT reader ignores bytes after a zlib or gzip stream.  Returns false,
// with *out holding any part decoded, for a block with the wrong magic, an
// unknown method, sizes that are negative, above the block's cap, inconsistent
// (only one of them 0, or a stored block whose two sizes differ) or past the
// end of the data, compressed bytes that do not decode to exactly the block's
// size, a checksum that does not match, an end block with a checksum, or a
// stream without an end block.  Throws std::bad_alloc when memory runs out.
bool decode_lz4_block_stream(const unsigned char *data, size_t size,
                             std::vector<unsigned char> *out);

// A chunk's document as the NBT reader takes it: size bytes at data in the
// given framing, for nbt_parse_framed.  data points into the slot's payload
// or into one of the buffers below, so the object must outlive its use and
// not be copied.  Framing the next chunk into the same object reuses the
// buffers' memory.
struct FramedChunk {
  const unsigned char *data = nullptr;
  size_t size = 0;
  nbt_framing framing = NBT_FRAMING_PLAIN;
  std::vector<unsigned char> external;  // an external chunk's file, read here
  std::vector<unsigned char> decoded;   // an LZ4 block stream, decoded here
};

// Frames the chunk whose slot holds the compression byte compression and
// the size bytes at payload.  For an external chunk (kExternalFlag set) the
// payload is only the stub's and is not read: the chunk's compressed bytes are
// the whole content of the file external_path, in the compression that the
// byte names without the flag, read as read_whole_file reads it with a limit
// of kMaxExternalChunkBytes.  Returns ok with *out filled in, or:
//   kUnsupported  a compression byte this unit does not read
//   kMalformed    an LZ4 block stream that decode_lz4_block_stream refuses
//   otherwise     the external file could not be read, with its path as
//                 what(): the errno of the failed call; kTooLarge without an
//                 errno for a file of more than kMaxExternalChunkBytes;
//                 kNotRegular for one that is no regular file.  Memory that
//                 runs out reads as ENOMEM.
Status frame_chunk(uint8_t compression, const unsigned char *payload, size_t size,
                   const std::string &external_path, FramedChunk *out);

#endif  // CHUNKEDIT_REGION_FRAMING_H_
