// floor WORLD_DIR -- the unavoidable work of a run, for comparison: for each
// chunk file of the world, read it and inflate it whole, deflate it again at
// zlib's default level into a temporary file beside it, and rename that over
// the chunk.  In a world with region files (region/r.X.Z.mcr or .mca), the
// same for every chunk of every region file, each file written anew with its
// chunks one after another.  No NBT parsing, no processing, no flush to the
// disk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// The zlib streams are made once and reset for each chunk, so that the floor
// pays for compressing, not for setting up.
// Window bits 15 + 16 read and write gzip (chunk files), 15 zlib (region
// files).
struct Streams {
  z_stream in{};
  z_stream out{};
  explicit Streams(int window_bits) {
    inflateInit2(&in, window_bits);
    deflateInit2(&out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  }
  ~Streams() {
    inflateEnd(&in);
    deflateEnd(&out);
  }
};

bool inflate_whole(z_stream *zs, const std::vector<unsigned char> &in,
                   std::vector<unsigned char> *out) {
  inflateReset(zs);
  if (out->size() < in.size() * 8) out->resize(in.size() * 8 + 65536);
  zs->next_in = const_cast<unsigned char *>(in.data());
  zs->avail_in = static_cast<uInt>(in.size());
  int rc;
  for (;;) {
    zs->next_out = out->data() + zs->total_out;
    zs->avail_out = static_cast<uInt>(out->size() - zs->total_out);
    rc = inflate(zs, Z_NO_FLUSH);
    if (rc != Z_OK || zs->avail_out != 0) break;
    out->resize(out->size() * 2);
  }
  out->resize(zs->total_out);
  return rc == Z_STREAM_END;
}

bool deflate_whole(z_stream *zs, const std::vector<unsigned char> &in,
                   std::vector<unsigned char> *out) {
  deflateReset(zs);
  out->resize(deflateBound(zs, in.size()) + 64);
  zs->next_in = const_cast<unsigned char *>(in.data());
  zs->avail_in = static_cast<uInt>(in.size());
  zs->next_out = out->data();
  zs->avail_out = static_cast<uInt>(out->size());
  int rc = deflate(zs, Z_FINISH);
  out->resize(zs->total_out);
  return rc == Z_STREAM_END;
}

bool write_file(const std::string &path, const std::vector<unsigned char> &data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return close(fd) == 0 && ok;
}

bool rewrite(Streams *streams, const std::string &dir, const std::string &name) {
  static std::vector<unsigned char> compressed, plain;
  std::string path = dir + "/" + name;
  if (!read_file(path, &compressed) || !inflate_whole(&streams->in, compressed, &plain))
    return false;
  std::string temporary = dir + "/.floor-tmp";
  return deflate_whole(&streams->out, plain, &compressed) && write_file(temporary, compressed) &&
         rename(temporary.c_str(), path.c_str()) == 0;
}

uint32_t big_endian_at(const std::vector<unsigned char> &b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void put_big_endian(std::vector<unsigned char> *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Rewrites every chunk of one region file.  Counts them into *chunks.
bool rewrite_region(Streams *streams, const std::string &dir, const std::string &name,
                    int *chunks) {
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
    if (!inflate_whole(&streams->in, compressed, &plain) ||
        !deflate_whole(&streams->out, plain, &compressed))
      return false;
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
  if (argc != 2) {
    fprintf(stderr, "Usage: floor WORLD_DIR\n");
    return 1;
  }
  std::string world = argv[1];
  int chunks = 0, failed = 0;
  const std::string region_dir = world + "/region";
  std::vector<std::string> regions;
  for (const std::string &name : entries(region_dir))
    if (name.compare(0, 2, "r.") == 0) regions.push_back(name);
  if (!regions.empty()) {
    Streams streams(15);
    for (const std::string &name : regions)
      if (!rewrite_region(&streams, region_dir, name, &chunks)) ++failed;
    fprintf(stderr, "%d chunks in %zu region files, %d files failed\n", chunks, regions.size(),
            failed);
    return failed == 0 ? 0 : 1;
  }
  Streams streams(15 + 16);
  for (const std::string &a : entries(world)) {
    for (const std::string &b : entries(world + "/" + a)) {
      std::string dir = world + "/" + a + "/" + b;
      for (const std::string &name : entries(dir)) {
        if (name.size() < 6 || name.compare(0, 2, "c.") != 0) continue;
        ++chunks;
        if (!rewrite(&streams, dir, name)) ++failed;
      }
    }
  }
  fprintf(stderr, "%d chunks, %d failed\n", chunks, failed);
  return failed == 0 ? 0 : 1;
}
