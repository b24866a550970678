// The one ASCII case folding: comparison, order, copies and hashes.

#include "core/ascii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Ascii, CaseFolding) {
  // The literal is split after \xC4 because A and b are hex digits and would be read as part of
  // the escape. It is an array because str_lower writes in place.
  char s[] = "\xC4" "Ab" "\xC3\x84Z@[";
  str_lower(s);
  EXPECT_STREQ(s, "\xC4" "ab" "\xC3\x84z@[");  // only A..Z fold; high bytes stay
  EXPECT_EQ(str_icmp("ABC", "abc"), 0);
  EXPECT_NE(str_icmp("\xC3\x84.txt", "\xC3\xA4.txt"), 0);  // no folding beyond ASCII
  // Bytes must compare as unsigned: 0xC4 is 196 and comes after d, which is 100. As a signed char
  // it would be -60 and come first.
  EXPECT_GT(str_icmp("\xC4", "d"), 0);  // compared unchanged
  EXPECT_LT(str_icmp("a", "ab"), 0);
  EXPECT_TRUE(str_ieq("Read.Me", "READ.me"));
  EXPECT_EQ(to_lower_ascii(0xC4), 0xC4);
}

TEST(Ascii, NameOrderFoldsCaseAndBreaksTiesByBytes) {
  std::vector<std::string> names = {"b1.c", "xt_connmark.h", "B/a.c", "\xC3\x84.txt", "README",
                                    "a.c", "xt_CONNMARK.h", "readme", "d.txt", "ReadMe"};
  // Names equal but for case are ordered by their bytes, and capitals have the lower codes, hence
  // README, ReadMe, readme. Without that tie-break their order would depend on the input.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return name_before(a.c_str(), b.c_str()); });
  EXPECT_EQ(names, (std::vector<std::string>{"a.c", "B/a.c", "b1.c", "d.txt", "README", "ReadMe",
                                             "readme", "xt_CONNMARK.h", "xt_connmark.h",
                                             "\xC3\x84.txt"}));
  // std::sort requires that no element comes before itself.
  EXPECT_FALSE(name_before("same", "same"));
}

TEST(Ascii, FoldedCopiesAndHashesAgreeWithTheComparison) {
  EXPECT_EQ(folded("Src/MAIN.c\xC4"), "src/main.c\xC4");
  // The length is given because the view holds a zero byte; folding must go by length and not stop
  // there.
  EXPECT_EQ(folded(std::string_view("A\0B", 3)), std::string("a\0b", 3));
  // @ and ` differ by 0x20, just as A and a do, so folding that sets this bit without a range
  // check would wrongly make them equal.
  struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"README.md", "readme.MD", true},
      {"\xC3\x84.txt", "\xC3\xA4.txt", false},  // no folding beyond ASCII
      {"@[`{", "@[`{", true},
      {"@", "`", false},  // the neighbours of the letters stay apart
      {"ab", "abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folded_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(str_ieq(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // Equal names must hash alike or a hash table would miss them. Unequal names may collide, so
    // nothing is checked for them.
    if (c.equal) {
      EXPECT_EQ(folded_hash(c.a), folded_hash(c.b)) << c.a;
    }
  }
  // The plain FNV-1a of the folded bytes.
  EXPECT_EQ(folded_hash(""), 14695981039346656037u);
  EXPECT_EQ(folded_hash("A"), folded_hash("a"));
  EXPECT_EQ(folded_hash("a"), (14695981039346656037u ^ 'a') * 1099511628211u);
}

}  // namespace
