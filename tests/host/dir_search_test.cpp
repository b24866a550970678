// The host's directory search: which files it finds, and its listing cache.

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

std::vector<std::string> find_all(const std::string& pattern) {
  std::vector<std::string> names;
  dir_search s;
  for (const char* n = dir_find_first(s, pattern.c_str()); n; n = dir_find_next(s)) {
    names.emplace_back(n);
  }
  return names;
}

class DirSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    set_dir_cache(true);
    dir_cache_clear();
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    fs::current_path(old_);
    set_dir_cache(true);
    dir_cache_clear();
  }
  qobtest::scratch_dir dir_;
  fs::path old_;
};

TEST_F(DirSearch, FindsOnlyRegularVisibleFiles) {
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

  const std::vector<std::string> files = {"UPPER.TXT", "link_to_file", "plain"};
  EXPECT_EQ(find_all("d/*.*"), files);
  EXPECT_EQ(find_all("d/*"), files);
  // A backslash is a character of names here, not a separator.
  EXPECT_EQ(find_all("d\\*.*"), std::vector<std::string>{});
  EXPECT_EQ(find_all((dir_.path() / "d" / "*.*").string()), files);
}

TEST_F(DirSearch, NamePatternIgnoresCase) {
  dir_.write("Readme.TXT", "x");
  dir_.write("notes", "x");
  EXPECT_EQ(find_all("readme.txt"), std::vector<std::string>{"Readme.TXT"});
  EXPECT_EQ(find_all("*.txt"), std::vector<std::string>{"Readme.TXT"});
  EXPECT_EQ(find_all("n?tes"), std::vector<std::string>{"notes"});
  EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"Readme.TXT", "notes"}));
  EXPECT_EQ(find_all("*.").size(), 0u);
  EXPECT_EQ(find_all("x*").size(), 0u);
}

TEST_F(DirSearch, HighBytesAreMatchedAsTheyAre) {
  dir_.write("\xC3\x84.txt", "x");
  dir_.write("\xC3\xA4.txt", "x");
  dir_.write("d.txt", "x");
  EXPECT_EQ(find_all("d*"), std::vector<std::string>{"d.txt"});
  EXPECT_EQ(find_all("\xC3\x84.TXT"), std::vector<std::string>{"\xC3\x84.txt"});
  EXPECT_EQ(find_all("?\xA4*"), std::vector<std::string>{"\xC3\xA4.txt"});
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
  for (const auto& c : cases) {
    dir_search s;
    dir_find_first(s, c.pattern);
    EXPECT_EQ(s.dir, c.dir) << c.pattern;
  }
  dir_search missing;
  EXPECT_EQ(dir_find_first(missing, "include/NoSuch/*.*"), nullptr);
  EXPECT_EQ(missing.dir, "Include/NoSuch/");
}

TEST_F(DirSearch, MissingDirectoryFindsNothingAndIsNotRemembered) {
  EXPECT_TRUE(find_all("later/*.*").empty());
  dir_.write("later/f", "x");
  EXPECT_EQ(find_all("later/*.*"), std::vector<std::string>{"f"});
  dir_search s;
  EXPECT_EQ(dir_find_next(s), nullptr);
}

TEST_F(DirSearch, ListingIsReadOncePerRunUntilCleared) {
  dir_.write("a", "x");
  EXPECT_EQ(find_all("*.*"), std::vector<std::string>{"a"});
  dir_.write("b", "x");
  EXPECT_EQ(find_all("*.*"), std::vector<std::string>{"a"});
  // The same directory by another spelling is the same listing.
  EXPECT_EQ(find_all((dir_.path() / "*.*").string()), std::vector<std::string>{"a"});
  dir_cache_clear();
  EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"a", "b"}));

  set_dir_cache(false);
  dir_.write("c", "x");
  EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"a", "b", "c"}));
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
  dir_.write("x2", "x");
  dir_search first;
  ASSERT_STREQ(dir_find_first(first, "*.*"), "x1");
  dir_cache_clear();
  dir_search second;
  ASSERT_STREQ(dir_find_first(second, "x2"), "x2");
  EXPECT_STREQ(dir_find_next(first), "x2");
  EXPECT_EQ(dir_find_next(first), nullptr);
}

}  // namespace
