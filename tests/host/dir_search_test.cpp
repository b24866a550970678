// The host's directory search: which files it finds, and its listing cache.
// Which of them a pattern names is tested with the file searches
// (names/file_list_test.cpp).

#include "host/dir_search.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_qob.h"

namespace fs = std::filesystem;

namespace {

// The files of the directory of pattern; none when it cannot be read.
std::vector<std::string> find_all(dir_listings& listings, const std::string& pattern) {
  dir_files found = list_dir_files(listings, pattern.c_str());
  return found.names ? *found.names : std::vector<std::string>{};
}

class DirSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }
  std::vector<std::string> find_all(const std::string& pattern) { return ::find_all(listings_, pattern); }
  qobtest::scratch_dir dir_;
  fs::path old_;
  dir_listings listings_;
};

TEST_F(DirSearch, FindsRegularFilesAndRealDirectories) {
  dir_.write("d/plain", "x");
  dir_.write("d/UPPER.TXT", "x");
  dir_.write("d/.hidden", "x");
  dir_.write("d/sub/inner", "x");
  fs::create_symlink("plain", "d/link_to_file");
  fs::create_symlink("sub", "d/link_to_dir");
  fs::create_symlink("nowhere", "d/dangling");
  ASSERT_EQ(mkfifo("d/fifo", 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "d/sock");
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);

  // Hidden names are found: which patterns take them is the names layer's
  // rule.  A link to a directory is no directory, so a walk never follows it.
  const std::vector<std::string> files = {".hidden", "UPPER.TXT", "link_to_file", "plain"};
  EXPECT_EQ(find_all("d/*.*"), files);
  EXPECT_EQ(find_all("d/*"), files);
  dir_.write("d/.git/config", "x");
  listings_.clear();
  dir_files found = list_dir_files(listings_, "d/*");
  ASSERT_NE(found.dirs, nullptr);
  EXPECT_EQ(*found.dirs, (std::vector<std::string>{".git", "sub"}));
  struct stat st;
  ASSERT_EQ(stat("d", &st), 0);
  EXPECT_EQ(found.identity, std::make_pair(st.st_dev, st.st_ino));
  // A backslash is a character of names here, not a separator.
  EXPECT_EQ(find_all("d\\*.*"), std::vector<std::string>{});
  EXPECT_EQ(find_all((dir_.path() / "d" / "*.*").string()), files);
}

TEST_F(DirSearch, DirectoryPartIsSpelledAsOnTheDisk) {
  dir_.write("Include/GL/gl.h", "x");
  struct {
    const char* pattern;
    const char* dir;
  } cases[] = {
      {"include/gl/GL.H", "Include/GL/"},
      {"INCLUDE/GL/*.*", "Include/GL/"},
      {"./include/../INCLUDE/gl/*", "./Include/../Include/GL/"},
      {"*.*", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(list_dir_files(listings_, c.pattern).dir, c.dir) << c.pattern;
  dir_files missing = list_dir_files(listings_, "include/NoSuch/*.*");
  EXPECT_EQ(missing.names, nullptr);
  EXPECT_EQ(missing.dir, "Include/NoSuch/");
}

TEST_F(DirSearch, MissingDirectoryFindsNothingAndIsNotRemembered) {
  EXPECT_TRUE(find_all("later/*.*").empty());
  dir_.write("later/f", "x");
  EXPECT_EQ(find_all("later/*.*"), std::vector<std::string>{"f"});
  EXPECT_EQ(dir_files{}.names, nullptr);
}

TEST_F(DirSearch, ListingIsReadOncePerRunUntilCleared) {
  dir_.write("a", "x");
  EXPECT_EQ(find_all("*.*"), std::vector<std::string>{"a"});
  dir_.write("b", "x");
  EXPECT_EQ(find_all("*.*"), std::vector<std::string>{"a"});
  // The same directory by another spelling is the same listing.
  EXPECT_EQ(find_all((dir_.path() / "*.*").string()), std::vector<std::string>{"a"});
  listings_.clear();
  EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"a", "b"}));

  dir_listings uncached(false);
  EXPECT_EQ(::find_all(uncached, "*.*"), (std::vector<std::string>{"a", "b"}));
  dir_.write("c", "x");
  EXPECT_EQ(::find_all(uncached, "*.*"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DirSearch, RelativeDirectoryFollowsCurrentDirectory) {
  dir_.write("one/f1", "x");
  dir_.write("two/f2", "x");
  fs::current_path("one");
  EXPECT_EQ(find_all("*.*"), std::vector<std::string>{"f1"});
  fs::current_path("../two");
  EXPECT_EQ(find_all("*.*"), std::vector<std::string>{"f2"});
}

TEST_F(DirSearch, SearchOutlivesLaterSearches) {
  dir_.write("x1", "x");
  dir_files first = list_dir_files(listings_, "*.*");
  listings_.clear();
  dir_.write("x2", "x");
  dir_files second = list_dir_files(listings_, "x2");
  EXPECT_EQ(*first.names, std::vector<std::string>{"x1"});
  EXPECT_EQ(*second.names, (std::vector<std::string>{"x1", "x2"}));
}

}  // namespace
