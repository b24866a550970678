/*
 * Checks the text helpers for splitting paths, folding case, ordering names and joining strings.
 * Folding covers A to Z only and other bytes compare as unsigned values, so UTF-8 names keep their
 * bytes. Null is handled differently by two of the lookups: last_char_in_set returns null, while
 * lastptr ends the process.
 */
#include "names/strings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Strings, NamePart) {
  EXPECT_STREQ(name_part("/a/b/file.txt"), "file.txt");
  EXPECT_STREQ(name_part("plain"), "plain");
  EXPECT_STREQ(name_part("dir/"), "");
}

TEST(Strings, DefaultExtensionLooksAtTheNamePartOnly) {
  EXPECT_STREQ(add_default_ext("d.dir/save", ".qob"), "d.dir/save.qob");
  const char* kept = "save.old";
  // Compares pointers, not text: a name that already has an extension is returned itself, not as a
  // copy.
  EXPECT_EQ(add_default_ext(kept, ".qob"), kept);
  EXPECT_STREQ(add_default_ext("save", ".qob"), "save.qob");
}

TEST(Strings, CaseFolding) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "A" and
  // "b" are such digits.
  char s[] = "\xC4" "Ab" "\xC3\x84Z@[";
  str_lower(s);
  EXPECT_STREQ(s, "\xC4" "ab" "\xC3\x84z@[");  // only A..Z fold; high bytes stay
  EXPECT_EQ(str_icmp("ABC", "abc"), 0);
  EXPECT_NE(str_icmp("\xC3\x84.txt", "\xC3\xA4.txt"), 0);  // no folding beyond ASCII
  // Holds only for unsigned comparison; as a signed char, 0xC4 would be negative and sort before
  // "d".
  EXPECT_GT(str_icmp("\xC4", "d"), 0);  // compared unchanged
  EXPECT_LT(str_icmp("a", "ab"), 0);
  EXPECT_TRUE(str_ieq("Read.Me", "READ.me"));
  EXPECT_EQ(to_lower_ascii(0xC4), 0xC4);
}

// "B/a.c" precedes "b1.c" because after folding "/" is below "1". Names equal after folding fall
// back to byte order, giving README, ReadMe, readme, so the result does not depend on the input
// order.
TEST(Strings, NameOrderFoldsCaseAndBreaksTiesByBytes) {
  std::vector<std::string> names = {"b1.c", "xt_connmark.h", "B/a.c", "\xC3\x84.txt", "README",
                                    "a.c", "xt_CONNMARK.h", "readme", "d.txt", "ReadMe"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return name_before(a.c_str(), b.c_str()); });
  EXPECT_EQ(names, (std::vector<std::string>{"a.c", "B/a.c", "b1.c", "d.txt", "README", "ReadMe",
                                             "readme", "xt_CONNMARK.h", "xt_connmark.h",
                                             "\xC3\x84.txt"}));
  // std::sort needs a strict order, in which no name comes before itself.
  EXPECT_FALSE(name_before("same", "same"));
}

TEST(Strings, Separators) {
  EXPECT_EQ(lastptr(""), nullptr);
  const char* s = "abc";
  EXPECT_EQ(lastptr(s), s + 2);
  const char* path = "a/b:c";
  EXPECT_EQ(last_char_in_set(path, "/:"), path + 3);
  EXPECT_EQ(last_char_in_set("abc", "/"), nullptr);
  EXPECT_EQ(last_char_in_set("", "/"), nullptr);
  EXPECT_EQ(last_char_in_set(nullptr, "/"), nullptr);
  // Only "/" separates: ":" and "\\" are characters of Linux names.
  EXPECT_STREQ(name_part("a\\b:c/d:e\\f"), "d:e\\f");
  EXPECT_STREQ(name_part("c:name"), "c:name");
  EXPECT_STREQ(str_concat("ab", "cd"), "abcd");
  // The fatal report goes to standard output; the child routes it to
  // standard error, where the death test reads it.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        lastptr(static_cast<char*>(nullptr));
      },
      testing::ExitedWithCode(1), "^Qob:  FATAL:  lastptr:  received null pointer\n-+\nWinQOB done");
}

}  // namespace
