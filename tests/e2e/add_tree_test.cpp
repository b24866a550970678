// Directory trees added with r and extracted again, and the progress line
// of a file that takes long, on a terminal and on a pipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/datagen.h"
#include "support/run_qob.h"

using namespace qobtest;
namespace fs = std::filesystem;

namespace {

// Every regular file below root, by its path from root, with its bytes.
std::map<std::string, std::string> tree_of(const scratch_dir& dir, const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string path = fs::relative(entry.path(), dir.path()).string();
    files[path] = dir.read(path);
  }
  return files;
}

// Sorted as qob sorts names: ASCII letters folded, then by plain bytes.
bool folded_before(const std::string& a, const std::string& b) {
  auto fold = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
  };
  const std::string fa = fold(a), fb = fold(b);
  return fa != fb ? fa < fb : a < b;
}

std::string added_lines(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end(), folded_before);
  size_t width = 0;
  for (const auto& p : paths) width = std::max(width, p.size());
  std::string out;
  for (const auto& p : paths) out += "Qob:  " + p + std::string(width - p.size(), ' ') + " --  ( 0%) added\n";
  return out;
}

// A tree with the traps of a real one: subdirectories, capitals, hidden
// files and directories, links to a file and to a directory, and 5,000
// files in one branch.  What r takes of it is returned, by path and bytes.
std::map<std::string, std::string> make_tree(const scratch_dir& dir) {
  std::map<std::string, std::string> taken;
  auto file = [&](const std::string& path, const std::string& bytes, bool visible) {
    dir.write(path, bytes);
    if (visible) taken[path] = bytes;
  };
  file("proj/readme", "read me", true);
  file("proj/src/main.c", "int main", true);
  file("proj/src/Util/Helper.H", "helper", true);
  file("proj/src/util2/deep/er/last", "last", true);
  file("proj/.profile", "hidden", false);
  file("proj/src/.o", "hidden", false);
  file("proj/.git/config", "in a hidden dir", false);
  file("proj/.git/objects/ab", "in a hidden dir", false);
  fs::create_symlink("readme", dir / "proj/to_readme");
  taken["proj/to_readme"] = "read me";
  fs::create_symlink("src", dir / "proj/to_src");
  fs::create_symlink("missing", dir / "proj/dangling");
  fs::create_directories(dir / "proj/empty/empty");
  for (int i = 0; i < 5000; ++i) {
    file("proj/many/d" + std::to_string(i / 100) + "/f" + std::to_string(i), "n" + std::to_string(i), true);
  }
  return taken;
}

TEST(AddTree, TreeAddedWithRComesBackWhole) {
  scratch_dir dir;
  const std::map<std::string, std::string> taken = make_tree(dir);
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : taken) paths.push_back(path);

  run_result r = run_qob(dir, {"ar", "arch", "proj"});
  EXPECT_EQ(r.out, added_lines(paths) + closing_line);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  scratch_dir out;
  r = run_qob(out, {"x", (dir / "arch.qob").string()});
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_EQ(tree_of(out, out / "proj"), taken);

  // The same tree named otherwise: the current directory adds no prefix,
  // a pattern walks what it matches, and ':' keeps the names only.
  r = run_qob(dir, {"arq", (dir / "dot").string(), "."}, {.cwd = dir / "proj/src"});
  EXPECT_EQ(r.status, 0);
  r = run_qob(dir, {"lf1/q", "dot"});
  EXPECT_EQ(r.out, "main.c\nUtil/Helper.H\nutil2/deep/er/last\n" + closing_line);
  r = run_qob(dir, {"ar:", "names", "proj/s*"});
  EXPECT_EQ(r.out, added_lines({"proj/src/main.c", "proj/src/Util/Helper.H",
                                "proj/src/util2/deep/er/last"}) + closing_line);
  r = run_qob(dir, {"lf1/q", "names"});
  EXPECT_EQ(r.out, "main.c\nHelper.H\nlast\n" + closing_line);
}

