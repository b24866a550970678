// Whether a standard stream is a terminal is asked once, as the run starts
// (core/settings.h): it does not change during a run, and names are shown
// once per file.

#include "names/shown_name.h"

#include "core/settings.h"
#include "host/console.h"

namespace {

bool shows_on_terminal(std::FILE* out) {
  if (out == stdout) return terminals.out;
  if (out == stderr) return terminals.err;
  return is_terminal(out);
}

bool has_control_byte(const char* name) {
  for (const char* p = name; *p; ++p) {
    if (is_control_byte(static_cast<unsigned char>(*p))) return true;
  }
  return false;
}

}  // namespace

display_name::display_name(const char* name, std::FILE* out) : shown_(name) {
  if (!name || !has_control_byte(name) || !shows_on_terminal(out)) return;
  shown_ = nullptr;
  safe_ = name;
  for (char& c : safe_) {
    if (is_control_byte(static_cast<unsigned char>(c))) c = '?';
  }
}
