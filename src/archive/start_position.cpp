#include "archive/start_position.h"

#include <cstring>

#include "core/numbers.h"
#include "core/report.h"

start_position read_start_position(char* text) {
  start_position at;
  if (char* comma = std::strchr(text, ',')) {
    at.offset = static_cast<int32_t>(parse_number(comma + 1));
    *comma = '\0';
  }
  at.pos = static_cast<int32_t>(parse_number(text));
  return at;
}

void report_start_position(const start_position& at) {
  prterror('m', "Starting at %ld (offset %ld)\n", static_cast<long>(at.pos),
           static_cast<long>(at.offset));
}
