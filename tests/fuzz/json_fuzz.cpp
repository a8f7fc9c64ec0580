// Fuzz target for the JSON reader: any input is read or refused without
// crashing, hanging or leaking; a refusal points inside the text; what is
// read, written back out canonically, reads again as the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

namespace {

// Escapes only what JSON forbids bare in a string: quote, backslash and control characters. Bytes
// from 0x80 up pass unchanged, so UTF-8 text survives.
void write_string(const std::string &s, std::string *out) {
  out->push_back('"');
  // With a signed char, bytes from 0x80 up would be negative and be taken for control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out->append(escape);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

// Calls itself for nested values, adds no white space and keeps elements and members in their
// stored order, so equal values give equal text.
void write(const JsonValue &v, std::string *out) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      out->append("null");
      break;
    case JsonValue::Kind::kBool:
      out->append(v.boolean() ? "true" : "false");
      break;
    case JsonValue::Kind::kNumber: {
      char number[32];
      // Seventeen significant digits are enough to read the same double back.
      snprintf(number, sizeof number, "%.17g", v.number());
      out->append(number);
      break;
    }
    case JsonValue::Kind::kString:
      write_string(v.string(), out);
      break;
    case JsonValue::Kind::kArray:
      out->push_back('[');
      for (size_t i = 0; i < v.elements().size(); i++) {
        if (i) out->push_back(',');
        write(v.elements()[i], out);
      }
      out->push_back(']');
      break;
    case JsonValue::Kind::kObject:
      out->push_back('{');
      for (size_t i = 0; i < v.members().size(); i++) {
        if (i) out->push_back(',');
        write_string(v.members()[i].key, out);
        out->push_back(':');
        write(v.members()[i].value, out);
      }
      out->push_back('}');
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  JsonValue value;
  JsonError error;
  if (!parse_json(text, &value, &error)) {
    // Line and column count from 1, and may reach one past the size because a fault can lie at the
    // end of the text: empty input has size 0 and position 1.
    if (error.message.empty() || error.line < 1 || error.column < 1 ||
        static_cast<size_t>(error.line) > size + 1 || static_cast<size_t>(error.column) > size + 1)
      abort();
    return 0;
  }
  std::string once;
  write(value, &once);
  JsonValue again;
  if (!parse_json(once, &again, &error)) abort();
  std::string twice;
  write(again, &twice);
  // Comparing the two writings stands in for comparing the values, so spacing and escapes of the
  // input do not matter.
  if (once != twice) abort();
  return 0;
}
