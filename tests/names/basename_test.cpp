// Name parts, short-name fixing, generation suffixes and directory chains.

#include "names/basename.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "archive/format.h"
#include "support/run_qob.h"

namespace fs = std::filesystem;

namespace {

// A replaced character takes the entry at its code modulo 26. The underscore stands at entry 20,
// where '.' (46) lands, so moving an entry changes the names produced.
TEST(LegalChars, TableOrderAndReplacementEntries) {
  ASSERT_EQ(std::strlen(legal_chars), 78u);
  EXPECT_EQ(std::string(legal_chars, 26), "tabcdefghijklmnopqrs_uvwxy");
  EXPECT_EQ(std::string(legal_chars + 63), "@^`{}~!#$%&'()-");
  EXPECT_EQ(std::strchr(legal_chars, '.'), nullptr);
}

// A space (32) takes entry 6, 'f', and '+' (43) takes entry 17, 'q'. Characters found in the table
// stay as they are, and an empty component becomes "X" so that a name is left.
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

// The last dot divides the name, and earlier dots become '_'. The stem is cut to 8 characters and
// the extension to 3, while a name without a dot runs on into the extension: "abcdefghijk" gives
// "abcdefgh.ijk".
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
    // Room for 8 characters, a dot, 3 characters and the terminator.
    char out[13];
    fix_name(c.path, out);
    EXPECT_STREQ(out, c.out) << c.path;
  }
}

TEST(FixName, PathLongerThanParseLimitStillGivesItsShortName) {
  std::string path = std::string(300, 'd') + "/name.txt";
  char out[13];
  fix_name(path.c_str(), out);
  EXPECT_STREQ(out, "name.txt");
  std::string long_component(400, 'q');
  fix_name(long_component.c_str(), out);
  EXPECT_STREQ(out, "qqqqqqqq.qqq");
}

// Names without a '/' mostly come through whole, even with spaces or a long extension. Once a '/'
// occurs, the last part is shortened as fix_name does it; empty, "." and ".." give "X", "X" and
// "_".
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
    EXPECT_EQ(fix_host_name(buf), buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // Two bytes are enough for an empty name, since it grows to "X" and its terminator.
  char tiny[2] = "";
  EXPECT_STREQ(fix_host_name(tiny), "X");
}

// Here '/' alone separates parts, so the backslash and the colon stay in the name. The stem ends
// at the last dot of the last part, and the result is cut to 255 characters to fit a 256-byte
// buffer.
TEST(NameParts, BasenameAndStem) {
  char out[256];
  basename("a/b\\c:d.tar.gz", out);
  EXPECT_STREQ(out, "b\\c:d.tar.gz");
  name_stem("a/b\\c:d.tar.gz", out);
  EXPECT_STREQ(out, "b\\c:d.tar");
  name_stem("dir.x/plain", out);
  EXPECT_STREQ(out, "plain");
  basename("", out);
  EXPECT_STREQ(out, "");
  std::string long_name(300, 'z');
  basename(long_name.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(255, 'z'));
}

// The flag decides, not the number: 4 without the flag adds nothing, while 0 with the flag still
// gives ";0".
TEST(AddVersionSuffix, OnlyWithGenerationsEnabled) {
  dir_entry e{};
  char name[32] = "main.c";
  e.gen_number = 4;
  add_version_suffix(name, e);
  EXPECT_STREQ(name, "main.c");
  e.gen_flags = fmt::gen_enabled_flag;
  e.gen_number = 65535;
  add_version_suffix(name, e);
  EXPECT_STREQ(name, "main.c;65535");
  std::strcpy(name, "x");
  e.gen_number = 0;
  add_version_suffix(name, e);
  EXPECT_STREQ(name, "x;0");
}

class MakeDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // TearDown runs before the members are destroyed, so the process has left the scratch directory
  // by the time dir_ goes.
  void TearDown() override { fs::current_path(old_); }
  qobtest::scratch_dir dir_;
  fs::path old_;
};

TEST_F(MakeDirs, CreatesEveryLevel) {
  char path[] = "a/b/c/";
  EXPECT_TRUE(make_dirs(path));
  EXPECT_TRUE(fs::is_directory("a/b/c"));
}

TEST_F(MakeDirs, ExistingAndUncreatableLevelsDoNotStopTheChain) {
  fs::create_directory("a");
  dir_.write("blocker", "x");
  char path[] = "a/new/deep";
  EXPECT_TRUE(make_dirs(path));
  EXPECT_TRUE(fs::is_directory("a/new/deep"));
  // A level that cannot be made (a file is in the way) only fails below it.
  char drive[] = "blocker/x/y";
  // A true result does not prove that the directories exist: below a plain file nothing is made,
  // and the call still succeeds.
  EXPECT_TRUE(make_dirs(drive));
  EXPECT_FALSE(fs::exists("blocker/x"));
}

TEST_F(MakeDirs, AbsolutePathAndRootAndEmpty) {
  std::string abs = (dir_.path() / "p" / "q").string();
  std::string buf = abs;
  EXPECT_TRUE(make_dirs(buf.data()));
  EXPECT_TRUE(fs::is_directory(abs));
  char root[] = "/";
  EXPECT_TRUE(make_dirs(root));
  char slashes[] = "///";
  EXPECT_TRUE(make_dirs(slashes));
  char empty[] = "";
  EXPECT_TRUE(make_dirs(empty));
  EXPECT_TRUE(make_dirs(nullptr));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "p" / "q"));
}

TEST_F(MakeDirs, OverlongPathIsRefusedUntouched) {
  // 200 + 1 + 59 makes 260 characters, one too many. The length is judged before the first level
  // is made, so no directory of 200 letters appears; 100 + 1 + 158 = 259 is still accepted.
  std::string path = std::string(200, 'a') + "/" + std::string(59, 'b');
  ASSERT_EQ(path.size(), 260u);
  std::string buf = path;
  EXPECT_FALSE(make_dirs(buf.data()));
  EXPECT_EQ(buf, path);
  EXPECT_FALSE(fs::exists(std::string(200, 'a')));

  std::string fits = std::string(100, 'a') + "/" + std::string(158, 'b');
  ASSERT_EQ(fits.size(), 259u);
  buf = fits;
  EXPECT_TRUE(make_dirs(buf.data()));
  EXPECT_TRUE(fs::is_directory(fits));
}

}  // namespace