TEST(AddTree, WhatTheWalkCannotTakeFailsTheRunAndTheRestIsAdded) {
  scratch_dir dir;
  dir.write("proj/a", "a");
  dir.write(".hidden/b", "b");
  fs::create_symlink("proj", dir / "link");
  run_result r = run_qob(dir, {"ar", "arch", "link", "nothing", "proj", ".hidden"});
  EXPECT_EQ(r.out,
            "Qob:  ERROR:  Could not open link\n"
            "Qob:  ERROR:  Could not open nothing\n" +
                added_lines({".hidden/b", "proj/a"}) + closing_line);
  EXPECT_EQ(r.status, 1);
  // Without r, directories are no files, as ever.
  r = run_qob(dir, {"a", "other", "proj"});
  EXPECT_EQ(r.out, "Qob:  ERROR:  Could not open proj\nQob:  No files added.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
}

// What a terminal shows once backspaces have moved the cursor back: the
// text of each line as the user reads it, blank cells at its end left out.
std::string as_shown(const std::string& raw) {
  std::string out, line;
  size_t col = 0;
  for (char c : raw) {
    if (c == '\b') {
      if (col > 0) --col;
    } else if (c == '\n') {
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
      line.clear();
      col = 0;
    } else {
      if (col < line.size()) {
        line[col] = c;
      } else {
        line += c;
      }
      ++col;
    }
  }
  return out + line;
}

bool shows_a_percentage(const std::string& raw, const std::string& after) {
  const size_t start = raw.find(after);
  if (start == std::string::npos) return false;
  const size_t mark = raw.find("%\b\b\b\b", start);
  return mark != std::string::npos && raw.find("    \b\b\b\b", mark) != std::string::npos;
}

// Reads are held down to a rate at which the file takes over a second to
// add (1.6 MB at 1 MB a second), and to extract and test (its packed bytes
// at 200 kB a second).
TEST(AddTree, LongFileShowsItsProgressOnATerminalOnly) {
  const std::map<std::string, std::string> slow_add = {{"QOB_TEST_READ_RATE", "1000000"}};
  const std::map<std::string, std::string> slow = {{"QOB_TEST_READ_RATE", "200000"}};
  scratch_dir dir;
  dir.write("slow.txt", word_text(1600000, 7));
  dir.write("quick", "q");
  run_result r = run_qob_pty(dir, {"a", "arch", "slow.txt", "quick"}, "", true, slow_add);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(shows_a_percentage(r.out, "slow.txt -- ")) << r.out;
  // The finished lines read as they do on a pipe.
  const run_result piped = run_qob(dir, {"a", "again", "slow.txt", "quick"});
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(as_shown(r.out), piped.out);
  EXPECT_EQ(piped.out.find('\b'), std::string::npos);

  fs::remove(dir / "slow.txt");
  r = run_qob_pty(dir, {"x", "arch", "slow.txt"}, "", true, slow);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(shows_a_percentage(r.out, "slow.txt     -- ")) << r.out;
  EXPECT_EQ(as_shown(r.out), "Qob:  slow.txt     -- extracted\n" + closing_line);
  EXPECT_EQ(dir.read("slow.txt"), word_text(1600000, 7));

  r = run_qob_pty(dir, {"xN", "arch"}, "", true, slow);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(shows_a_percentage(r.out, "slow.txt     -- ")) << r.out;
  EXPECT_EQ(as_shown(r.out),
            "Qob:  quick        -- OK\nQob:  slow.txt     -- OK\nQob:  Archive seems OK.\n" + closing_line);

  // A pipe, or q on a terminal, never gets it.
  run_options piped_slow;
  piped_slow.env = slow;
  r = run_qob(dir, {"xN", "arch", "slow.txt"}, piped_slow);
  EXPECT_EQ(r.out, "Qob:  slow.txt     -- OK\nQob:  Archive seems OK.\n" + closing_line);
  r = run_qob_pty(dir, {"xNq", "arch", "slow.txt"}, "", true, slow);
  EXPECT_EQ(r.out, closing_line);
}

}  // namespace
