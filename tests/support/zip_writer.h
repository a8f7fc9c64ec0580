// zip_writer.h -- builds small zip archives for the tests of the zip reader
// and of reading a mod's .jar, with zlib's raw deflate, so the bytes do not
// come from the code under test.
#ifndef CHUNKEDIT_TESTS_ZIP_WRITER_H_
#define CHUNKEDIT_TESTS_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

struct ZipFileSpec {
  std::string name;
  std::string content;
  bool deflate = true;
};

// A zip archive of files, in their order, with a central directory and an
// end record (comment appended).
std::vector<unsigned char> build_zip(const std::vector<ZipFileSpec> &files,
                                     const std::string &comment = "");

// Offsets into an archive build_zip made, for tests that damage one.
inline constexpr size_t kZipEndRecordSize = 22;

#endif  // CHUNKEDIT_TESTS_ZIP_WRITER_H_
