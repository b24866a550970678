// Names as they are shown.  A name read from an archive or from the disk can
// hold any byte; sent to a terminal, control bytes would act on it (escape
// sequences can move the cursor, retitle the window or hide text), so there
// they are shown as "?".  A pipe or a file gets the bytes as they are.
#pragma once

#include <cstdio>
#include <string>

// The text of name as it is to be shown on out: every byte below 0x20 and
// 0x7F becomes "?" when out is a terminal, one for one, so column widths
// stay the same; otherwise name itself.  Borrows name: the object must not
// outlive it.  Meant as a temporary in the call that prints:
//   prterror('m', "%-12s -- ", display_name(name).c_str());
class display_name {
 public:
  explicit display_name(const char* name, std::FILE* out = stdout);
  const char* c_str() const { return shown_ ? shown_ : safe_.c_str(); }

 private:
  const char* shown_;  // name itself when nothing needs changing
  std::string safe_;
};

// True for the bytes a terminal would act on.
inline bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }
