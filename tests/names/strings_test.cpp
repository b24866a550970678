#include "names/strings.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(Strings, NamePart) {
  EXPECT_STREQ(name_part("c:/a/b\\file.txt"), "file.txt");
  EXPECT_STREQ(name_part("d:x"), "x");
  EXPECT_STREQ(name_part("plain"), "plain");
  EXPECT_STREQ(name_part("dir/"), "");
}

TEST(Strings, DefaultExtensionLooksAtTheNamePartOnly) {
  EXPECT_STREQ(add_default_ext("d.dir/save", ".qob"), "d.dir/save.qob");
  const char* kept = "save.old";
  EXPECT_EQ(add_default_ext(kept, ".qob"), kept);
  EXPECT_STREQ(add_default_ext("save", ".qob"), "save.qob");
}

TEST(Strings, CaseFolding) {
  char s[] = "\xC4" "Ab";
  str_lower(s);
  EXPECT_STREQ(s, "dab");  // 0xC4 loses bit 7 (0x44 'D'), then folds
  EXPECT_EQ(str_icmp("ABC", "abc"), 0);
  EXPECT_GT(str_icmp("\xC4", "d"), 0);  // compared unchanged
  EXPECT_LT(str_icmp("a", "ab"), 0);
  EXPECT_TRUE(str_ieq("Read.Me", "READ.me"));
  EXPECT_EQ(to_lower_ascii(0xC4), 0xC4);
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
  char p[] = "a\\b\\c";
  to_forward_slashes(p);
  EXPECT_STREQ(p, "a/b/c");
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
