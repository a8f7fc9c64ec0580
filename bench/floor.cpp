// floor [-l] WORLD_DIR -- the unavoidable work of a run, for comparison: for
// each chunk file of the world, read it and inflate it whole, deflate it again
// at level 6 (zlib's default) into a temporary file beside it, and rename that
// over the chunk.  With zlib, or with libdeflate (-l) as chunkedit does.  In a world with region
// files (region/r.X.Z.mcr or .mca), the same for every chunk of every region file, each file
// written anew with its chunks one after another.  No NBT parsing, no processing, no flush to the
// disk.
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool read_file(const std::string &path, std::vector<unsigned char> *out) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  fstat(fd, &st);
  out->resize(static_cast<size_t>(st.st_size));
  bool ok = read(fd, out->data(), out->size()) == static_cast<ssize_t>(out->size());
  close(fd);
  return ok;
}

// Inflates and deflates whole documents: gzip for chunk files, zlib for the
// chunks of region files.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual bool inflate(const std::vector<unsigned char> &in, std::vector<unsigned char> *out) = 0;
  virtual bool deflate(const std::vector<unsigned char> &in, std::vector<unsigned char> *out) = 0;
};

// zlib's streams are made once and reset for each chunk, so that the floor
// pays for compressing, not for setting up.  Window bits 15 + 16 read and
// write gzip, 15 zlib.
class ZlibCodec : public Codec {
 public:
  explicit ZlibCodec(bool gzip) {
    const int window_bits = gzip ? 15 + 16 : 15;
    inflateInit2(&in_, window_bits);
    deflateInit2(&out_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  }
  ~ZlibCodec() override {
    inflateEnd(&in_);
    deflateEnd(&out_);
  }

  bool inflate(const std::vector<unsigned char> &in, std::vector<unsigned char> *out) override {
    inflateReset(&in_);
    if (out->size() < in.size() * 8) out->resize(in.size() * 8 + 65536);
    in_.next_in = const_cast<unsigned char *>(in.data());
    in_.avail_in = static_cast<uInt>(in.size());
    int rc;
    for (;;) {
      in_.next_out = out->data() + in_.total_out;
      in_.avail_out = static_cast<uInt>(out->size() - in_.total_out);
      rc = ::inflate(&in_, Z_NO_FLUSH);
      if (rc != Z_OK || in_.avail_out != 0) break;
      out->resize(out->size() * 2);
    }
    out->resize(in_.total_out);
    return rc == Z_STREAM_END;
  }

  bool deflate(const std::vector<unsigned char> &in, std::vector<unsigned char> *out) override {
    deflateReset(&out_);
    out->resize(deflateBound(&out_, in.size()) + 64);
    out_.next_in = const_cast<unsigned char *>(in.data());
    out_.avail_in = static_cast<uInt>(in.size());
    out_.next_out = out->data();
    out_.avail_out = static_cast<uInt>(out->size());
    int rc = ::deflate(&out_, Z_FINISH);
    out->resize(out_.total_out);
    return rc == Z_STREAM_END;
  }

 private:
  z_stream in_{};
  z_stream out_{};
};

// libdeflate at level 6, as the NBT library uses it: a gzip member tells its
// inflated size, a zlib stream is inflated into a buffer 64 times its size,
// again into one twice as large while that is too small.
class LibdeflateCodec : public Codec {
 public:
  explicit LibdeflateCodec(bool gzip)
      : gzip_(gzip),
        compressor_(libdeflate_alloc_compressor(6)),
        decompressor_(libdeflate_alloc_decompressor()) {}
  ~LibdeflateCodec() override {
    libdeflate_free_compressor(compressor_);
    libdeflate_free_decompressor(decompressor_);
  }

  bool inflate(const std::vector<unsigned char> &in, std::vector<unsigned char> *out) override {
    size_t guess = in.size() * 64;
    if (gzip_ && in.size() >= 4) {
      const unsigned char *isize = &in[in.size() - 4];
      guess = isize[0] | isize[1] << 8 | isize[2] << 16 | static_cast<size_t>(isize[3]) << 24;
    }
    out->resize(std::max<size_t>(guess, 64 * 1024));
    for (;;) {
      size_t produced = 0;
      const libdeflate_result rc =
          gzip_ ? libdeflate_gzip_decompress(decompressor_, in.data(), in.size(), out->data(),
                                             out->size(), &produced)
                : libdeflate_zlib_decompress(decompressor_, in.data(), in.size(), out->data(),
                                             out->size(), &produced);
      if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
        out->resize(out->size() * 2);
        continue;
      }
      out->resize(produced);
      return rc == LIBDEFLATE_SUCCESS;
    }
  }

