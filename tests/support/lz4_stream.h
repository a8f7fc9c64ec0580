// LZ4 block streams as the game writes its LZ4 region chunks, made with
// liblz4 and xxhash for the tests, independently of the reader under test.
#ifndef CHUNKEDIT_TESTS_LZ4_STREAM_H_
#define CHUNKEDIT_TESTS_LZ4_STREAM_H_

#include <cstddef>

#include "test_util.h"

enum class Lz4Method { kStored = 0x10, kCompressed = 0x20 };

// One block of the n bytes at data: "LZ4Block", the token (method | level,
// the level capping the block at 2^(10 + level) bytes), the stored size, the
// size and the masked XXH32 checksum as little-endian int32, then the bytes
// stored (LZ4-compressed for kCompressed).
Bytes lz4_block(const unsigned char *data, size_t n, Lz4Method method, int level = 6);

// The block that ends a stream.
Bytes lz4_end_block();

// content cut into blocks of block_size bytes (a power of two from 1024), each
// stored with method, then the end block.
Bytes lz4_stream(const Bytes &content, size_t block_size, Lz4Method method);

#endif  // CHUNKEDIT_TESTS_LZ4_STREAM_H_
