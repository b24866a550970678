// What qob a stores as a file's name on this host, and how the stored names
// are listed, selected and extracted: the disk's spelling (letter case and
// bytes above 0x7F kept), one name per case-folded path, name lists from
// other systems.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "support/archive_writer.h"

using namespace qobtest;
using namespace addtest;

namespace {

std::string added(const std::string& path, int width = 20, const std::string& what = "added") {
  std::string padded = path;
  if (static_cast<int>(padded.size()) < width) padded.resize(static_cast<size_t>(width), ' ');
  return "Qob:  " + padded + " --  ( 0%) " + what + "\n";
}

std::string same_name(const std::string& later, const std::string& first) {
  return "Qob:  ERROR:  " + later + " is not added: " + first + " has the same name in the archive.\n";
}

// A file of the tree: where it lies, and the names an entry for it holds.
struct tree_file {
  std::string path;
  std::string dir_name;
  std::string long_name;  // empty: the short name is the file's name
  std::string short_name;
};

// The traps of a real include directory: names longer than 8.3, names whose
// 8.3 forms collide (features.h beside features-time64.h), capitals in names
// and directories, UTF-8 names (and "d.txt", which a cleared bit 7 made of
// "Ä.txt"), and two names that differ only in case.  Listed in the order
// they are named to qob; the last one is the case twin of an earlier one.
const std::vector<tree_file> tree = {
    {"tree/README", "tree", "README", "readme"},
    {"tree/doc/d.txt", "tree/doc", "", "d.txt"},
    {"tree/doc/\xC3\x84.txt", "tree/doc", "\xC3\x84.txt", "mb.txt"},
    {"tree/doc/\xC3\xA9.txt", "tree/doc", "\xC3\xA9.txt", "mm.txt"},
    {"tree/doc/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "tree/doc",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "vuivtpxn.txt"},
    {"tree/include/GL/gl.h", "tree/include/GL", "", "gl.h"},
    {"tree/include/GL/glext.h", "tree/include/GL", "", "glext.h"},
    {"tree/include/features-time64.h", "tree/include", "features-time64.h", "features.h"},
    {"tree/include/features.h", "tree/include", "", "features.h"},
    {"tree/include/linux/xt_CONNMARK.h", "tree/include/linux", "xt_CONNMARK.h", "xt_connm.h"},
    {"tree/src/Makefile.am", "tree/src", "Makefile.am", "makefile.am"},
    {"tree/src/longname_one.c", "tree/src", "longname_one.c", "longname.c"},
    {"tree/src/longname_two.c", "tree/src", "longname_two.c", "longname.c"},
};
const std::string twin = "tree/include/linux/xt_connmark.h";

// What a shell command run in dir writes on its standard output.
std::string shell_output(const scratch_dir& dir, const std::string& command) {
  std::string line = "cd '" + dir.path().string() + "' && " + command;
  std::FILE* p = popen(line.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while (p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  if (p) pclose(p);
  return out;
}

// Extracts archive into an empty directory and compares the tree that comes
// back with the original: diff -r must find only the file left out.
void expect_round_trip(const scratch_dir& dir, const std::string& archive,
                       const std::string& left_out) {
  std::filesystem::remove_all(dir / "out");
  std::filesystem::create_directory(dir / "out");
  run_result r = run_qob(dir, {"x", "../" + archive}, {.cwd = dir / "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  const size_t slash = left_out.rfind('/');
  EXPECT_EQ(shell_output(dir, "diff -r tree out/tree 2>&1"),
            "Only in " + left_out.substr(0, slash) + ": " + left_out.substr(slash + 1) + "\n");
}

// The tree with contents of its own for every file, one time for all.
void make_tree(const scratch_dir& dir) {
  for (const auto& f : tree) set_mtime(dir.write(f.path, "<" + f.path + ">\n"), 1709634030);
  set_mtime(dir.write(twin, "<" + twin + ">\n"), 1709634030);
}

// Every file of the tree is stored under its own spelling, in the order
// given, and prints back its own bytes; patterns in other cases select it.
void expect_tree_stored(const scratch_dir& dir, const std::string& archive,
                        const std::vector<std::string>& order) {
  archive_view v = view_archive(dir / archive);
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.entries.size(), tree.size());
  ASSERT_EQ(order.size(), tree.size());
  std::string listing = "\nArchive " + archive + ":\n";
  for (size_t i = 0; i < order.size(); ++i) {
    const tree_file& f = *std::find_if(tree.begin(), tree.end(),
                                       [&](const tree_file& t) { return t.path == order[i]; });
    const dir_entry& e = v.entries[i].e;
    EXPECT_EQ(std::string(e.dir_name, e.dir_name_len ? e.dir_name_len - 1 : 0), f.dir_name) << f.path;
    EXPECT_EQ(std::string(e.long_name, e.long_name_len ? e.long_name_len - 1 : 0), f.long_name)
        << f.path;
    EXPECT_STREQ(e.short_name, f.short_name.c_str()) << f.path;
    listing += f.path + "\n";
  }
  run_result r = run_qob(dir, {"lf1/", archive});
  EXPECT_EQ(r.out, listing + closing_line);
  EXPECT_EQ(r.status, 0);

  for (const auto& f : tree) {
    r = run_qob(dir, {"xpq", archive, f.path});
    EXPECT_NE(r.out.find("<" + f.path + ">\n"), std::string::npos) << f.path;
    EXPECT_EQ(r.status, 0) << f.path;
  }

  const struct {
    const char* pattern;
    std::vector<std::string> selected;
  } cases[] = {
      {"TREE/INCLUDE/GL/GL.H", {"tree/include/GL/gl.h"}},
      {"*/gl/*", {"tree/include/GL/gl.h", "tree/include/GL/glext.h"}},
      {"FEATURES.H", {"tree/include/features.h"}},
      {"xt_connmark.h", {"tree/include/linux/xt_CONNMARK.h"}},
      {"d*", {"tree/doc/d.txt"}},
      {"\xC3\x84*", {"tree/doc/\xC3\x84.txt"}},
      {"\xC3\xA4*", {}},  // no folding beyond ASCII
      {"readme", {"tree/README"}},
      {"longname.c", {}},  // the short form is no name of the file
  };
  for (const auto& c : cases) {
    std::string out = "\nArchive " + archive + ":\n";
    for (const auto& name : c.selected) out += name + "\n";
    if (c.selected.empty()) out += "Qob:  No files matched.\n";
    r = run_qob(dir, {"lf1/", archive, c.pattern});
    EXPECT_EQ(r.out, out + closing_line) << c.pattern;
    EXPECT_EQ(r.status, c.selected.empty() ? 1 : 0) << c.pattern;
  }
}

TEST(StoredNames, TreeNamedUnderIKeepsEveryNameAndRefusesTheCaseTwin) {
  scratch_dir dir;
  make_tree(dir);
  std::string input, out;
  for (const auto& f : tree) {
    input += f.path + "\n";
    out += added(f.path);
    if (f.path == "tree/include/linux/xt_CONNMARK.h") {
      input += twin + "\n";
      out += same_name(twin, f.path);
    }
  }
  run_result r = run_qob(dir, {"aIf", "inc"}, {.input = input});
  EXPECT_EQ(r.out, out + closing_line);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> order;
  for (const auto& f : tree) order.push_back(f.path);
  expect_tree_stored(dir, "inc.qob", order);
  expect_round_trip(dir, "inc.qob", twin);

  // In the order find gives: whichever twin comes later is the one reported.
  r = run_qob(dir, {"aI", "found"}, {.input = shell_output(dir, "find tree -type f")});
  EXPECT_EQ(r.status, 1);
  const std::string capitals = "tree/include/linux/xt_CONNMARK.h";
  const bool capitals_first = r.out.find(same_name(twin, capitals)) != std::string::npos;
  EXPECT_TRUE(capitals_first || r.out.find(same_name(capitals, twin)) != std::string::npos) << r.out;
  EXPECT_EQ(view_archive(dir / "found.qob").entries.size(), tree.size());
  expect_round_trip(dir, "found.qob", capitals_first ? twin : capitals);
}

TEST(StoredNames, WildcardsInOtherCaseStoreTheDiskSpellingInNameOrder) {
  scratch_dir dir;
  make_tree(dir);
  run_result r = run_qob(dir, {"af", "inc", "TREE/*", "tree/DOC/*", "Tree/Include/*.H",
                               "tree/include/gl/*", "tree/include/LINUX/XT_*", "tree/src/*",
                               "tree/include/features.h"});
  // Sorted by folded bytes, so "features" comes before "GL" and "README"
  // after "include"; the case twins by their bytes, capitals first.
  const std::vector<std::string> order = {
      "tree/doc/d.txt",
      "tree/doc/\xC3\x84.txt",
      "tree/doc/\xC3\xA9.txt",
      "tree/doc/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
      "tree/include/features-time64.h",
      "tree/include/features.h",
      "tree/include/GL/gl.h",
      "tree/include/GL/glext.h",
      "tree/include/linux/xt_CONNMARK.h",
      "tree/README",
      "tree/src/longname_one.c",
      "tree/src/longname_two.c",
      "tree/src/Makefile.am",
  };
  const int width = static_cast<int>(twin.size());
  std::string out;
  for (const auto& path : order) {
    out += added(path, width);
    if (path == "tree/include/linux/xt_CONNMARK.h") out += same_name(twin, path);
  }
  EXPECT_EQ(r.out, out + closing_line);
  EXPECT_EQ(r.status, 1);
  expect_tree_stored(dir, "inc.qob", order);
  expect_round_trip(dir, "inc.qob", twin);
}

TEST(StoredNames, OneNamePerFoldedPathInARun) {
  scratch_dir dir;
  dir.write("xt_CONNMARK.h", "upper");
  dir.write("xt_connmark.h", "lower");
  dir.write("a/f.c", "a");
  dir.write("b/F.C", "b");
  dir.write("one.c", "1");

  // Whatever the modifiers decide for the first, the second is reported.
  const std::string refused = same_name("xt_connmark.h", "xt_CONNMARK.h");
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
  } cases[] = {
      {{"af", "t1", "xt_*"}, "", added("xt_CONNMARK.h", 13) + refused, 1},
      {{"aIf", "t2"}, "xt_connmark.h\nxt_CONNMARK.h\n",
       added("xt_connmark.h") + same_name("xt_CONNMARK.h", "xt_connmark.h"), 1},
      // Without directories a/f.c and b/F.C are both "f.c".
      {{"a:f", "t3", "a/f.c", "b/F.C"}, "", added("a/f.c", 5) + same_name("b/F.C", "a/f.c"), 1},
      {{"af", "t4", "a/f.c", "b/F.C"}, "", added("a/f.c", 5) + added("b/F.C", 5), 0},
      // The same file named twice is one file.
      {{"aIf", "t5"}, "one.c\nONE.C\none.c\n", added("one.c"), 0},
  };
  for (const auto& c : cases) {
    run_result r = run_qob(dir, c.args, {.input = c.input});
    EXPECT_EQ(r.out, c.out + closing_line) << c.args[1];
    EXPECT_EQ(r.status, c.status) << c.args[1];
  }

  // A name stored by an earlier run is replaced, in the new spelling; a
  // full name takes the file of its own spelling.  An update that takes
  // neither twin still reports the second.
  run_result r = run_qob(dir, {"af", "t5", "xt_CONNMARK.h"});
  EXPECT_EQ(r.out, added("xt_CONNMARK.h", 13) + closing_line);
  r = run_qob(dir, {"af", "t5", "xt_connmark.h"});
  EXPECT_EQ(r.out, added("xt_connmark.h", 13, "replaced") + closing_line);
  EXPECT_EQ(r.status, 0);
  r = run_qob(dir, {"uf", "t5", "XT_CONNMARK.H"});
  EXPECT_EQ(r.out, refused + "Qob:  No files added.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  r = run_qob(dir, {"lf1", "t5"});
  EXPECT_EQ(r.out, "\nArchive t5.qob:\none.c\nxt_connmark.h\n-----\n1 deleted.\n" + closing_line);
}

TEST(StoredNames, NameListsFromOtherSystemsLoseTheCarriageReturn) {
  scratch_dir dir;
  for (const char* name : {"a.c", "b.c", "c.c", "d.c"}) dir.write(name, name);
  run_result r = run_qob(dir, {"aIf", "arch"}, {.input = "a.c\r\nb.c\tsize\r\n\r\n\tx\r\nc.c\r\nd.c\r"});
  EXPECT_EQ(r.out, added("a.c") + added("b.c") + added("c.c") + added("d.c") + closing_line);
  EXPECT_EQ(r.status, 0);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_EQ(v.entries.size(), 4u);
  EXPECT_EQ(v.entries[3].e.long_name_len, 0);
  EXPECT_STREQ(v.entries[3].e.short_name, "d.c");
}

TEST(StoredNames, StoredCapitalsAreListedAsStoredAndSelectedFolded) {
  scratch_dir dir;
  dir.write("old.qob", build_archive({.entries = {{.name = "README.TXT", .data = "r"},
                                                  {.name = "makefil.am",
                                                   .long_name = "Makefile.AM",
                                                   .dir_name = "Src/Lib",
                                                   .data = "m"},
                                                  {.name = "notes", .data = "n"}}})
                           .bytes);
  run_result r = run_qob(dir, {"l", "OLD", "readme.txt", "SRC/LIB/MAKEFILE.*"});
  EXPECT_EQ(r.out,
            "\nArchive old.qob:\n"
            "Length    CF  Size Now  Date      Time\n"
            "--------  --- --------  --------- --------\n"
            "       1   0%        1   2 Jan 20 03:04:06   README.TXT\n"
            "       1   0%        1   2 Jan 20 03:04:06   Src/Lib/Makefile.AM\n"
            "--------  --- --------  --------- --------\n"
            "       2   0%        2     2 files\n" +
                closing_line);
  EXPECT_EQ(r.status, 0);
  r = run_qob(dir, {"D", "old", "*/makefile.am"});
  EXPECT_EQ(r.out, "Qob:  Src/Lib/Makefile.AM -- deleted\n" + closing_line);

  // A disk file replaces the stored name it folds to, and brings its spelling.
  dir.write("ReadMe.txt", "new");
  r = run_qob(dir, {"af", "old", "readme.TXT"});
  EXPECT_EQ(r.out, added("ReadMe.txt", 10, "replaced") + closing_line);
  r = run_qob(dir, {"lf1", "old"});
  EXPECT_EQ(r.out, "\nArchive old.qob:\nnotes\nReadMe.txt\n-----\n2 deleted.\n" + closing_line);
}

}  // namespace
