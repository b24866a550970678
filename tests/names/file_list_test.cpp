// Expanding file arguments against a scratch directory, and the searches
// over the host's directory search.

#include "names/file_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/run_qob.h"

namespace fs = std::filesystem;

namespace {

// Runs each test inside a scratch directory, with a file system of its own
// (no listing cached from before it).
class InScratchDir : public ::testing::Test {
 protected:
  // The tests use relative names, so the process itself has to stand in the scratch directory.
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // The directory is left here, ahead of the destruction of dir_, which follows TearDown.
  void TearDown() override { fs::current_path(old_); }
  // A new file system, its searches cached or not.
  void set_search_cache(bool on) { files_ = std::make_unique<file_system>(on); }
  // Needed when a test adds files to a directory it has already searched, because a cached listing
  // would not show them.
  void clear_cache() { files_->listings().clear(); }
  qobtest::scratch_dir dir_;
  fs::path old_;
  std::unique_ptr<file_system> files_ = std::make_unique<file_system>();
};

// What one expansion gave, copied out of the file_list together with the text printed meanwhile.
struct expanded {
  std::vector<std::string> names;
  std::string messages;
  // -1 differs from the 0 that an empty list reports, so a value that was not filled in shows up.
  int longest = -1;
  // Filled by expand_tree; after expand it stays 0 whatever happened.
  int missed = 0;
};

class MakeList : public InScratchDir {
 protected:
  void TearDown() override {
    InScratchDir::TearDown();
    // quiet_level is shared by the whole program. Some tests raise it, and a later test would miss
    // its messages if it stayed raised.
    quiet_level = 0;
  }
  void files(const std::vector<std::string>& names) {
    for (const auto& n : names) dir_.write(n, "x");
  }
  // Runs makelist and collects its result and its messages. The arguments are taken by value
  // because argv holds writable pointers into these strings, which must live until the call
  // returns. The limit counts one more than the paths that fit, and the exclusions work only when
  // ex1 is given.
  expanded expand(std::vector<std::string> args, int list_limit = 3998, const char* ex1 = nullptr,
                  const char* ex2 = nullptr, const char* ex3 = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    expanded r;
    // Errors and warnings go to standard output, so the capture spans just this call and its text
    // can be compared exactly.
    testing::internal::CaptureStdout();
    file_list list = makelist(*files_, argv, list_limit, ex1, ex2, ex3);
    r.messages = testing::internal::GetCapturedStdout();
    r.names = list.paths;
    r.longest = list.longest;
    return r;
  }
  // The same for make_tree_list, which has no limit and no exclusions but counts what it could not
  // read.
  expanded expand_tree(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    expanded r;
    testing::internal::CaptureStdout();
    file_list list = make_tree_list(*files_, argv);
    r.messages = testing::internal::GetCapturedStdout();
    r.names = list.paths;
    r.longest = list.longest;
    r.missed = list.missed;
    return r;
  }
};

using names = std::vector<std::string>;

// Patterns match without regard to case, and the paths come back as the disk spells them. The
// order ignores case as well: main.c stands before Util.C, although 'U' has the lower code.
TEST_F(MakeList, CapitalsFindTheDiskSpelling) {
  files({"src/main.c", "src/Util.C", "src/readme.txt"});
  expanded lower = expand({"src/*.c"});
  EXPECT_EQ(lower.names, (names{"src/main.c", "src/Util.C"}));
  EXPECT_EQ(lower.messages, "");
  // Both "src/main.c" and "src/Util.C" have 10 characters.
  EXPECT_EQ(lower.longest, 10);
  expanded upper = expand({"SRC/*.C"});
  EXPECT_EQ(upper.names, lower.names);
  EXPECT_EQ(upper.messages, "");
  EXPECT_EQ(expand({"SRC/UTIL.C", "Src/Main.C"}).names, lower.names);
}

// With the slash, the visible regular files directly in the directory are listed, without those of
// dir/sub. Without it, "dir" is a name to look for among regular files, and a directory does not
// count as one.
TEST_F(MakeList, TrailingSlashListsTheDirectoryAndBareNameIsAPattern) {
  files({"dir/a", "dir/b.txt", "dir/.hidden", "dir/sub/c"});
  EXPECT_EQ(expand({"dir/"}).names, (names{"dir/a", "dir/b.txt"}));
  expanded bare = expand({"dir"});
  EXPECT_EQ(bare.names, names{});
  EXPECT_EQ(bare.messages, "Qob:  ERROR:  Could not open dir\n");
}

// main.c is reached by all four arguments and must still be listed once; the repeats cause no
// message.
TEST_F(MakeList, OverlappingArgumentsGiveEachFileOnce) {
  files({"main.c", "make.h", "util.c"});
  expanded r = expand({"*.c", "m*", "main.c", "MAIN.C"});
  EXPECT_EQ(r.names, (names{"main.c", "make.h", "util.c"}));
  EXPECT_EQ(r.messages, "");
}

// The directory part takes part in the comparison: '/' (47) is lower than '1' (49), so b/a.c comes
// before b1.c.
TEST_F(MakeList, NamesComeOutInByteOrderOfFullPaths) {
  files({"b1.c", "b/a.c", "a.c", "B/../zz"});
  EXPECT_EQ(expand({"b1.c", "*.c", "b/*.*"}).names, (names{"a.c", "b/a.c", "b1.c"}));
}

// A letter, a dash and a letter select names by their first letter, in either case. The file named
// a-c is found because it begins with 'a', and dog lies outside the range.
TEST_F(MakeList, LetterRange) {
  files({"apple.txt", "banana", "cherry.c", "a-c", "dog", "Carrot"});
  EXPECT_EQ(expand({"a-c"}).names, (names{"a-c", "apple.txt", "banana", "Carrot", "cherry.c"}));
  EXPECT_EQ(expand({"A-B"}).names, (names{"a-c", "apple.txt", "banana"}));
}

// A link counts as what it leads to: to_f is listed like a file, while to_sub is refused like the
// directory behind it. A pipe is refused too.
TEST_F(MakeList, NonRegularFilesNeverAppear) {
  files({"f", "sub/g"});
  fs::create_symlink("f", "to_f");
  fs::create_symlink("sub", "to_sub");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  EXPECT_EQ(expand({"*"}).names, (names{"f", "to_f"}));
  EXPECT_EQ(expand({"sub", "to_sub", "pipe"}).messages,
            "Qob:  ERROR:  Could not open sub\n"
            "Qob:  ERROR:  Could not open to_sub\n"
            "Qob:  ERROR:  Could not open pipe\n");
}

// As a shell's wildcards take them: a hidden name only by a name pattern
// that begins with a dot.
TEST_F(MakeList, HiddenFilesOnlyByPatternsThatBeginWithADot) {
  files({"f", ".dot", ".Profile", "d/.x", "d/y"});
  struct {
    std::vector<std::string> args;
    names found;
  } cases[] = {
      {{"*"}, {"f"}},
      {{"*.*"}, {}},
      {{"?dot"}, {}},
      {{"a-z"}, {"f"}},
      {{"d/"}, {"d/y"}},
      {{".*"}, {".dot", ".Profile"}},
      {{".dot", ".PROFILE"}, {".dot", ".Profile"}},
      {{"d/.*", ".-."}, {".dot", ".Profile", "d/.x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.args).names, c.found) << c.args[0];
  // The two layers differ here: the search takes "*.*" as all visible names and finds f, while
  // makelist above wants a real dot and finds nothing.
  file_search s(*files_);
  s.start("*.*");
  EXPECT_STREQ(s.next(), "f");
  s.start(".p*");
  EXPECT_STREQ(s.next(), ".Profile");
}

// An argument without a match costs one error line and does not stop the rest. Errors follow the
// order of the arguments, and the empty argument is reported with nothing after "open".
TEST_F(MakeList, UnmatchedArgumentsAreReportedAndOthersStillExpand) {
  files({"one.c", "two.c"});
  expanded r = expand({"NoSuch*", "one.c", "", "nodir/x", "two.c"});
  EXPECT_EQ(r.names, (names{"one.c", "two.c"}));
  EXPECT_EQ(r.messages,
            "Qob:  ERROR:  Could not open NoSuch*\n"
            "Qob:  ERROR:  Could not open \n"
            "Qob:  ERROR:  Could not open nodir/x\n");
  quiet_level = 3;
  EXPECT_EQ(expand({"nothing"}).messages, "");
}

TEST_F(MakeList, ArgumentTooLongToSearchIsReported) {
  files({"f"});
  // 302 characters, above the 255 that a search accepts. The message still prints the argument in
  // full.
  std::string arg = std::string(300, 'd') + "/f";
  expanded r = expand({arg, "f"});
  EXPECT_EQ(r.names, names{"f"});
  EXPECT_EQ(r.messages, "Qob:  ERROR:  Could not open " + arg + "\n");
}

// Directory names are corrected to the disk's spelling level by level, while a leading "./" is
// kept as typed. That prefix also sorts first, since '.' is lower than 'i'.
TEST_F(MakeList, DirectoriesTypedInOtherCaseAreSpelledAsOnTheDisk) {
  files({"Src/Main.C", "Src/notes", "include/GL/gl.h", "include/GL/glext.h"});
  EXPECT_EQ(expand({"SRC/*.C"}).names, names{"Src/Main.C"});
  EXPECT_EQ(expand({"src/*.c"}).names, names{"Src/Main.C"});
  EXPECT_EQ(expand({"src/"}).names, (names{"Src/Main.C", "Src/notes"}));
  expanded gl = expand({"INCLUDE/GL/GL.H", "./include/gl/GLEXT.H"});
  EXPECT_EQ(gl.names, (names{"./include/GL/glext.h", "include/GL/gl.h"}));
  // "./include/GL/glext.h" has 20 characters, the prefix counted.
  EXPECT_EQ(gl.longest, 20);
  // A directory that exists in the spelling typed is that one.
  files({"SRC/other.c"});
  // The listing read above knows Src but not the new SRC, so it has to be dropped before the next
  // search.
  clear_cache();
  EXPECT_EQ(expand({"SRC/*.c", "Src/*.c"}).names, (names{"Src/Main.C", "SRC/other.c"}));
}

TEST_F(MakeList, NamesDifferingOnlyInCaseAreAllKeptAndRepeatsDropped) {
  files({"xt_CONNMARK.h", "xt_connmark.h", "features.h", "features-time64.h", "Makefile"});
  expanded r = expand({"*.h", "XT_*", "xt_connmark.h", "makefile", "MAKEFILE"});
  EXPECT_EQ(r.names, (names{"features-time64.h", "features.h", "Makefile", "xt_CONNMARK.h",
                            "xt_connmark.h"}));
  EXPECT_EQ(r.messages, "");
  // A full name takes the file of its own spelling when there is one, else
  // every file it equals ignoring case.
  for (bool cache : {true, false}) {
    // The rule must hold with cached listings and without them, so the same four expansions run
    // both ways.
    set_search_cache(cache);
    EXPECT_EQ(expand({"xt_connmark.h"}).names, names{"xt_connmark.h"});
    EXPECT_EQ(expand({"xt_CONNMARK.h"}).names, names{"xt_CONNMARK.h"});
    EXPECT_EQ(expand({"XT_CONNMARK.H"}).names, (names{"xt_CONNMARK.h", "xt_connmark.h"}));
    EXPECT_EQ(expand({"MAKEFILE"}).names, names{"Makefile"});
  }
}

// Case is ignored for ASCII letters alone. The second bytes 0x84 and 0xA4 differ by 0x20, just as
// 'A' and 'a' do, yet they must not match each other.
TEST_F(MakeList, Utf8NamesAreMatchedAsTheyAre) {
  files({"\xC3\x84.txt", "\xC3\xA4.txt", "d.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt",
         "\xC3\xA9t\xC3\xA9/Caf\xC3\xA9"});
  EXPECT_EQ(expand({"d*"}).names, names{"d.txt"});
  EXPECT_EQ(expand({"\xC3\x84*"}).names, names{"\xC3\x84.txt"});
  EXPECT_EQ(expand({"*.TXT"}).names, (names{"d.txt", "\xC3\x84.txt", "\xC3\xA4.txt",
                                             "\xE6\x97\xA5\xE6\x9C\xAC.txt"}));
  EXPECT_EQ(expand({"\xC3\xA9T\xC3\xA9/CAF\xC3\xA9"}).names, names{"\xC3\xA9t\xC3\xA9/Caf\xC3\xA9"});
  expanded none = expand({"\xC3\x89t\xC3\xA9/*"});  // É is not é
  EXPECT_EQ(none.names, names{});
  EXPECT_EQ(none.messages, "Qob:  ERROR:  Could not open \xC3\x89t\xC3\xA9/*\n");
}

// A search without a match hands back its own pattern as if it were a name. "*.*" accepts that
// text, so it ends up in the list; "x*" does not, and the argument is reported as unmatched.
TEST_F(MakeList, EmptyDirectoryHandsBackThePattern) {
  fs::create_directory("empty");
  EXPECT_EQ(expand({"empty/*.*"}).names, names{"empty/*.*"});
  // "*" meets the "*" of the text as a plain character first, and fails.
  expanded all = expand({"empty/"});
  EXPECT_EQ(all.names, names{});
  EXPECT_EQ(all.messages, "Qob:  ERROR:  Could not open empty/\n");
  expanded r = expand({"empty/x*"});
  EXPECT_EQ(r.names, names{});
  EXPECT_EQ(r.messages, "Qob:  ERROR:  Could not open empty/x*\n");
}

// Exclusions compare the name without its directory and ignore case, so "save.qob" also keeps out
// d/SAVE.QOB. When the first one is null, the others are not looked at.
TEST_F(MakeList, ExclusionsOnlyWithTheFirstOne) {
  files({"save.qob", "save.bak", "d/SAVE.QOB", "keep"});
  EXPECT_EQ(expand({"*", "d/"}, 3998, "save.qob", "SAVE.BAK", ".").names, (names{"keep"}));
  EXPECT_EQ(expand({"*"}, 3998, nullptr, "save.qob", nullptr).names,
            (names{"keep", "save.bak", "save.qob"}));
  // A match that is excluded counts as no match, hence the error for a file that does exist.
  expanded only = expand({"save.qob"}, 3998, "save.qob", nullptr, nullptr);
  EXPECT_EQ(only.messages, "Qob:  ERROR:  Could not open save.qob\n");
}

// The expansions below use a limit of 4, which leaves room for 3 paths, the number the warning
// names. Paths are kept in the order they are found and sorted afterwards: b1 followed by "a*"
// keeps b1, a1 and a2, and a3 is left out.
TEST_F(MakeList, FullTableWarnsWithItsCapacity) {
  files({"a1", "a2", "a3", "b1", "c1"});
  const std::string warning = "Qob:  WARNING:  Some filenames ignored -- can only handle 3.\n";
  struct {
    std::vector<std::string> args;
    names kept;
    std::string messages;
  } cases[] = {
      // Filled in the middle of an argument.
      {{"a*"}, {"a1", "a2", "a3"}, ""},
      {{"*"}, {"a1", "a2", "a3"}, warning},
      // Filled by one argument: later ones are not examined, even unmatched.
      {{"a*", "nothing", "b1"}, {"a1", "a2", "a3"}, warning},
      {{"b1", "a*", "c1"}, {"a1", "a2", "b1"}, warning},
      // Filled exactly by the last argument: nothing was left out.
      {{"b1", "c1", "a1"}, {"a1", "b1", "c1"}, ""},
      // Duplicates take room before they are dropped.
      {{"a1", "a1", "a1", "b1"}, {"a1"}, warning},
  };
  for (const auto& c : cases) {
    expanded r = expand(c.args, 4);
    EXPECT_EQ(r.names, c.kept) << c.args[0];
    EXPECT_EQ(r.messages, c.messages) << c.args[0];
  }
  // Level 2 is enough to silence the warning; the list is cut just the same.
  quiet_level = 2;
  EXPECT_EQ(expand({"*"}, 4).messages, "");
  // A limit of 1 leaves room for no path at all.
  EXPECT_EQ(expand({"*"}, 1).names, names{});
}

// "deep/er/name.txt" has 16 characters. The directory part counts, and an empty list gives 0.
TEST_F(MakeList, LongestIsTheLongestStoredPath) {
  files({"x", "deep/er/name.txt"});
  EXPECT_EQ(expand({"x", "deep/er/*"}).longest, 16);
  EXPECT_EQ(expand({"nothing"}).longest, 0);
}

// The lookup of plain names must give exactly what a scan of every name
// gives, case twins and tables filling up included.
TEST_F(MakeList, CachedLookupAgreesWithFullScan) {
  // The names are chosen to part the two ways if they can: twins that differ in case, and q-r,
  // which is both a file's name and a letter range that also takes in query and the readme files.
  files({"README", "readme", "ReadMe.txt", "z/a", "z/B", "q-r", "query"});
  const std::vector<std::vector<std::string>> arg_sets = {
      {"readme", "z/b", "z/a", "README.TXT", "q-r", "nothing"},
      {"readme", "readme", "z/*", "query"},
  };
  for (const auto& args : arg_sets) {
    // The small limits hold 1, 2 and 3 paths, so the table fills at different points of the
    // argument list, while 50 leaves room for everything. Names, messages and the longest length
    // must agree at each of them.
    for (int limit : {2, 3, 4, 50}) {
      set_search_cache(true);
      clear_cache();
      expanded cached = expand(args, limit);
      set_search_cache(false);
      expanded scanned = expand(args, limit);
      EXPECT_EQ(cached.names, scanned.names) << limit;
      EXPECT_EQ(cached.messages, scanned.messages) << limit;
      EXPECT_EQ(cached.longest, scanned.longest) << limit;
    }
  }
  set_search_cache(true);
  EXPECT_EQ(expand({"readme"}).names, names{"readme"});
}

// Walks: every level's visible regular files, links to files included;
// hidden names and links to directories below the top left out.
TEST_F(MakeList, TreesAreWalkedToTheirLastLevel) {
  // The tree mixes what must be found with what must be passed over: hidden files and directories,
  // a link to a directory and a link leading nowhere. sea and src share a first letter for the
  // "s*" row.
  files({"src/a.c", "src/.hidden", "src/sub/b.h", "src/sub/deep/c", "src/.git/config",
         "src/sub/.cache/x", "top.txt", ".cfg/rc", ".cfg/.inner", "sea/s1", "other/o"});
  fs::create_directory("src/Empty");
  fs::create_symlink("a.c", "src/link_a");
  fs::create_symlink("../other", "src/link_dir");
  fs::create_symlink("nowhere", "src/dangling");
  const names src = {"src/a.c", "src/link_a", "src/sub/b.h", "src/sub/deep/c"};
  // The path typed stays the prefix of what is found, even with ".." in it. A hidden directory is
  // walked when it is named or matched by ".*", but the hidden files inside it are still left out.
  // An empty directory gives no paths and no error, because the argument itself was found.
  struct {
    std::vector<std::string> args;
    names found;
    std::string messages;
  } cases[] = {
      {{"src"}, src, ""},
      {{"src/"}, src, ""},
      {{"src//"}, src, ""},
      {{"SRC"}, src, ""},
      {{"src", "src/sub"}, src, ""},
      {{"./src/sub"}, {"./src/sub/b.h", "./src/sub/deep/c"}, ""},
      {{"s*"}, {"sea/s1", "src/a.c", "src/link_a", "src/sub/b.h", "src/sub/deep/c"}, ""},
      {{"src/sub/.."}, {"src/sub/../a.c", "src/sub/../link_a", "src/sub/../sub/b.h",
                        "src/sub/../sub/deep/c"}, ""},
      {{".cfg"}, {".cfg/rc"}, ""},
      {{".*"}, {".cfg/rc"}, ""},
      {{"src/Empty"}, {}, ""},
      {{"top.txt", "src/sub/deep"}, {"src/sub/deep/c", "top.txt"}, ""},
      // A link to a directory is walked only when a final "/" follows it.
      {{"src/link_dir"}, {}, "Qob:  ERROR:  Could not open src/link_dir\n"},
      {{"src/link_dir/"}, {"src/link_dir/o"}, ""},
      {{"nothing", "src/sub/deep"}, {"src/sub/deep/c"}, "Qob:  ERROR:  Could not open nothing\n"},
  };
  for (const auto& c : cases) {
    expanded r = expand_tree(c.args);
    EXPECT_EQ(r.names, c.found) << c.args[0];
    EXPECT_EQ(r.messages, c.messages) << c.args[0];
  }
  // The current directory adds no prefix; "*" there is no file either.
  fs::current_path("src/sub");
  // These paths have no "./" in front, unlike those from "./src/sub" above.
  EXPECT_EQ(expand_tree({"."}).names, (names{"b.h", "deep/c"}));
  EXPECT_EQ(expand_tree({"*"}).names, (names{"b.h", "deep/c"}));
  EXPECT_EQ(expand_tree({"*"}).messages, "");
}

TEST_F(MakeList, TreeWalkHasNoLimit) {
  // 4100 files are more than the 3998 that expand passes as its default limit, spread over seven
  // directories.
  for (int i = 0; i < 4100; ++i) dir_.write("many/d" + std::to_string(i % 7) + "/f" + std::to_string(i), "");
  expanded r = expand_tree({"many"});
  EXPECT_EQ(r.names.size(), 4100u);
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.missed, 0);
  EXPECT_TRUE(std::is_sorted(r.names.begin(), r.names.end()));
}

// A directory that cannot be opened costs one message and one count in missed; the files beside it
// are still listed.
TEST_F(MakeList, TreeWalkReportsWhatItCannotRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  files({"locked/in/x", "locked/y"});
  ASSERT_EQ(chmod("locked/in", 0), 0);
  expanded locked = expand_tree({"locked"});
  // Access is given back straight after the walk, since without it an ordinary user could not
  // empty the directory when the tree is cleared away.
  chmod("locked/in", 0700);
  EXPECT_EQ(locked.names, names{"locked/y"});
  EXPECT_EQ(locked.messages, "Qob:  ERROR:  Could not open locked/in\n");
  EXPECT_EQ(locked.missed, 1);
}

class NextFile : public InScratchDir {
 protected:
  // Collects names until next() gives null. They are copied at once, so the result does not depend
  // on how long the returned pointer stays valid.
  std::vector<std::string> drain(file_search& s) {
    std::vector<std::string> out;
    while (const char* p = s.next()) out.emplace_back(p);
    return out;
  }
};

TEST_F(NextFile, ResultIsDirectoryPartAndHostNameAsOnTheDisk) {
  dir_.write("src/Main.C", "x");
  dir_.write("src/util.c", "x");
  dir_.write("src/Lib/x.h", "x");
  const std::vector<std::string> both = {"src/Main.C", "src/util.c"};
  file_search one(*files_), two(*files_);
  one.start("src/*.*");
  EXPECT_EQ(drain(one), both);
  // A finished search stays finished: asking again gives null rather than beginning anew.
  EXPECT_EQ(one.next(), nullptr);
  two.start("SRC/*.*");
  EXPECT_EQ(drain(two), both);
  two.start("./SRC/LIB/X.H");
  EXPECT_EQ(drain(two), std::vector<std::string>{"./src/Lib/x.h"});
}

// Patterns that match nothing come back as they are: these tests drop them.
TEST_F(NextFile, NamePatternIgnoresCase) {
  dir_.write("Readme.TXT", "x");
  dir_.write("notes", "x");
  // Returns what a pattern finds, with a handed-back pattern counted as nothing. A pattern spelled
  // exactly like the one file it finds would be dropped too, so the patterns here differ from the
  // names on the disk.
  auto found = [&](const char* pattern) {
    file_search s(*files_);
    s.start(pattern);
    std::vector<std::string> out = drain(s);
    if (out.size() == 1 && out[0] == pattern) out.clear();
    return out;
  };
  EXPECT_EQ(found("readme.txt"), std::vector<std::string>{"Readme.TXT"});
  EXPECT_EQ(found("*.txt"), std::vector<std::string>{"Readme.TXT"});
  EXPECT_EQ(found("n?tes"), std::vector<std::string>{"notes"});
  // "*.*" takes notes as well, although it has no dot, whereas "*." on the next line finds
  // nothing, not even notes.
  EXPECT_EQ(found("*.*"), (std::vector<std::string>{"Readme.TXT", "notes"}));
  EXPECT_EQ(found("*.").size(), 0u);
  EXPECT_EQ(found("x*").size(), 0u);

  dir_.write("\xC3\x84.txt", "x");
  dir_.write("\xC3\xA4.txt", "x");
  dir_.write("d.txt", "x");
  // The directory was listed by the searches above, before these three files were made.
  clear_cache();
  EXPECT_EQ(found("d*"), std::vector<std::string>{"d.txt"});
  EXPECT_EQ(found("\xC3\x84.TXT"), std::vector<std::string>{"\xC3\x84.txt"});
  // '?' stands for one byte, not one character: here it takes 0xC3, and 0xA4 must then match
  // exactly, which leaves out the name with 0x84.
  EXPECT_EQ(found("?\xA4*"), std::vector<std::string>{"\xC3\xA4.txt"});
}

// A missing directory looks the same as an empty one: the pattern comes back once and then null,
// so a caller has to tell this text from a real path.
TEST_F(NextFile, PatternMatchingNothingIsHandedBackOnce) {
  fs::create_directory("empty");
  file_search s(*files_);
  s.start("empty/*.*");
  EXPECT_EQ(drain(s), std::vector<std::string>{"empty/*.*"});
  s.start("missing/x*");
  EXPECT_EQ(drain(s), std::vector<std::string>{"missing/x*"});
}

// Four searches run interleaved, and each must keep its own place: s0 goes on to a/2 after the
// other three have moved, even though s3 has already returned that file.
TEST_F(NextFile, SearchesAreIndependent) {
  dir_.write("a/1", "x");
  dir_.write("a/2", "x");
  dir_.write("b/3", "x");
  dir_.write("c/4", "x");
  file_search s0(*files_), s1(*files_), s2(*files_), s3(*files_);
  s0.start("a/*.*");
  s1.start("b/*.*");
  s2.start("c/*.*");
  s3.start("a/2");
  EXPECT_STREQ(s0.next(), "a/1");
  EXPECT_STREQ(s3.next(), "a/2");
  EXPECT_STREQ(s1.next(), "b/3");
  EXPECT_STREQ(s2.next(), "c/4");
  EXPECT_STREQ(s0.next(), "a/2");
  EXPECT_EQ(s1.next(), nullptr);
  EXPECT_EQ(s0.next(), nullptr);
  EXPECT_EQ(s3.next(), nullptr);
  // Starting a new pattern discards the old search.
  s0.start("a/*.*");
  EXPECT_STREQ(s0.next(), "a/1");
  s0.start("c/*.*");
  EXPECT_EQ(drain(s0), std::vector<std::string>{"c/4"});
}

// The limit counts the whole path: 200 + 1 + 54 = 255 is returned, and 200 + 1 + 55 = 256 is
// skipped without ending the search.
TEST_F(NextFile, OverlongPathsAreLeftOut) {
  // 255 characters are searched; 256 are not.
  std::string dir_name(200, 'd');
  dir_.write(dir_name + "/" + std::string(54, 'f'), "x");
  dir_.write(dir_name + "/" + std::string(55, 'g'), "x");
  file_search s(*files_);
  s.start((dir_name + "/*.*").c_str());
  EXPECT_EQ(drain(s), std::vector<std::string>{dir_name + "/" + std::string(54, 'f')});

  // A pattern of 300 characters is not handed back like other patterns without a match; the search
  // is simply empty, as is one that was not started.
  std::string long_pattern(300, 'p');
  s.start(long_pattern.c_str());
  EXPECT_EQ(s.next(), nullptr);
  file_search never_started(*files_);
  EXPECT_EQ(never_started.next(), nullptr);
}

}  // namespace
