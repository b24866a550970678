// The names under which entries are shown and selected.

#include "archive/entry_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(EntryNames, LongNameShownOnlyFromKnownHostsButAlwaysInTheFullPath) {
  // The host decides only the shown name: with a long name present, hosts 0 and 2 show it and host
  // 3 falls back to the short one, while the full path uses the long name in all three rows.
  struct {
    const char* long_name;
    const char* dir_name;
    uint16_t host;
    const char* shown;
    const char* full;
  } cases[] = {
      {"Long Name.txt", "", 0, "Long Name.txt", "Long Name.txt"},
      {"Long Name.txt", "a/b", 2, "Long Name.txt", "a/b/Long Name.txt"},
      {"Long Name.txt", "a/b", 3, "short.txt", "a/b/Long Name.txt"},
      {"", "a/b/", 0, "short.txt", "a/b/short.txt"},
      {"", "", 7, "short.txt", "short.txt"},
  };
  for (auto c : cases) {
    dir_entry e{};
    std::strcpy(e.short_name, "short.txt");
    if (*c.long_name) {
      std::strcpy(e.long_name, c.long_name);
      // A stored length counts the NUL: the 13 characters of "Long Name.txt" give 14. An absent
      // name keeps the length 0 it got from e{}.
      e.long_name_len = static_cast<uint8_t>(std::strlen(c.long_name) + 1);
    }
    if (*c.dir_name) {
      std::strcpy(e.dir_name, c.dir_name);
      e.dir_name_len = static_cast<uint8_t>(std::strlen(c.dir_name) + 1);
    }
    e.host_system = c.host;
    EXPECT_STREQ(entry_name(e), c.shown);
    EXPECT_EQ(entry_full_path(e), c.full);
  }
}

TEST(EntryNames, FullPathOfTheLongestNamesIsHeldWhole) {
  dir_entry e{};
  std::string dir(255, 'd');
  std::string name(255, 'n');
  // 256 bytes are the 255 letters and their NUL, so the joined path has 255 + 1 + 255 = 511
  // characters.
  std::memcpy(e.dir_name, dir.c_str(), 256);
  std::memcpy(e.long_name, name.c_str(), 256);
  e.dir_name_len = 255;
  e.long_name_len = 255;
  EXPECT_EQ(entry_full_path(e), dir + "/" + name);
}

TEST(EntryNames, JoinDirName) {
  // A slash is put in only after a non-empty directory that does not end in one.
  struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {{"a/b", "f", "a/b/f"}, {"a/", "f", "a/f"}, {"", "f", "f"}, {"/", "f", "/f"}};
  for (auto c : cases) {
    char out[64];
    EXPECT_STREQ(join_dir_name(out, c.dir, c.name), c.joined);
  }
}

}  // namespace
