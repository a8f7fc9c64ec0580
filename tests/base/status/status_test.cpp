// The status type: the code a failed system call maps to, the reason the
// messages print, and a success that allocates nothing.

#include "base/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Every allocation of this test program is counted, so that a test can see
// whether the code it runs allocated.
void *operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, size_t) noexcept {
  std::free(p);
}

namespace {

TEST(Status, FromErrnoMapsTheCallsError) {
  const struct {
    int err;
    StatusCode code;
  } cases[] = {
      {ENOENT, StatusCode::kNotFound},  {ENOTDIR, StatusCode::kNotFound},
      {EEXIST, StatusCode::kExists},    {ENOTEMPTY, StatusCode::kExists},
      {EWOULDBLOCK, StatusCode::kBusy}, {EAGAIN, StatusCode::kBusy},
      {EFBIG, StatusCode::kTooLarge},   {ENOMEM, StatusCode::kNoMemory},
      {EINVAL, StatusCode::kInvalid},   {EACCES, StatusCode::kIo},
      {ENOSPC, StatusCode::kIo},        {EIO, StatusCode::kIo},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    const Status s = Status::from_errno(c.err, "world/region/r.0.0.mca");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(s.error_number(), c.err);
    EXPECT_EQ(s.what(), "world/region/r.0.0.mca");
    // The text after " - " in the messages is the system's own.
    EXPECT_EQ(s.reason(), std::strerror(c.err));
  }
}

// Without an errno the reason is the code's own text; the one for an entry
// that is no regular file is the one the messages have always printed.
TEST(Status, ReasonWithoutErrnoNamesTheCode) {
  EXPECT_EQ(Status::error(StatusCode::kNotRegular, 0).reason(), "not a regular file");
  EXPECT_EQ(Status::error(StatusCode::kNotFound, 0).reason(), std::strerror(ENOENT));
  EXPECT_EQ(Status::error(StatusCode::kNoMemory, 0).reason(), std::strerror(ENOMEM));
  EXPECT_EQ(Status::error(StatusCode::kMalformed, 0, "c.0.0.dat").what(), "c.0.0.dat");
  EXPECT_EQ(Status::error(StatusCode::kMalformed, 0).error_number(), 0);
  // An errno given with a code of its own is what the reason tells.
  EXPECT_EQ(Status::error(StatusCode::kTooLarge, ENOSPC).reason(), std::strerror(ENOSPC));
}

Status succeed() {
  return Status();
}

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Status::error(StatusCode::kInvalid, 0, std::string(1, c));
  return c - '0';
}

// A success is returned on every chunk: it must cost no allocation, and
// neither may asking it what it holds.
TEST(Status, SuccessAllocatesNothing) {
  const long before = allocations.load();
  Status s = succeed();
  const Status copy = s;
  Result<int> digit = parse_digit('7');
  const bool all_ok = s.ok() && copy.ok() && digit.ok() && digit.status().ok() &&
                      s.code() == StatusCode::kOk && s.error_number() == 0 && s.what().empty();
  EXPECT_EQ(allocations.load(), before);
  EXPECT_TRUE(all_ok);
  EXPECT_EQ(digit.value(), 7);

  // A failure allocates once, and its copies share it.
  const long failing = allocations.load();
  const Status failed = Status::error(StatusCode::kMalformed, 0);
  const Status shared = failed;
  EXPECT_EQ(allocations.load(), failing + 1);
  EXPECT_EQ(shared.code(), StatusCode::kMalformed);

  const Result<int> bad = parse_digit('x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().code(), StatusCode::kInvalid);
  EXPECT_EQ(bad.status().what(), "x");
}

}  // namespace
