/*
 * Checks that paths typed in any case reach the files and directories that already exist, and that
 * missing parts keep the spelling given. The tests start with the bare resolver, go on to the file
 * operations built on it, then change directories between lookups to see that cached listings keep
 * up, and end with the creation of whole directory chains. They work on relative paths, so each
 * first makes a scratch directory the current one, which is state shared by the whole process.
 */
#include "host/case_lookup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/files.h"
#include "support/run_qob.h"

using qobtest::scratch_dir;

namespace {

// Runs the test body inside dir, coming back afterwards.
class in_directory {
 public:
  // The old directory is saved by the initializer, before the body changes it. Declare this after
  // the scratch_dir: locals are destroyed in reverse order, so the process leaves the directory
  // before that object goes.
  explicit in_directory(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~in_directory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace

TEST(HostPath, ResolvesSpellingsThatDifferOnlyInCase) {
  scratch_dir dir;
  dir.write("README.md", "read me");
  dir.write("SubDir/Inner/File.TXT", "inner");
  dir.write("exact", "e");
  // These three names need a case-sensitive file system; elsewhere they would be one file.
  dir.write("ABC", "1");
  dir.write("Abc", "2");
  dir.write("abC", "3");
  std::filesystem::create_directory(dir / "Empty");
  in_directory here(dir.path());
  struct {
    const char* given;
    const char* host;
  } cases[] = {
      {"readme.md", "README.md"},
      {"README.md", "README.md"},
      {"exact", "exact"},
      {"subdir/inner/file.txt", "SubDir/Inner/File.TXT"},
      {"subdir//inner/./file.txt", "SubDir//Inner/./File.TXT"},
      {"subdir/../readme.md", "SubDir/../README.md"},
      {"./readme.md", "./README.md"},
      {"abc", "ABC"},  // the first in byte order of three matches
      {"subdir/new/file.txt", "SubDir/new/file.txt"},
      {"empty/new.txt", "Empty/new.txt"},
      {"subdir/", "SubDir/"},
      {"nothing/here", "nothing/here"},
      {"", ""},
  };
  // One cache serves all the cases, so later lookups may meet listings that earlier ones left
  // behind.
  dir_listings listings;
  for (auto c : cases) EXPECT_EQ(host_path(listings, c.given), c.host) << c.given;

  // The scratch directory's own part is already spelled correctly; only the part below it has to
  // change.
  const std::string absolute = (dir / "subdir/inner/file.txt").string();
  EXPECT_EQ(host_path(listings, absolute.c_str()), (dir / "SubDir/Inner/File.TXT").string());
}

TEST(HostPath, EveryHostOperationFindsTheExistingSpelling) {
  scratch_dir dir;
  dir.write("README.md", "read me");
  dir.write("Docs/Guide.txt", "guide");
  in_directory here(dir.path());
  file_system fs;

  EXPECT_TRUE(fs.file_exists("readme.md"));
  file f = fs.open_file("readme.md", "rb");
  ASSERT_TRUE(f);
  char buffer[16] = {};
  // "read me" is 7 bytes, and the zero-filled buffer of 16 leaves it terminated for the string
  // comparison.
  EXPECT_EQ(read_block(f.get(), buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "read me");
  EXPECT_EQ(f.close_stream(), 0);

  // Creating an existing name empties that file rather than making another.
  f = fs.create_file("docs/guide.txt");
  ASSERT_TRUE(f);
  write_block(f.get(), "new", 3);
  EXPECT_EQ(f.close_stream(), 0);
  // Without emptying, the 3 new bytes over the old "guide" would leave "newde".
  EXPECT_EQ(dir.read("Docs/Guide.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "docs"));

  // A new file in an existing directory gets the spelling given.
  f = fs.create_file("docs/Added.TXT");
  ASSERT_TRUE(f);
  f.close_stream();
  EXPECT_TRUE(dir.exists("Docs/Added.TXT"));

  EXPECT_NE(host_mkdir(fs.listings(), "docs"), 0) << "the directory exists as Docs";
  EXPECT_EQ(host_mkdir(fs.listings(), "docs/sub"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Docs/sub"));

  // The new name comes first and the existing file second: README.md moves into Docs and keeps the
  // new spelling as given.
  EXPECT_EQ(fs.rename_file("docs/renamed.md", "readme.md"), 0);
  EXPECT_TRUE(dir.exists("Docs/renamed.md"));
  // The target differs from Guide.txt only in case, yet it counts as taken, so the rename must not
  // create a second file beside it.
  EXPECT_EQ(fs.rename_file("docs/GUIDE.TXT", "docs/renamed.md"), -1) << "Guide.txt exists";

  EXPECT_EQ(fs.delete_file("docs/guide.txt"), 0);
  EXPECT_FALSE(dir.exists("Docs/Guide.txt"));
  EXPECT_FALSE(fs.file_exists("docs/guide.txt"));
}

TEST(HostPath, CachedListingsFollowChangesToTheDirectory) {
  scratch_dir dir;
  std::filesystem::create_directory(dir / "other");
  dir.write("other/X.TXT", "x");
  dir.write("A.TXT", "a");
  in_directory here(dir.path());
  file_system fs;
  EXPECT_EQ(fs.host_path("a.txt"), "A.TXT");

  // Written behind the resolver's back, within the same instant.
  dir.write("B.TXT", "b");
  EXPECT_EQ(fs.host_path("b.txt"), "B.TXT");

  // A directory whose time is long past is listed once and trusted; a later
  // change gives it a new time.
  struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, ".", past, 0), 0);
  // This lookup fills the cache while the directory carries the old time, so the next one succeeds
  // only if the new time is noticed.
  EXPECT_EQ(fs.host_path("a.txt"), "A.TXT");
  dir.write("C.TXT", "c");
  EXPECT_EQ(fs.host_path("c.txt"), "C.TXT");

  // Deleted through the wrapper: a new file takes the spelling given.
  EXPECT_EQ(fs.delete_file("c.txt"), 0);
  EXPECT_EQ(fs.host_path("c.txt"), "c.txt");
  // B.TXT becomes D.TXT, so b.txt no longer matches anything and comes back as given, while d.txt
  // finds the new name.
  EXPECT_EQ(fs.rename_file("D.TXT", "b.txt"), 0);
  EXPECT_EQ(fs.host_path("b.txt"), "b.txt");
  EXPECT_EQ(fs.host_path("d.txt"), "D.TXT");

  // Files made through the wrapper are found in any case at once.
  for (int i = 0; i < 50; ++i) fs.create_file(("Made" + std::to_string(i) + ".txt").c_str());
  for (int i = 0; i < 50; ++i) {
    const std::string name = "made" + std::to_string(i) + ".TXT";
    EXPECT_EQ(fs.host_path(name.c_str()), "Made" + std::to_string(i) + ".txt");
  }

  // The same relative path names another directory after a change of the
  // current directory.
  std::filesystem::current_path(dir / "other");
  EXPECT_EQ(fs.host_path("x.txt"), "X.TXT");
  // A.TXT lies in the parent, so finding it here would mean the listing of the previous directory
  // was used.
  EXPECT_EQ(fs.host_path("a.txt"), "a.txt");
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(fs.host_path("a.txt"), "A.TXT");
}

namespace {

namespace fs = std::filesystem;

// Runs each test inside its own scratch directory with an empty cache. TearDown goes back to the
// old directory before the members are destroyed.
class MakeDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }
  scratch_dir dir_;
  fs::path old_;
  dir_listings listings_;
};

TEST_F(MakeDirs, CreatesEveryLevel) {
  // The paths are arrays or string buffers because make_dirs takes a pointer to writable
  // characters, which a literal cannot supply.
  char path[] = "a/b/c/";
  EXPECT_TRUE(make_dirs(listings_, path));
  EXPECT_TRUE(fs::is_directory("a/b/c"));
}

TEST_F(MakeDirs, ExistingAndUncreatableLevelsDoNotStopTheChain) {
  fs::create_directory("a");
  dir_.write("blocker", "x");
  char path[] = "a/new/deep";
  EXPECT_TRUE(make_dirs(listings_, path));
  EXPECT_TRUE(fs::is_directory("a/new/deep"));
  // A level that cannot be made (a file is in the way) only fails below it.
  char drive[] = "blocker/x/y";
  // True does not prove that the directories exist: blocker is a file, so neither level below it
  // can be made, and the call still succeeds.
  EXPECT_TRUE(make_dirs(listings_, drive));
  EXPECT_FALSE(fs::exists("blocker/x"));
}

TEST_F(MakeDirs, AbsolutePathAndRootAndEmpty) {
  std::string abs = (dir_.path() / "p" / "q").string();
  std::string buf = abs;
  EXPECT_TRUE(make_dirs(listings_, buf.data()));
  EXPECT_TRUE(fs::is_directory(abs));
  char root[] = "/";
  EXPECT_TRUE(make_dirs(listings_, root));
  // Paths without any name in them, like the null pointer below, leave nothing to create and count
  // as success.
  char slashes[] = "///";
  EXPECT_TRUE(make_dirs(listings_, slashes));
  char empty[] = "";
  EXPECT_TRUE(make_dirs(listings_, empty));
  EXPECT_TRUE(make_dirs(listings_, nullptr));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "p" / "q"));
}

// The limit is on the whole path: 200 + 1 + 59 = 260 characters are refused, 100 + 1 + 158 = 259
// are accepted. Refusal must come before any work, so neither the buffer changes nor the first
// level appears.
TEST_F(MakeDirs, OverlongPathIsRefusedUntouched) {
  std::string path = std::string(200, 'a') + "/" + std::string(59, 'b');
  ASSERT_EQ(path.size(), 260u);
  std::string buf = path;
  EXPECT_FALSE(make_dirs(listings_, buf.data()));
  EXPECT_EQ(buf, path);
  EXPECT_FALSE(fs::exists(std::string(200, 'a')));

  std::string fits = std::string(100, 'a') + "/" + std::string(158, 'b');
  ASSERT_EQ(fits.size(), 259u);
  buf = fits;
  EXPECT_TRUE(make_dirs(listings_, buf.data()));
  EXPECT_TRUE(fs::is_directory(fits));
}

}  // namespace
