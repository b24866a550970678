#include "names/shown_name.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// On a terminal every control byte, and only those, is shown as "?"; bytes
// above 0x7F (UTF-8 names) stay.  Elsewhere the name itself is handed back.
TEST(DisplayName, ControlBytesOnATerminalOnly) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* terminal = fdopen(slave, "w");
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(terminal && file);
  struct name_case {
    std::string name, on_terminal;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"a\x1b[31mb.txt", "a?[31mb.txt"},
      {"bell\a\x7f", "bell??"},
      {"tab\there\nand\rcr", "tab?here?and?cr"},
      {"\x01\x1f ~", "?? ~"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_name(c.name.c_str(), terminal).c_str(), c.on_terminal) << c.name;
    display_name elsewhere(c.name.c_str(), file);
    EXPECT_EQ(elsewhere.c_str(), c.name.c_str()) << "not copied: " << c.name;
  }
  EXPECT_STREQ(display_name(nullptr, terminal).c_str(), "");
  std::fclose(terminal);
  std::fclose(file);
  close(master);
}

}  // namespace
