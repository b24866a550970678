// Splitting paths into directory, name and extension: "/" is the only
// separator, ":" and "\\" are characters of names.

#include "names/path_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One path with the four fields expected from it. An expected base_name has at most 8 characters
// and an ext at most 3.
struct parse_case {
  const char* path;
  const char* dir;
  const char* base_name;
  const char* file_name;
  const char* ext;
};

// With a usable dot, the last one splits the name and each side is cut to its field. Without one,
// characters after the eighth become the extension: "abcdefghijk" gives "abcdefgh" and "ijk". A
// final dot does not split, so "ninechars." gives "ninechar" and "s.".
TEST(Parse, SplitsPaths) {
  const parse_case cases[] = {
      {"/src/lib/foo.c", "/src/lib", "foo", "foo.c", "c"},
      {"abcdefghijk", "", "abcdefgh", "abcdefghijk", "ijk"},
      {"/foo.c", "/", "foo", "foo.c", "c"},
      {".profile", "", "", ".profile", "pro"},
      {"", "", "", "", ""},
      {"dir.x/name", "dir.x", "name", "name", ""},
      {"dir/longername.extension", "dir", "longerna", "longername.extension", "ext"},
      {"d/", "d", "", "", ""},
      {"trailing.", "", "trailing", "trailing.", "."},
      {"ninechars.", "", "ninechar", "ninechars.", "s."},
      // No drive letters and no backslash separators on this host.
      {"c:/src/foo.c", "c:/src", "foo", "foo.c", "c"},
      {"x:", "", "x:", "x:", ""},
      {"a\\b/c:d.txt", "a\\b", "c:d", "c:d.txt", "txt"},
      {"a/b\\c", "a", "b\\c", "b\\c", ""},
  };
  for (const auto& c : cases) {
    path_parts p;
    // A refused path ends the test here, since the field checks below would then only compare
    // empty strings.
    ASSERT_TRUE(parse(p, c.path)) << c.path;
    EXPECT_STREQ(p.dir, c.dir) << c.path;
    EXPECT_STREQ(p.base_name, c.base_name) << c.path;
    EXPECT_STREQ(p.file_name, c.file_name) << c.path;
    EXPECT_STREQ(p.ext, c.ext) << c.path;
  }
}

TEST(Parse, LeavesPathUnchanged) {
  // A writable array with mixed case, so that folding or cutting the path in place would show.
  char path[] = "/Dir/File.Txt";
  path_parts p;
  ASSERT_TRUE(parse(p, path));
  EXPECT_STREQ(path, "/Dir/File.Txt");
  EXPECT_STREQ(p.dir, "/Dir");
}

// The length is 1 + 249 + 1 + 12 = 263. The directory keeps its leading "/" but loses the one
// before the name.
TEST(Parse, LongestAcceptedPathFillsEveryField) {
  // 263 characters: a 250-character directory under the root and a name.
  std::string path = "/" + std::string(249, 'd') + "/abcdefghij.c";
  ASSERT_EQ(path.size(), 263u);
  path_parts p;
  ASSERT_TRUE(parse(p, path.c_str()));
  EXPECT_EQ(std::string(p.dir), "/" + std::string(249, 'd'));
  EXPECT_STREQ(p.base_name, "abcdefgh");
  EXPECT_STREQ(p.file_name, "abcdefghij.c");
  EXPECT_STREQ(p.ext, "c");
}

TEST(Parse, OverlongPathIsRefusedWithEmptyFields) {
  path_parts p;
  // Fill the fields first; otherwise the empty strings expected after the refusal could simply be
  // what p started with.
  ASSERT_TRUE(parse(p, "x:/old/name.ext"));
  std::string path(264, 'a');
  EXPECT_FALSE(parse(p, path.c_str()));
  EXPECT_STREQ(p.dir, "");
  EXPECT_STREQ(p.base_name, "");
  EXPECT_STREQ(p.file_name, "");
  EXPECT_STREQ(p.ext, "");
}

// The length is 1 + 260 + 2 = 263, just within the limit. The extension is still "c" although the
// 255 characters kept in file_name end before the dot, so it must be taken from the full component
// and not from the cut copy.
TEST(Parse, LongLastComponentIsCutToItsField) {
  // 260 characters of name: file_name keeps 255, the fields never overrun.
  std::string path = "/" + std::string(260, 'n') + ".c";
  ASSERT_LE(path.size(), parse_path_limit);
  path_parts p;
  ASSERT_TRUE(parse(p, path.c_str()));
  EXPECT_EQ(std::string(p.file_name), std::string(255, 'n'));
  EXPECT_STREQ(p.dir, "/");
  EXPECT_STREQ(p.base_name, "nnnnnnnn");
  EXPECT_STREQ(p.ext, "c");
}

}  // namespace
