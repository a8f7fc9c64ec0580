/*
 * Turns a backup's bookkeeping into manifest text and back, and supplies the path and checksum
 * helpers that go with it. Writing goes through the head and line builders, which return strings
 * and leave the file access to their caller. Reading splits the text at line ends, takes the head
 * until the format line switches it to entries, and stops at the first entry it cannot accept.
 * Paths are escaped on the way out; on the way in they are unescaped and checked, so a manifest
 * cannot name a place outside the directory it is applied to.
 */
#include "run/backup_format.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/file_system.h"
#include "base/platform.h"
#include "run/backup.h"

namespace {

constexpr char kWorldLine[] = "world: ";
// The last line of a manifest's head from the version that lists the files
// kept and created on, the one this code writes.
constexpr char kFormatLine[] = "format: 2";
constexpr char kKeptLine[] = "kept ";
constexpr char kCreatedLine[] = "created ";

// A path in the manifest, with its backslashes and line ends written \\ and
// \n, so that each line is one entry whatever the names.
std::string escaped(const std::string &rel) {
  std::string out;
  for (char c : rel) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The path escaped wrote as text, when it is one restore may touch: relative,
// with no empty, "." or ".." part, and not the manifest.
bool parse_path(const std::string &text, std::string *rel) {
  rel->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash must be followed by another or by n; one at the end of the text, or before any
    // other character, fails the whole path.
    if (text[i] != '\\') {
      *rel += text[i];
    } else if (++i < text.size() && (text[i] == '\\' || text[i] == 'n')) {
      *rel += text[i] == 'n' ? '\n' : '\\';
    } else {
      return false;
    }
  }
  // Compares the whole path, so a file of the same name in a subdirectory is accepted.
  if (*rel == Backup::kManifest) return false;
  // The bound is <= so that an empty path or a trailing slash still yields a last, empty part: for
  // "a/" start becomes 2, equal to the size, and the path is refused.
  for (size_t start = 0; start <= rel->size();) {
    size_t end = rel->find('/', start);
    if (end == std::string::npos) end = rel->size();
    const std::string part = rel->substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Reads a "kept SIZE CHECKSUM PATH" line's fields after "kept ".  False
// when they are not such.
bool parse_kept(const std::string &fields, std::string *rel, Listed *listed) {
  const size_t space1 = fields.find(' ');
  const size_t space2 = space1 == std::string::npos ? space1 : fields.find(' ', space1 + 1);
  // Refuses an empty size or checksum, which would pass the digit check below and be read as 0.
  if (space2 == std::string::npos || space1 == 0 || space2 == space1 + 1) return false;
  const auto number = [&](size_t from, size_t to, int base, uint64_t *out) {
    // strtoull by itself would accept leading blanks, a sign or a 0x prefix, so only plain digits
    // get through to it; hex digits must be lower case, as kept_line writes them.
    const std::string digits = fields.substr(from, to - from);
    if (digits.find_first_not_of(base == 10 ? "0123456789" : "0123456789abcdef") !=
        std::string::npos)
      return false;
    // strtoull reports overflow only through errno and leaves it alone on success, so it has to be
    // cleared first.
    errno = 0;
    *out = std::strtoull(digits.c_str(), nullptr, base);
    return errno == 0;
  };
  // The path is everything after the second space, so it may contain spaces itself.
  return number(0, space1, 10, &listed->size) &&
         number(space1 + 1, space2, 16, &listed->checksum) &&
         parse_path(fields.substr(space2 + 1), rel);
}

}  // namespace

std::string parent_of(const std::string &path) {
  // Trailing slashes are skipped first: "a/b/" gives "a", not "a/b".
  const size_t last = path.find_last_not_of('/');
  if (last == std::string::npos) return "/";
  const size_t slash = path.find_last_of('/', last);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Result<std::string> absolute_path(const std::string &path) {
  std::string resolved;
  if (Status status = real_path(path, &resolved); !status.ok()) return status;
  return resolved;
}

Status make_directories(const std::string &root, const std::string &rel_dir) {
  // Works from the top down, since a directory needs its parent: "a/b" makes root/a, then
  // root/a/b, where end is npos and substr takes the whole path.
  for (size_t end = 0; end != std::string::npos;) {
    end = rel_dir.find('/', end + 1);
    const std::string dir = root + "/" + rel_dir.substr(0, end);
    Status made = file_system().make_directory(dir, 0777);
    if (!made.ok() && made.error_number() != EEXIST)
      return made.error_number() != 0 ? made : Status::from_errno(EIO, dir);
  }
  return Status();
}

Status digest_file(const std::string &path, Digest *digest) {
  if (!digest->ok()) return Status::from_errno(ENOMEM, path);
  std::vector<unsigned char> bytes;
  if (const Status read = file_system().read_file(path, SIZE_MAX, &bytes); !read.ok())
    return read.error_number() != 0 ? read : Status::from_errno(EINVAL, path);
  digest->add(bytes.data(), bytes.size());
  return Status();
}

std::string manifest_head(const std::string &world, const std::string &command_line) {
  return std::string("chunkedit backup\n") + kWorldLine + world + "\ncommand: " + command_line +
         "\ntime: " + local_time_text(std::time(nullptr)) + "\n" + kFormatLine + "\n";
}

std::string kept_line(const Digest &digest, const std::string &rel) {
  char fields[64];
  // At most 20 digits, 16 hex digits, two spaces and the terminator, 39 bytes, so the buffer
  // cannot truncate.
  std::snprintf(fields, sizeof fields, "%" PRIu64 " %016" PRIx64 " ", digest.size(),
                digest.checksum());
  return kKeptLine + std::string(fields) + escaped(rel) + "\n";
}

std::string created_line(const std::string &rel) {
  return kCreatedLine + escaped(rel) + "\n";
}

Manifest parse_manifest(const std::vector<unsigned char> &bytes) {
  const std::string text(bytes.begin(), bytes.end());
  Manifest manifest;
  size_t number = 0;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!manifest.lists_files) {
      // Only the first world line with a non-empty value counts; other head lines are passed over.
      if (line.compare(0, sizeof kWorldLine - 1, kWorldLine) == 0 && manifest.world.empty()) {
        manifest.world = line.substr(sizeof kWorldLine - 1);
      } else if (line == kFormatLine) {
        manifest.lists_files = true;
      } else if (line.compare(0, 8, "format: ") == 0) {
        manifest.unknown_format = line;
        return manifest;
      }
      continue;
    }
    std::string rel;
    Listed listed;
    // A path listed as kept twice fails at emplace and falls through to the damaged case.
    if (line.compare(0, sizeof kKeptLine - 1, kKeptLine) == 0 &&
        parse_kept(line.substr(sizeof kKeptLine - 1), &rel, &listed) &&
        manifest.kept.emplace(rel, listed).second)
      continue;
    if (line.compare(0, sizeof kCreatedLine - 1, kCreatedLine) == 0 &&
        parse_path(line.substr(sizeof kCreatedLine - 1), &rel)) {
      manifest.created.push_back(rel);
      continue;
    }
    // Counted from 1 with the head included; entries read before it stay in the result.
    manifest.damaged_line = number;
    return manifest;
  }
  return manifest;
}
