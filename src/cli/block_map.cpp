#include "cli/block_map.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

#include "cli/messages.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The words of text, split at runs of white space outside brackets (a
// pattern may hold spaces between its brackets, as the game's commands do).
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  int depth = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const char c = end ? ' ' : text[i];
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
    if (is_space(c) && (depth == 0 || end)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  return out;
}

// The rule on line (comment and ends trimmed, not empty), or the fault.
Status read_rule(std::string_view rule, const std::string &where, MapLine *out) {
  const size_t arrow = rule.find("->");
  std::vector<std::string_view> left, right;
  if (arrow != std::string_view::npos) {
    left = words(rule.substr(0, arrow));
    right = words(rule.substr(arrow + 2));
    if (right.empty() && left.size() == 1)
      return invalid(where + " has no new block: write the block that takes the place of " +
                     std::string(left[0]) + " after the arrow");
  } else {
    left = words(rule);
    if (left.size() == 1) return invalid(where + " has no new block: write OLD NEW or OLD -> NEW");
    if (left.size() == 2) right = {left[1]}, left.resize(1);
  }
  if (left.size() != 1 || right.size() != 1)
    return invalid(where + " is no rule: write one OLD and one NEW, OLD NEW or OLD -> NEW");
  out->old_text = left[0];
  out->new_text = right[0];
  return Status();
}

}  // namespace

Status read_map_lines(const char *path, std::vector<MapLine> *lines) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  const std::string name = standard_input ? "standard input" : path;
  std::ifstream file;
  if (!standard_input) {
    // The name is UTF-8: through a path, so that Windows opens it as such.
    // Binary, so that every system reads the same lines ("\r" is trimmed as
    // white space).
    const std::string_view utf8(path);
    file.open(std::filesystem::path(std::u8string(utf8.begin(), utf8.end())), std::ios::binary);
    if (!file)
      return Status::error(StatusCode::kIo, errno,
                           "Could not read the map " + name + " - " + std::strerror(errno));
  }
  std::istream &in = standard_input ? std::cin : file;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view rule(line);
    // A byte order mark, which some editors put before UTF-8 text.
    if (number == 1 && rule.starts_with("\xEF\xBB\xBF")) rule.remove_prefix(3);
    rule = trimmed(rule.substr(0, rule.find('#')));
    if (rule.empty()) continue;
    MapLine read;
    read.number = number;
    read.where = name + ":" + std::to_string(number) + ": rule " + std::string(rule);
    if (Status s = read_rule(rule, read.where, &read); !s.ok()) return s;
    lines->push_back(std::move(read));
  }
  if (in.bad())
    return Status::error(StatusCode::kIo, errno,
                         "Could not read the map " + name + " - " + std::strerror(errno));
  if (lines->empty()) return invalid("The map " + name + " holds no rule");
  return Status();
}
