/*
 * Checks the helpers that find or copy parts of a path. Some return a pointer into the text they
 * were given, while basename and name_stem write to a buffer supplied by the caller. Throughout,
 * only "/" ends a directory, and empty text is valid input.
 */
#include "names/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Strings, NamePart) {
  EXPECT_STREQ(name_part("/a/b/file.txt"), "file.txt");
  EXPECT_STREQ(name_part("plain"), "plain");
  EXPECT_STREQ(name_part("dir/"), "");
}

// The dot in "d.dir" does not count as an extension, so ".qob" is still added.
TEST(Strings, DefaultExtensionLooksAtTheNamePartOnly) {
  EXPECT_EQ(add_default_ext("d.dir/save", ".qob"), "d.dir/save.qob");
  EXPECT_EQ(add_default_ext("save.old", ".qob"), "save.old");
  EXPECT_EQ(add_default_ext("save", ".qob"), "save.qob");
}

TEST(Strings, Separators) {
  EXPECT_EQ(lastptr(""), nullptr);
  const char* s = "abc";
  EXPECT_EQ(lastptr(s), s + 2);
  const char* path = "a/b:c";
  // The result points at the last character found in the set: index 3, the ":", not the "/" at
  // index 1.
  EXPECT_EQ(last_char_in_set(path, "/:"), path + 3);
  EXPECT_EQ(last_char_in_set("abc", "/"), nullptr);
  EXPECT_EQ(last_char_in_set("", "/"), nullptr);
  EXPECT_EQ(last_char_in_set(nullptr, "/"), nullptr);
  // Only "/" separates: ":" and "\\" are characters of Linux names.
  EXPECT_STREQ(name_part("a\\b:c/d:e\\f"), "d:e\\f");
  EXPECT_STREQ(name_part("c:name"), "c:name");
  // No text has no last character.
  EXPECT_EQ(lastptr(static_cast<char*>(nullptr)), nullptr);
}

// The stem drops only what follows the last dot, so "d.tar.gz" keeps ".tar". The 300-character
// name is cut to 255, which leaves room for the terminator in out.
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

}  // namespace
