/*
 * Measures a failure's text, then formats it into a string of that length.
 */
#include "core/status.h"

#include <cstdarg>
#include <cstdio>

status status::failure(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  // The measuring pass uses up args; the second pass reads this copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  return status(state::failed, std::move(text));
}
