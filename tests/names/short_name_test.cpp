// Short-name fixing, host names and generation suffixes.

#include "names/short_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/entry_names.h"
#include "archive/format.h"

namespace {

// The order of the first 26 entries matters, because they serve as replacements picked by
// position; moving one changes the short names produced. The dot is absent, so a dot inside a
// component is replaced.
TEST(LegalChars, TableOrderAndReplacementEntries) {
  ASSERT_EQ(std::strlen(legal_chars), 78u);
  EXPECT_EQ(std::string(legal_chars, 26), "tabcdefghijklmnopqrs_uvwxy");
  EXPECT_EQ(std::string(legal_chars + 63), "@^`{}~!#$%&'()-");
  EXPECT_EQ(std::strchr(legal_chars, '.'), nullptr);
}

// The expected replacements follow the character code modulo 26: a space is 32, giving entry 6,
// "f"; "+" is 43, giving entry 17, "q". Codes are taken as unsigned, so 255 gives entry 21, "u".
// An empty component becomes "X", so the buffer needs room for one character even then.
TEST(FixComponent, Replacements) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "X"},
      {".x", "_x"},
      {"a b", "afb"},
      {"a+b", "aqb"},
      {"a;b", "agb"},
      {"a\\b", "anb"},
      {"a.b", "a_b"},
      {"Ok-Name_1", "Ok-Name_1"},
      {"@^`{}~!#$%&'()-", "@^`{}~!#$%&'()-"},
      {"\x80\xff", "xu"},  // codes 128 and 255: entries 24 and 21
      {"[]", "mo"},        // codes 91 and 93: entries 13 and 15
  };
  for (const auto& c : cases) {
    char s[32];
    std::strcpy(s, c.in);
    fix_component(s);
    EXPECT_STREQ(s, c.out) << c.in;
  }
}

// The path is split first and each part is fixed after that. ".profile" has an empty base, which
// turns into "X", and "ninechars." splits into "ninechar" and "s.", whose dot becomes "_".
TEST(FixName, ShortNames) {
  struct {
    const char* path;
    const char* out;
  } cases[] = {
      {"my file.text", "myffile.tex"},
      {"a+b.c", "aqb.c"},
      {".profile", "X.pro"},
      {"abcdefghijk", "abcdefgh.ijk"},
      {"c:/src/lib/foo.c", "foo.c"},
      {"dir.x/name", "name"},
      {"", "X"},
      {"README", "README"},
      {"a.b.c", "a_b.c"},
      {"ninechars.", "ninechar.s_"},
  };
  for (const auto& c : cases) {
    // Room for 8 + 1 + 3 characters and the terminator.
    char out[13];
    fix_name(c.path, out);
    EXPECT_STREQ(out, c.out) << c.path;
  }
}

// The directory alone exceeds what parse accepts, yet the last component is still found and
// shortened.
TEST(FixName, PathLongerThanParseLimitStillGivesItsShortName) {
  std::string path = std::string(300, 'd') + "/name.txt";
  char out[13];
  fix_name(path.c_str(), out);
  EXPECT_STREQ(out, "name.txt");
  std::string long_component(400, 'q');
  fix_name(long_component.c_str(), out);
  EXPECT_STREQ(out, "qqqqqqqq.qqq");
}

// A single component stays as it is, even when long or holding spaces, ":" or "\\". Once there is
// a "/", only the last component is used, in its short form. Empty, "." and ".." cannot name a
// file and are replaced.
TEST(FixHostName, KeepsWhatTheHostHoldsAndFixesTheRest) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"my file.text", "my file.text"},
      {"x:abcdefghijklm", "x:abcdefghijklm"},
      {"Read Me\\.TXT", "Read Me\\.TXT"},
      {"dir/name.txt", "name.txt"},
      {"a/b/my file.text", "myffile.tex"},
      {"", "X"},
      {".", "X"},
      {"..", "_"},
      {"dir/", "X"},
      {"../..", "_"},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    // The name is changed in place and the same pointer is returned.
    EXPECT_EQ(fix_host_name(buf), buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // Two bytes are enough for an empty name, as exactly "X" and its terminator are written.
  char tiny[2] = "";
  EXPECT_STREQ(fix_host_name(tiny), "X");
}

// The suffix is appended in place, so the buffer needs up to six more characters, as for ";65535".
// Generation 0 is still written as ";0".
TEST(AddVersionSuffix, OnlyWithGenerationsEnabled) {
  char name[32] = "main.c";
  add_version_suffix(name, false, 4);
  EXPECT_STREQ(name, "main.c");
  add_version_suffix(name, true, 65535);
  EXPECT_STREQ(name, "main.c;65535");
  std::strcpy(name, "x");
  add_version_suffix(name, true, 0);
  EXPECT_STREQ(name, "x;0");
}

// This overload reads the switch from the entry's own flags: number 4 is ignored until gen_flags
// has the enabled bit.
TEST(AddVersionSuffix, AnEntryShowsItsOwnGenerationSwitch) {
  dir_entry e{};
  char name[32] = "main.c";
  e.gen_number = 4;
  add_version_suffix(name, e);
  EXPECT_STREQ(name, "main.c");
  e.gen_flags = fmt::gen_enabled_flag;
  e.gen_number = 65535;
  add_version_suffix(name, e);
  EXPECT_STREQ(name, "main.c;65535");
}

}  // namespace
