/*
 * Splits the text at its first comma, parses the two parts separately into the caller's struct,
 * and prints the result on request.
 */
#include "archive/start_position.h"

#include <cstring>
#include <optional>
#include <string>

#include "core/numbers.h"
#include "core/report.h"

status read_start_position(const char* text, start_position& at) {
  std::string pos = text;
  // For "100,20" the comma is at index 3, so pos is cut to "100"; without a comma at.offset keeps
  // its earlier value.
  if (const char* comma = std::strchr(text, ',')) {
    std::optional<uint32_t> offset = parse_number(comma + 1);
    if (!offset) return status::failure("Invalid number %s\n", comma + 1);
    at.offset = static_cast<int32_t>(*offset);
    pos.resize(static_cast<size_t>(comma - text));
  }
  std::optional<uint32_t> value = parse_number(pos.c_str());
  if (!value) return status::failure("Invalid number %s\n", pos.c_str());
  at.pos = static_cast<int32_t>(*value);
  return {};
}

void report_start_position(const start_position& at) {
  prterror('m', "Starting at %ld (offset %ld)\n", static_cast<long>(at.pos),
           static_cast<long>(at.offset));
}
