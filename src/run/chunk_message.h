// chunk_message.h -- the lines a chunk's processing prints, kept with the
// chunk until it is written back.
#ifndef CHUNKEDIT_CHUNK_MESSAGE_H_
#define CHUNKEDIT_CHUNK_MESSAGE_H_

#include <string>

// Writes one line about the chunk in hand (printf-style) to standard error.
// While a MessageSink lives on this thread the line goes to its string
// instead, so that the writer can print it once the chunk has been written
// back, in walk order, whatever the number of writer threads.  The pipeline
// and the block tools print every per-chunk message through it.
void chunk_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Collects the chunk messages of one scope into *messages.
class MessageSink {
 public:
  explicit MessageSink(std::string *messages);
  ~MessageSink();
  MessageSink(const MessageSink &) = delete;
  MessageSink &operator=(const MessageSink &) = delete;

 private:
  std::string *previous_;
};

#endif  // CHUNKEDIT_CHUNK_MESSAGE_H_