  bool deflate(const std::vector<unsigned char> &in, std::vector<unsigned char> *out) override {
    const size_t bound = gzip_ ? libdeflate_gzip_compress_bound(compressor_, in.size())
                               : libdeflate_zlib_compress_bound(compressor_, in.size());
    out->resize(bound);
    const size_t produced =
        gzip_ ? libdeflate_gzip_compress(compressor_, in.data(), in.size(), out->data(), bound)
              : libdeflate_zlib_compress(compressor_, in.data(), in.size(), out->data(), bound);
    out->resize(produced);
    return produced > 0;
  }

 private:
  bool gzip_;
  libdeflate_compressor *compressor_;
  libdeflate_decompressor *decompressor_;
};

std::unique_ptr<Codec> make_codec(bool libdeflate, bool gzip) {
  if (libdeflate) return std::make_unique<LibdeflateCodec>(gzip);
  return std::make_unique<ZlibCodec>(gzip);
}

bool write_file(const std::string &path, const std::vector<unsigned char> &data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return close(fd) == 0 && ok;
}

bool rewrite(Codec *codec, const std::string &dir, const std::string &name) {
  static std::vector<unsigned char> compressed, plain;
  std::string path = dir + "/" + name;
  if (!read_file(path, &compressed) || !codec->inflate(compressed, &plain)) return false;
  std::string temporary = dir + "/.floor-tmp";
  return codec->deflate(plain, &compressed) && write_file(temporary, compressed) &&
         rename(temporary.c_str(), path.c_str()) == 0;
}

uint32_t big_endian_at(const std::vector<unsigned char> &b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void put_big_endian(std::vector<unsigned char> *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Rewrites every chunk of one region file.  Counts them into *chunks.
bool rewrite_region(Codec *codec, const std::string &dir, const std::string &name, int *chunks) {
  constexpr size_t kSector = 4096;
  static std::vector<unsigned char> file, compressed, plain;
  std::string path = dir + "/" + name;
  if (!read_file(path, &file) || file.size() < 2 * kSector) return false;
  std::vector<unsigned char> image(file.begin(), file.begin() + 2 * kSector);
  for (size_t slot = 0; slot < 1024; ++slot) {
    const uint32_t location = big_endian_at(file, slot * 4);
    if (location == 0) continue;
    ++*chunks;
    const size_t at = (location >> 8) * kSector;
    if (at + 5 > file.size()) return false;
    const uint32_t length = big_endian_at(file, at);
    if (length < 1 || at + 4 + length > file.size()) return false;
    compressed.assign(file.begin() + at + 5, file.begin() + at + 4 + length);
    if (!codec->inflate(compressed, &plain) || !codec->deflate(plain, &compressed)) return false;
    const size_t start = image.size();
    const size_t sectors = (compressed.size() + 5 + kSector - 1) / kSector;
    image.resize(start + sectors * kSector);
    put_big_endian(&image, start, static_cast<uint32_t>(compressed.size() + 1));
    image[start + 4] = 2;
    std::copy(compressed.begin(), compressed.end(), image.begin() + start + 5);
    put_big_endian(&image, slot * 4, static_cast<uint32_t>(start / kSector << 8 | sectors));
  }
  std::string temporary = dir + "/.floor-tmp";
  return write_file(temporary, image) && rename(temporary.c_str(), path.c_str()) == 0;
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

int main(int argc, char **argv) {
  const bool libdeflate = argc == 3 && strcmp(argv[1], "-l") == 0;
  if (argc != 2 + libdeflate) {
    fprintf(stderr, "Usage: floor [-l] WORLD_DIR\n");
    return 1;
  }
  std::string world = argv[argc - 1];
  int chunks = 0, failed = 0;
  const std::string region_dir = world + "/region";
  std::vector<std::string> regions;
  for (const std::string &name : entries(region_dir))
    if (name.compare(0, 2, "r.") == 0) regions.push_back(name);
  if (!regions.empty()) {
    const std::unique_ptr<Codec> codec = make_codec(libdeflate, false);
    for (const std::string &name : regions)
      if (!rewrite_region(codec.get(), region_dir, name, &chunks)) ++failed;
    fprintf(stderr, "%d chunks in %zu region files, %d files failed\n", chunks, regions.size(),
            failed);
    return failed == 0 ? 0 : 1;
  }
  const std::unique_ptr<Codec> codec = make_codec(libdeflate, true);
  for (const std::string &a : entries(world)) {
    for (const std::string &b : entries(world + "/" + a)) {
      std::string dir = world + "/" + a + "/" + b;
      for (const std::string &name : entries(dir)) {
        if (name.size() < 6 || name.compare(0, 2, "c.") != 0) continue;
        ++chunks;
        if (!rewrite(codec.get(), dir, name)) ++failed;
      }
    }
  }
  fprintf(stderr, "%d chunks, %d failed\n", chunks, failed);
  return failed == 0 ? 0 : 1;
}
