// The add commands and the archive's own file: it is never added to itself,
// under whatever name it is reached, and data that would carry it past the
// format's 4 GiB stops where the format ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "support/archive_writer.h"

using namespace qobtest;
using namespace addtest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> stored_names(const fs::path& archive) {
  std::vector<std::string> names;
  for (const auto& c : view_archive(archive).entries) {
    if (!c.e.deleted_flag) names.push_back(c.e.short_name);
  }
  return names;
}

TEST(AddSelf, TheArchiveIsNeverReadUnderAnotherName) {
  struct self_case {
    std::string label;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"named by its links", {"a", "arch", "link.qob", "hard.qob", "sub/arch.lnk", "b.txt"}, ""},
      {"found by a wildcard", {"a", "arch", "*"}, ""},
      {"names from standard input",
       {"aI", "arch"},
       "link.qob\nhard.qob\nsub/arch.lnk\nARCH.QOB\nsub/../Arch.Qob\nb.txt\n"},
      {"stored", {"af", "arch", "link.qob", "b.txt"}, ""},
      {"with high compression", {"ah", "arch", "hard.qob", "b.txt"}, ""},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("a.txt", "first file\n");
    dir.write("b.txt", "second file\n");
    ASSERT_EQ(run_qob(dir, {"a", "arch", "a.txt"}).status, 0);
    fs::create_symlink("arch.qob", dir / "link.qob");
    fs::create_hard_link(dir / "arch.qob", dir / "hard.qob");
    fs::create_directory(dir / "sub");
    fs::create_symlink("../arch.qob", dir / "sub/arch.lnk");

    // A regression would add the archive until the disk is full: the limit
    // stops it much earlier.
    run_result r =
        run_qob(dir, c.args, {.input = c.input, .timeout_seconds = 20, .file_size_limit = 1 << 20});
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find("b.txt"), std::string::npos) << c.label;
    EXPECT_EQ(r.out.find(".qob"), std::string::npos) << c.label << "\n" << r.out;
    EXPECT_EQ(r.out.find("arch.lnk"), std::string::npos) << c.label << "\n" << r.out;
    archive_view v = view_archive(dir / "arch.qob");
    EXPECT_TRUE(v.ok) << c.label;
    EXPECT_EQ(stored_names(dir / "arch.qob"), (std::vector<std::string>{"a.txt", "b.txt"}))
        << c.label;
  }
}

// Only the archive and the backup beside it are left out: files elsewhere
// that merely carry their names are the user's and are added like any other.
TEST(AddSelf, FilesThatOnlyShareTheArchivesNamesAreAdded) {
  scratch_dir dir;
  dir.write("s.bak", "the backup of s.qob\n");
  dir.write("sub/s.qob", "another archive, a file like any other\n");
  dir.write("sub/s.bak", "a file named like the backup\n");
  dir.write("sub/t.txt", "text\n");
  ASSERT_EQ(run_qob(dir, {"a", "s", "sub/t.txt"}).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"af", "s", "*", "sub/*"}, {"aIf", "s"}}) {
    run_result r = run_qob(dir, args, {.input = "s.bak\nsub/s.qob\nsub/s.bak\ns.qob\n"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Qob:  s.bak "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sub/s.qob"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sub/s.bak"), std::string::npos) << r.out;
  }
  std::vector<std::string> stored;
  for (const auto& c : view_archive(dir / "s.qob").entries) {
    if (!c.e.deleted_flag) stored.push_back(std::string(c.e.dir_name) + "/" + c.e.short_name);
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"sub/t.txt", "sub/s.qob", "sub/s.bak"}));
}

// An archive whose one entry leads to an end-of-chain entry just below
// 4 GiB; false when the file system has no sparse files.
bool write_nearly_full_archive(const fs::path& path, uint32_t end_pos) {
  built_archive a = build_archive({.entries = {{.name = "old.txt", .data = "old"}}});
  patch_entry(a, 0, [end_pos](dir_entry& e) { e.next_entry_pos = end_pos; });
  std::FILE* s = std::fopen(path.c_str(), "wb");
  if (!s) return false;
  const std::string end_entry = a.bytes.substr(a.end_pos);
  bool ok = std::fwrite(a.bytes.data(), 1, a.end_pos, s) == a.end_pos &&
            fseeko(s, end_pos, SEEK_SET) == 0 &&
            std::fwrite(end_entry.data(), 1, end_entry.size(), s) == end_entry.size();
  return std::fclose(s) == 0 && ok;
}

TEST(AddSelf, DataStopsWhereTheFormatEnds) {
  scratch_dir dir;
  const uint32_t end_pos = 0xFFFFF000u;
  if (!write_nearly_full_archive(dir / "arch.qob", end_pos)) GTEST_SKIP() << "no sparse files";
  // 64 MiB that cost nothing on the disk.
  {
    std::FILE* s = std::fopen((dir / "big.bin").c_str(), "wb");
    ASSERT_TRUE(s);
    ASSERT_EQ(ftruncate(fileno(s), 64 << 20), 0);
    std::fclose(s);
  }
  // Writing past 4 GiB fails outright here: a copy that went on after the
  // format's end would fail with another message.
  run_result r = run_qob(dir, {"af", "arch", "big.bin"}, {.file_size_limit = off_t{1} << 32});
  EXPECT_EQ(r.out,
            "Qob:  big.bin -- Qob:  FATAL:  big.bin would carry the archive past 4 GB.\n"
            "Qob:  No files added.\n" +
                closing_line);
  EXPECT_EQ(r.status, 1);
  archive_view v = view_archive(dir / "arch.qob");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(stored_names(dir / "arch.qob"), std::vector<std::string>{"old.txt"});
  // The failed file's entry ends the chain; its data is cut off.
  EXPECT_EQ(v.end_pos, end_pos + 56);
  EXPECT_EQ(v.size, uint64_t{end_pos} + 56 + 66 + 5 + 56);
}

}  // namespace
