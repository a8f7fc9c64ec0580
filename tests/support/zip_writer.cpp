/*
 * Builds a zip archive in memory in one pass over the files. Each file's local header, name and
 * data go straight to the output, while its central directory record gathers in a second buffer
 * that is appended after the last file, followed by the end record. Name lengths and the file
 * count must fit 16 bits, sizes and offsets 32, as no zip64 records are written.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// Low byte first, as zip stores its numbers; put32 builds on this, so 0x04034b50 comes out as 50
// 4b 03 04.
void put16(std::vector<unsigned char> *out, uint32_t v) {
  out->push_back(v & 0xFF);
  out->push_back((v >> 8) & 0xFF);
}
void put32(std::vector<unsigned char> *out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string raw_deflate(const std::string &in) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and checksum, as zip's method 8 holds
  // a bare deflate stream.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // Room for the worst case lets a single Z_FINISH call end the stream; the resize below trims the
  // rest.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::vector<unsigned char> build_zip(const std::vector<ZipFileSpec> &files,
                                     const std::string &comment) {
  std::vector<unsigned char> out, directory;
  for (const ZipFileSpec &f : files) {
    const std::string data = f.deflate ? raw_deflate(f.content) : f.content;
    // Taken over the uncompressed content, even when the deflated bytes are stored.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(f.content.data()), f.content.size()));
    // Read before the local header is appended, so it points at that header: 0 for the first file.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint16_t method = f.deflate ? 8 : 0;
    put32(&out, 0x04034b50);
    put16(&out, 20);
    put16(&out, 0);
    put16(&out, method);
    put32(&out, 0);  // time and date
    put32(&out, crc);
    put32(&out, static_cast<uint32_t>(data.size()));
    put32(&out, static_cast<uint32_t>(f.content.size()));
    put16(&out, static_cast<uint32_t>(f.name.size()));
    put16(&out, 0);
    out.insert(out.end(), f.name.begin(), f.name.end());
    out.insert(out.end(), data.begin(), data.end());

    put32(&directory, 0x02014b50);
    put16(&directory, 20);
    put16(&directory, 20);
    put16(&directory, 0);
    put16(&directory, method);
    put32(&directory, 0);
    put32(&directory, crc);
    put32(&directory, static_cast<uint32_t>(data.size()));
    put32(&directory, static_cast<uint32_t>(f.content.size()));
    put16(&directory, static_cast<uint32_t>(f.name.size()));
    put16(&directory, 0);  // extra
    put16(&directory, 0);  // comment
    put16(&directory, 0);  // disk
    put16(&directory, 0);  // internal attributes
    put32(&directory, 0);  // external attributes
    put32(&directory, offset);
    directory.insert(directory.end(), f.name.begin(), f.name.end());
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  // These fields take 22 bytes, kZipEndRecordSize, so the record starts 22 plus the comment's
  // length before the archive's end.
  put32(&out, 0x06054b50);
  put16(&out, 0);
  put16(&out, 0);
  put16(&out, static_cast<uint32_t>(files.size()));
  put16(&out, static_cast<uint32_t>(files.size()));
  put32(&out, static_cast<uint32_t>(directory.size()));
  put32(&out, directory_offset);
  put16(&out, static_cast<uint32_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}
