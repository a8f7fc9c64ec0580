// cli/messages.h -- forming the texts the command line refuses things with.
#ifndef CHUNKEDIT_CLI_MESSAGES_H_
#define CHUNKEDIT_CLI_MESSAGES_H_

#include <cstdio>
#include <string>
#include <utility>

#include "base/status.h"

// What printf would print for format and args.
template <typename... Args>
std::string printed(const char *format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// A refusal of the command line, message its what().
inline Status invalid(std::string message) {
  return Status::error(StatusCode::kInvalid, 0, std::move(message));
}

#endif  // CHUNKEDIT_CLI_MESSAGES_H_
