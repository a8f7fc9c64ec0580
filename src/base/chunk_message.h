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

// The name of the chunk whose messages this thread collects (as the walk
// names it: "region/r.0.0.mca:3,4"), or "" when the sink was given none.
const char *chunk_in_hand();

// Collects the chunk messages of one scope into *messages; chunk, when given,
// names the chunk they are about and must outlive the sink.
class MessageSink {
 public:
  explicit MessageSink(std::string *messages, const std::string *chunk = nullptr);
  ~MessageSink();
  MessageSink(const MessageSink &) = delete;
  MessageSink &operator=(const MessageSink &) = delete;

 private:
  std::string *previous_;
  const std::string *previous_chunk_;
};

#endif  // CHUNKEDIT_CHUNK_MESSAGE_H_
