#include "host/output_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/run_qob.h"

using qobtest::scratch_dir;
namespace fs = std::filesystem;

namespace {

// Runs the test body inside dir, coming back afterwards.
class in_directory {
 public:
  explicit in_directory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~in_directory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Regular files in dir: a temporary one left behind shows here.
int regular_files(const fs::path& dir) {
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
  return files;
}

// An output tree in a fresh directory, which is the current one meanwhile.
struct tree_in_scratch {
  scratch_dir dir;
  in_directory here{dir.path()};
  file_system fs;
  output_tree tree{fs};
};

// Writes text as name in the entered directory of t and commits it.
bool put(output_tree& t, const std::string& name, const std::string& text,
         const std::string& owner = "owner") {
  tree_output* f = t.create(t.look_up(name), name);
  if (!f) return false;
  std::fputs(text.c_str(), f->stream());
  return t.commit(f, owner);
}

TEST(OutputTree, EntersDirectoriesByEitherCaseAndMakesTheMissingOnes) {
  scratch_dir dir;
  dir.write("Include/GL/old.h", "old");
  dir.write("plain", "a file");
  in_directory here(dir.path());
  file_system fs;
  output_tree t(fs);
  struct {
    const char* dir;
    bool make;
    dir_result result;
  } cases[] = {
      {"include/gl", false, dir_result::ok},  // the existing spelling is used
      {"./Include//GL/", false, dir_result::ok},  {"", false, dir_result::ok},
      {"new/deeper", false, dir_result::missing}, {"plain/below", true, dir_result::not_directory},
      {"a/../b", true, dir_result::unsafe},       {"include/gl/New/Deeper", true, dir_result::ok},
  };
  for (const auto& c : cases) EXPECT_EQ(t.enter(c.dir, c.make), c.result) << c.dir;
  EXPECT_TRUE(put(t, "f.h", "deep"));
  EXPECT_EQ(dir.read("Include/GL/New/Deeper/f.h"), "deep");
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(fs::exists(dir / "include"));
}

TEST(OutputTree, FindsFilesByTheirOwnSpellingFirst) {
  scratch_dir dir;
  dir.write("ABC", "1");
  dir.write("abc", "2");
  dir.write("Readme", "3");
  in_directory here(dir.path());
  file_system fs;
  output_tree t(fs);
  ASSERT_EQ(t.enter("", false), dir_result::ok);
  EXPECT_EQ(t.look_up("abc").name, "abc");
  EXPECT_EQ(t.look_up("aBc").name, "ABC");  // the first in byte order
  EXPECT_EQ(t.look_up("README").name, "Readme");
  EXPECT_EQ(t.look_up("README").kind, found_kind::regular);
  EXPECT_EQ(t.look_up("missing").kind, found_kind::nothing);
  // A file the tree made after its listing was read is found by either case.
  EXPECT_TRUE(put(t, "New.txt", "n"));
  EXPECT_EQ(t.look_up("new.TXT").name, "New.txt");
}

TEST(OutputTree, AReplacementIsWholeOrNotThereAtAll) {
  scratch_dir dir;
  dir.write("f.txt", "old");
  fs::create_hard_link(dir / "f.txt", dir / "other-link");
  in_directory here(dir.path());
  file_system fs;
  output_tree t(fs);
  ASSERT_EQ(t.enter("", false), dir_result::ok);

  tree_output* f = t.create(t.look_up("f.txt"), "f.txt");
  ASSERT_NE(f, nullptr);
  std::fputs("half", f->stream());
  std::fflush(f->stream());
  EXPECT_EQ(dir.read("f.txt"), "old");  // written beside it until the commit
  t.discard(f);
  EXPECT_EQ(dir.read("f.txt"), "old");
  EXPECT_EQ(regular_files(dir.path()), 2);

  found_file old = t.look_up("f.txt");
  EXPECT_FALSE(old.written);
  EXPECT_TRUE(put(t, "f.txt", "new", "entry one"));
  EXPECT_EQ(dir.read("f.txt"), "new");
  EXPECT_EQ(dir.read("other-link"), "old");
  found_file now = t.look_up("F.TXT");
  EXPECT_TRUE(now.written);
  EXPECT_EQ(now.written_by, "entry one");
  EXPECT_EQ(regular_files(dir.path()), 2);
}

TEST(OutputTree, ProtectedFilesAndLinksToThem) {
  scratch_dir dir;
  dir.write("arch.qob", "archive");
  dir.write("arch.bak", "backup");
  fs::create_symlink("arch.qob", dir / "link.qob");
  fs::create_hard_link(dir / "arch.qob", dir / "hard.qob");
  fs::create_symlink("nowhere", dir / "dangling");
  in_directory here(dir.path());
  file_system fs;
  output_tree t(fs);
  std::FILE* archive = std::fopen("arch.qob", "rb");
  ASSERT_NE(archive, nullptr);
  t.protect_stream(archive);
  t.protect_path("ARCH.BAK");
  t.protect_path("none.bak");
  ASSERT_EQ(t.enter("", false), dir_result::ok);
  for (const char* name : {"arch.qob", "ARCH.QOB", "link.qob", "hard.qob", "arch.bak"}) {
    EXPECT_EQ(t.look_up(name).kind, found_kind::protected_file) << name;
    EXPECT_EQ(t.create(t.look_up(name), name), nullptr) << name;
  }
  EXPECT_EQ(t.look_up("dangling").kind, found_kind::link);
  std::fclose(archive);
  EXPECT_EQ(dir.read("arch.qob"), "archive");
}

// More directories than the tree keeps open: each is opened again when it
// is needed, and every file still lands in its own.
TEST(OutputTree, ManyDirectoriesInTurn) {
  scratch_dir dir;
  in_directory here(dir.path());
  file_system fs;
  output_tree t(fs);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 150; ++i) {
      std::string d = "d" + std::to_string(i % 3) + "/e" + std::to_string(i);
      ASSERT_EQ(t.enter(d, true), dir_result::ok) << d;
      ASSERT_TRUE(put(t, "f" + std::to_string(round), d)) << d;
    }
  }
  for (int i = 0; i < 150; ++i) {
    std::string d = "d" + std::to_string(i % 3) + "/e" + std::to_string(i);
    EXPECT_EQ(dir.read(d + "/f0"), d);
    EXPECT_EQ(dir.read(d + "/f1"), d);
  }
}

