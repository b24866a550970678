// Selection by pattern and generation.

#include "names/select.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "archive/entry_names.h"
#include "archive/format.h"

namespace {

// Holds the command line's patterns, as the argument vector does.
class Needed : public ::testing::Test {
 protected:
  // storage_ owns the text and pointers_ refers into it, so the strings must be in place before
  // their addresses are taken. A later call invalidates spans obtained earlier.
  void set_patterns(const std::vector<std::string>& patterns) {
    storage_ = patterns;
    pointers_.clear();
    for (auto& s : storage_) pointers_.push_back(s.data());
  }
  std::span<char* const> patterns() const { return pointers_; }
  // The "::" is required: without it the name would find this member instead of the function under
  // test.
  bool needed(const char* name, const dir_entry& e, const archive_header& h) const {
    return ::needed(name, generation_marks_of(e, h), patterns());
  }
  // Builds an entry and header that are zero except for their generation flags. The entry's flags
  // and the archive's switch are separate, so a test can turn off one and leave the other on.
  bool selects(const std::string& name, uint16_t gen_flags, bool archive_generations = true) {
    dir_entry e{};
    e.gen_flags = gen_flags;
    archive_header h{};
    h.gen_settings = archive_generations ? fmt::gen_enabled_flag : 0;
    std::string copy = name;
    return needed(copy.data(), e, h);
  }
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

constexpr uint16_t on = fmt::gen_enabled_flag;
// The newest generation carries both flags; an older one carries only the enabled flag.
constexpr uint16_t newest = fmt::gen_enabled_flag | fmt::newest_flag;

TEST_F(Needed, PatternFormsWithGenerationsShown) {
  struct stored {
    const char* name;
    uint16_t flags;
  };
  const stored entries[] = {
      {"main.c;4", newest},       // 0
      {"main.c;3", on},           // 1
      {"main.c;12", on},          // 2
      {"src/main.c;1", newest},   // 3
      {"other.h;2", newest},      // 4
      {"Big/Apple.C;1", newest},  // 5
      {"lib/zeta.c;7", on},       // 6
  };
  struct {
    const char* pattern;
    const char* selected;  // one character per entry
  } cases[] = {
      {"main.c", "1001000"},    {"main.c;", "1111000"},  {"main.c;0", "1001000"},
      {"main.c;^0", "0110000"}, {"main.c;3", "0100000"}, {"main.c;1?", "0010000"},
      {";0", "1001110"},        {";", "1111111"},        {"src/*.c", "0001000"},
      {"a-m", "1001010"},       {"A-M", "1001010"},      {"a-m;0", "0000000"},
      {"*.C", "1001010"},       {"*/*.c;", "1111011"},   {"main.c:3", "0100000"},
      {"lib/*;", "0000001"},    {"lib/*", "0000000"},    {"*;^0", "0110001"},
  };
  for (const auto& c : cases) {
    set_patterns({c.pattern});
    std::string got;
    // Builds one digit per entry in table order, so a mismatch shows at once which entries were
    // chosen wrongly.
    for (const auto& e : entries) got += selects(e.name, e.flags) ? '1' : '0';
    EXPECT_EQ(got, c.selected) << c.pattern;
  }
}

TEST_F(Needed, WithoutSuffixVersionPartIsCutOff) {
  struct {
    const char* pattern;
    const char* name;
    bool selected;
  } cases[] = {
      {"main.c;3", "main.c", true},
      {"main.c;0", "main.c", true},
      {"main.c;^0", "src/main.c", true},
      {"main.c", "main.c", true},
      {";0", "anything", true},
      {"*.h;", "x.c", false},
      {"src/*", "src/a", true},
      {"src/*", "other/a", false},
      {"*/x", "x", true},
      {"*/x", "d/x", true},
      {"d/x", "x", false},
      {"/x", "x", false},
      {"", "x", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    set_patterns({c.pattern});
    EXPECT_EQ(selects(c.name, 0, false), c.selected) << c.pattern << " / " << c.name;
    // An entry without generations is judged the same in a generations archive.
    EXPECT_EQ(selects(c.name, 0, true), c.selected) << c.pattern << " / " << c.name;
  }
}

TEST_F(Needed, StarSlashSelectsStoredNameWithoutDirectory) {
  set_patterns({"*/x"});
  EXPECT_TRUE(selects("x;2", newest));
  EXPECT_TRUE(selects("x", 0));
  EXPECT_FALSE(selects("y", 0));
}

// Only arguments to the right of a lone "+" count. When nothing follows it, x.c is still not
// selected, so this differs from giving no patterns at all. A "+" that starts a longer argument is
// an ordinary character.
TEST_F(Needed, PlusHidesArgumentsToItsLeft) {
  set_patterns({"x.c", "+", "y.c"});
  EXPECT_TRUE(selects("y.c", 0));
  EXPECT_FALSE(selects("x.c", 0));
  set_patterns({"x.c", "+"});
  EXPECT_FALSE(selects("x.c", 0));
  set_patterns({"+x.c"});
  EXPECT_TRUE(selects("+x.c", 0));
}

// Without patterns, an older generation is left out only if both the archive and the entry have
// generations on. Naming it with ";" or ";3" brings it back.
TEST_F(Needed, NoPatternsSelectsNewestGenerationOnly) {
  set_patterns({});
  EXPECT_TRUE(selects("main.c;4", newest));
  EXPECT_FALSE(selects("main.c;3", on));
  EXPECT_TRUE(selects("main.c;3", on, false));  // archive has generations off
  EXPECT_TRUE(selects("main.c", 0));
  set_patterns({"main.c;"});
  EXPECT_TRUE(selects("main.c;3", on));
  set_patterns({"main.c;3"});
  EXPECT_TRUE(selects("main.c;3", on));
}

// Comparison folds case without writing to its inputs: the name is a const array, and the patterns
// are checked afterwards for their original spelling.
TEST_F(Needed, NamesAndPatternsAreComparedFoldedAndLeftAsGiven) {
  set_patterns({"KEEP.C", "+", "Src/*.C", "Other"});
  dir_entry e{};
  archive_header h{};
  const char name[] = "SRC/Main.c";
  EXPECT_TRUE(needed(name, e, h));
  EXPECT_STREQ(name, "SRC/Main.c");
  EXPECT_STREQ(patterns()[3], "Other");
  EXPECT_STREQ(patterns()[2], "Src/*.C");
  EXPECT_FALSE(needed("KEEP.C", e, h));  // left of the "+"
  EXPECT_TRUE(needed("other", e, h));
}

// Bytes must compare as unsigned. As signed values, 0xF0 would lie below "a" and the first range
// would be empty. "C-d" folds to "c-d", which admits "Dog" but not the lead byte 0xC3.
TEST_F(Needed, RangeBoundsFoldOnlyAsciiLetters) {
  // Bytes above 0x7F are bounds as they stand: "a-\xf0" runs from "a" to 0xF0.
  set_patterns({"a-\xf0"});
  EXPECT_TRUE(selects("pear", 0));
  EXPECT_TRUE(selects("Zed", 0));
  EXPECT_TRUE(selects("\xC3\x84.txt", 0));
  EXPECT_FALSE(selects("\xF1x", 0));
  set_patterns({"!-~"});
  EXPECT_TRUE(selects("~x", 0));
  EXPECT_FALSE(selects("\xfex", 0));
  set_patterns({"C-d"});
  EXPECT_TRUE(selects("cat", 0));
  EXPECT_TRUE(selects("Dog", 0));
  EXPECT_FALSE(selects("\xC3\x84.txt", 0));  // a UTF-8 letter is no "d"
}

TEST_F(Needed, Utf8NamesMeetOnlyThemselves) {
  const char* entries[] = {"\xC3\x84.txt", "d.txt", "\xC3\xA4.txt", "\xE6\x97\xA5.txt",
                           "dir/\xC3\xA9.txt"};
  struct {
    const char* pattern;
    const char* selected;
  } cases[] = {
      {"\xC3\x84.txt", "10000"},  {"d.txt", "01000"},        {"D.TXT", "01000"},
      {"\xC3\x84*", "10000"},     {"?\x84.txt", "10000"},    {"\xE6*", "00010"},
      {"*/\xC3\xA9*", "00001"},   {"??.txt", "10101"},        {"*.TXT", "11111"},
  };
  for (const auto& c : cases) {
    set_patterns({c.pattern});
    std::string got;
    for (const char* name : entries) got += selects(name, 0, false) ? '1' : '0';
    EXPECT_EQ(got, c.selected) << c.pattern;
  }
}

// Mode 0 passes live entries, 1 passes both kinds, and 2 and 3 pass deleted ones only. The first
// argument tells whether the entry is deleted.
TEST(DeletedFilter, LiveOnlyEveryOrDeletedOnly) {
  struct {
    int mode;
    bool live, deleted;
  } cases[] = {{0, true, false}, {1, true, true}, {2, false, true}, {3, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(passes_deleted_filter(false, c.mode), c.live) << c.mode;
    EXPECT_EQ(passes_deleted_filter(true, c.mode), c.deleted) << c.mode;
  }
}

}  // namespace
