/*
 * Routes printf-style lines either to standard error or to a string, by two thread-local pointers
 * that a MessageSink sets and puts back when it ends.
 */
#include "base/chunk_message.h"

#include <cstdarg>
#include <cstdio>

namespace {

thread_local std::string *message_sink = nullptr;
thread_local const std::string *message_chunk = nullptr;

}  // namespace

const char *chunk_in_hand() {
  return message_chunk != nullptr ? message_chunk->c_str() : "";
}

// The old pointers are kept so that sinks can nest; they must end in reverse order on the thread
// that made them.
MessageSink::MessageSink(std::string *messages, const std::string *chunk)
    : previous_(message_sink), previous_chunk_(message_chunk) {
  message_sink = messages;
  message_chunk = chunk;
}

MessageSink::~MessageSink() {
  message_sink = previous_;
  message_chunk = previous_chunk_;
}

void chunk_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (message_sink == nullptr) {
    std::vfprintf(stderr, format, args);
  } else {
    va_list again;
    // The first vsnprintf uses up args, and a line of 256 characters or more needs a second pass.
    va_copy(again, args);
    char line[256];
    int n = std::vsnprintf(line, sizeof line, format, args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
      message_sink->append(line, static_cast<size_t>(n));
    } else if (n > 0) {
      size_t old_size = message_sink->size();
      message_sink->resize(old_size + static_cast<size_t>(n) + 1);
      std::vsnprintf(&(*message_sink)[old_size], static_cast<size_t>(n) + 1, format, again);
      message_sink->resize(old_size + static_cast<size_t>(n));
    }
    va_end(again);
  }
  va_end(args);
}