// Outputs in flight side by side, each written on a thread of its own: a
// name one of them goes to (in any case) is in flight for find and enter
// until it is settled, and the directories they go to stay open while the
// tree opens and closes many others.
TEST(OutputTree, SeveralOutputsInFlight) {
  tree_in_scratch in;
  in.dir.write("d/old.txt", "old");
  ASSERT_EQ(in.tree.enter("d", false), dir_result::ok);
  tree_output* replacing = in.tree.create(in.tree.look_up("old.txt"), "old.txt");
  tree_output* fresh = in.tree.create(in.tree.look_up("New"), "New");
  ASSERT_NE(replacing, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(in.tree.in_flight(), 2u);
  EXPECT_TRUE(in.tree.look_up("OLD.TXT").in_flight);
  EXPECT_TRUE(in.tree.look_up("new").in_flight);
  EXPECT_FALSE(in.tree.look_up("other").in_flight);
  EXPECT_EQ(in.tree.enter("d/NEW/below", true), dir_result::in_flight);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(in.tree.enter("e" + std::to_string(i), true), dir_result::ok);

  std::thread a([&] { std::fputs("replaced", replacing->stream()); });
  std::thread b([&] {
    std::fputs("fresh", fresh->stream());
    fresh->finish_writing();
  });
  a.join();
  b.join();
  EXPECT_EQ(in.dir.read("d/old.txt"), "old");
  EXPECT_TRUE(in.tree.commit(fresh, "second"));
  EXPECT_TRUE(in.tree.commit(replacing, "first"));
  EXPECT_EQ(in.tree.in_flight(), 0u);
  EXPECT_EQ(in.dir.read("d/old.txt"), "replaced");
  EXPECT_EQ(in.dir.read("d/New"), "fresh");
  ASSERT_EQ(in.tree.enter("d", false), dir_result::ok);
  EXPECT_FALSE(in.tree.look_up("new").in_flight);
  EXPECT_EQ(in.tree.look_up("new").written_by, "second");
  EXPECT_EQ(regular_files(in.dir / "d"), 2);

  // Discarded, an output in flight leaves nothing, and its name is free.
  tree_output* dropped = in.tree.create(in.tree.look_up("gone"), "gone");
  ASSERT_NE(dropped, nullptr);
  in.tree.discard(dropped);
  EXPECT_FALSE(in.tree.look_up("gone").in_flight);
  EXPECT_FALSE(fs::exists(in.dir / "d/gone"));
}

// The directories made can be given back, the latest first, as far as
// they are empty; those that were there before stay.
TEST(OutputTree, GivesBackTheDirectoriesItMade) {
  tree_in_scratch in;
  in.dir.write("old/keep", "x");
  ASSERT_EQ(in.tree.enter("a", true), dir_result::ok);
  const size_t before = in.tree.directories_made();
  ASSERT_EQ(in.tree.enter("a/b/c", true), dir_result::ok);
  ASSERT_EQ(in.tree.enter("old/new", true), dir_result::ok);
  ASSERT_EQ(in.tree.enter("full", true), dir_result::ok);
  EXPECT_TRUE(put(in.tree, "f", "stays"));
  EXPECT_EQ(in.tree.directories_made(), before + 4);
  in.tree.remove_directories_made_after(before);
  EXPECT_TRUE(fs::exists(in.dir / "a"));
  EXPECT_FALSE(fs::exists(in.dir / "a/b"));
  EXPECT_FALSE(fs::exists(in.dir / "old/new"));
  EXPECT_EQ(in.dir.read("old/keep"), "x");
  EXPECT_EQ(in.dir.read("full/f"), "stays");
}

}  // namespace
