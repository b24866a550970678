// A full disk, played by the file-size limit (RLIMIT_FSIZE with SIGXFSZ
// ignored, so writes past the limit fail with EFBIG), and a file that
// shrinks while it is added.  Whatever fails, no run reports success for
// work it did not do, and the archive keeps every file stored before.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "hardening/trials.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace hardening;
namespace fs = std::filesystem;

namespace {

const std::string disk_full = "Qob:  FATAL:  I/O error or disk full.\n";
const std::string coder_write = "Qob:  FATAL:  Error writing during compression.\n";

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

bool stored(const survey& s, const std::string& path) {
  for (const auto& e : s.entries) {
    if (e.path == path && !e.e.deleted_flag) return true;
  }
  return false;
}

struct add_case {
  const char* command;
  const char* message;  // the report of the failed data write
};

// The files of one add run, and the archive it adds them to.
struct add_setup {
  known_files old_files = {{"e1.txt", {file_content(3000, 1)}}, {"e2.txt", {file_content(5000, 2)}}};
  // Added in this order (the list is sorted).
  known_files new_files = {{"a_first.txt", {file_content(4000, 3)}},
                           {"b_big.bin", {file_content(150000, 4) + noise(150000, 4)}},
                           {"c_last.txt", {file_content(2000, 5)}}};
  known_files all() const {
    known_files k = old_files;
    k.insert(new_files.begin(), new_files.end());
    return k;
  }
};

class AddUnderFileSizeLimit : public testing::TestWithParam<add_case> {};

// The limit falls at several places in the data behind the archive's old
// end: in the first file's, and twice in the big file's.  Every run fails
// the file with its report of the failed write and status 1, keeping the
// files stored before and those of the run that were complete before the
// failure.
TEST_P(AddUnderFileSizeLimit, FailsTheFileAndKeepsEveryEarlierOne) {
  int faults = 0;
  const add_case& c = GetParam();
  add_setup files;
  qobtest::scratch_dir prepared;
  write_files(prepared.path(), files.old_files);
  qob_ok(prepared.path(), {"a", "arch", "e1.txt", "e2.txt"});
  write_files(prepared.path(), files.new_files);
  const off_t old_size = static_cast<off_t>(fs::file_size(prepared / "arch.qob"));
  std::vector<std::string> args = {c.command, "arch", "a_first.txt", "b_big.bin", "c_last.txt"};

  // Where the first file ends when nothing fails.
  off_t first_end = 0;
  {
    qobtest::scratch_dir d;
    copy_tree(prepared.path(), d.path());
    qob_ok(d.path(), args);
    for (const auto& e : survey_archive(d / "arch.qob").entries) {
      if (e.path == "a_first.txt") first_end = e.e.next_entry_pos;
    }
    ASSERT_GT(first_end, old_size);
    ASSERT_GT(fs::file_size(d / "arch.qob"), static_cast<uintmax_t>(first_end + 60000));
  }

  for (off_t past : {off_t{1000}, first_end - old_size + 8192, first_end - old_size + 60000}) {
    off_t limit = old_size + past;
    SCOPED_TRACE(std::string(c.command) + " with the limit at " + std::to_string(limit));
    qobtest::scratch_dir d;
    copy_tree(prepared.path(), d.path());
    child_result r = run_child(args, {.cwd = d.path(), .file_size_limit = limit});
    ++faults;
    EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, c.message) || has(r.out, disk_full)) << r.out;
    EXPECT_TRUE(r.out.ends_with(qobtest::closing_line)) << r.out;

    survey s = survey_archive(d / "arch.qob", files.all());
    EXPECT_EQ(s.problem, "");
    EXPECT_TRUE(stored(s, "e1.txt") && stored(s, "e2.txt"));
    if (limit >= first_end + 8192) {
      EXPECT_TRUE(stored(s, "a_first.txt"));
    }
    EXPECT_FALSE(stored(s, "b_big.bin"));
    std::string why;
    EXPECT_TRUE(tests_ok(d / "arch.qob", why)) << why;
  }
  std::printf("%s: %d faults injected\n", "FailsTheFileAndKeepsEveryEarlierOne", faults);
}

// The limit right at the archive's old end: the first new entry itself
// cannot be written.  The archive keeps its chain and files.
child_result add_at_the_old_end(off_t past, qobtest::scratch_dir& d, const add_setup& files) {
  write_files(d.path(), files.old_files);
  qob_ok(d.path(), {"a", "arch", "e1.txt", "e2.txt"});
  write_files(d.path(), files.new_files);
  const off_t limit = static_cast<off_t>(fs::file_size(d / "arch.qob")) + past;
  return run_child({"a", "arch", "a_first.txt", "b_big.bin"}, {.cwd = d.path(), .file_size_limit = limit});
}

TEST(AddUnderFileSizeLimit, FullDiskAtTheFirstEntryKeepsTheArchive) {
  int faults = 0;
  add_setup files;
  for (off_t past : {off_t{0}, off_t{30}, off_t{70}}) {
    SCOPED_TRACE("limit " + std::to_string(past) + " past the end");
    qobtest::scratch_dir d;
    child_result r = add_at_the_old_end(past, d, files);
    ++faults;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Qob:  FATAL:  ")) << r.out;
    survey s = survey_archive(d / "arch.qob", files.all());
    EXPECT_EQ(s.problem, "");
    EXPECT_TRUE(stored(s, "e1.txt") && stored(s, "e2.txt"));
    EXPECT_FALSE(stored(s, "b_big.bin"));
  }
  std::printf("%s: %d faults injected\n", "FullDiskAtTheFirstEntryKeepsTheArchive", faults);
}

// Regression: a buffered entry write that failed surfaced only at a later
// read of the same stream, as "Directory entry in archive is invalid.".
TEST(AddUnderFileSizeLimit, FullDiskAtTheFirstEntryIsReportedAsDiskFull) {
  add_setup files;
  qobtest::scratch_dir d;
  child_result r = add_at_the_old_end(30, d, files);
  EXPECT_TRUE(has(r.out, disk_full)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Methods, AddUnderFileSizeLimit,
                         testing::Values(add_case{"a", "Qob:  FATAL:  Error writing during compression.\n"},
                                         add_case{"af", "Qob:  FATAL:  I/O error or disk full.\n"}),
                         [](const auto& info) { return std::string(info.param.command); });

// The LZH coder ignores a failed write: the add reports the file added, with
// status 0, while the archive does not hold it.  Finding in
// /work/notes/findings.md; enable once the bit writer reports its writes.
INSTANTIATE_TEST_SUITE_P(Lzh, AddUnderFileSizeLimit,
                         testing::Values(add_case{"ah", "Qob:  FATAL:  Error writing during compression.\n"}),
                         [](const auto& info) { return std::string(info.param.command); });

// An archive whose packed copy does not fit: the old archive stays as it
// was, no backup appears, and the partial file is named.
TEST(PackUnderFileSizeLimit, LeavesTheOldArchiveAndNamesThePartialFile) {
  int faults = 0;
  qobtest::scratch_dir prepared;
  known_files files;
  for (int i = 0; i < 20; ++i) files["p" + std::to_string(i) + ".txt"] = {noise(5000, 10 + i)};
  write_files(prepared.path(), files);
  qob_ok(prepared.path(), {"af", "arch", "*.txt"});
  qob_ok(prepared.path(), {"D", "arch", "p1.txt"});
  for (const auto& [path, c] : files) fs::remove(prepared / path);
  const std::string old_bytes = read_bytes(prepared / "arch.qob");

  for (off_t limit : {off_t{10}, off_t{42}, off_t{100}, off_t{5000}, off_t{40000}, off_t{90000}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    qobtest::scratch_dir d;
    copy_tree(prepared.path(), d.path());
    child_result r = run_child({"P", "arch"}, {.cwd = d.path(), .file_size_limit = limit});
    ++faults;
    EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(read_bytes(d / "arch.qob"), old_bytes);
    EXPECT_FALSE(fs::exists(d / "arch.bak"));
    // The partial file is named, and it is the one file beside the archive.
    auto left = files_below(d.path());
    left.erase("arch.qob");
    // Which report names it depends on the write that failed first: the
    // data copy, or the rewrite of an entry.
    std::string name;
    const std::string partial = "Partially packed archive left in ";
    const std::string rewrite = "Qob:  FATAL:  Write to temporary packed archive ";
    if (size_t at = r.out.find(partial); at != std::string::npos) {
      EXPECT_TRUE(has(r.out, disk_full)) << r.out;
      name = r.out.substr(at + partial.size(), r.out.find(".\n", at) - at - partial.size());
    } else if (size_t at2 = r.out.find(rewrite); at2 != std::string::npos) {
      name = r.out.substr(at2 + rewrite.size(), r.out.find(" failed.\n", at2) - at2 - rewrite.size());
    }
    ASSERT_NE(name, "") << r.out;
    EXPECT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.count(fs::path(name).filename().string())) << name;
  }
  std::printf("%s: %d faults injected\n", "LeavesTheOldArchiveAndNamesThePartialFile", faults);
}

// Extracting into a full disk: every method; the partial output is deleted
// and the failure reported; files extracted before it stay whole.
TEST(ExtractUnderFileSizeLimit, DeletesThePartialOutput) {
  int faults = 0;
  for (const char* method : {"af", "a", "ah"}) {
    SCOPED_TRACE(method);
    qobtest::scratch_dir prepared;
    // In chain order: the small file first.
    known_files files = {{"a_small.txt", {file_content(1500, 1)}}, {"b_large.txt", {file_content(90000, 2)}}};
    write_files(prepared.path() / "src", files);
    qob_ok(prepared.path() / "src", {method, "../arch", "a_small.txt", "b_large.txt"});
    fs::remove_all(prepared / "src");
    fs::create_directories(prepared / "out");

    qobtest::scratch_dir d;
    copy_tree(prepared.path(), d.path());
    child_result r = run_child({"x", (d / "arch.qob").string()}, {.cwd = d / "out", .file_size_limit = 20000});
    ++faults;
    EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "b_large.txt")) << r.out;
    auto out = files_below(d / "out");
    EXPECT_EQ(out.count("b_large.txt"), 0u) << "the partial output stays";
    EXPECT_EQ(out["a_small.txt"], files["a_small.txt"][0]);
  }
  std::printf("%s: %d faults injected\n", "DeletesThePartialOutput", faults);
}

// Reading commands write nothing but their output: a limit below the
// archive's size changes nothing of what they print.
TEST(ReadersUnderFileSizeLimit, ListAndTestAsWithout) {
  int faults = 0;
  qobtest::scratch_dir d;
  write_files(d.path(), {{"a.txt", {file_content(30000, 1)}}, {"b.bin", {noise(30000, 2)}}});
  qob_ok(d.path(), {"a", "arch", "a.txt", "b.bin"});
  for (const char* cmd : {"l", "v", "xN"}) {
    SCOPED_TRACE(cmd);
    child_result free_run = run_child({cmd, "arch"}, {.cwd = d.path()});
    child_result limited = run_child({cmd, "arch"}, {.cwd = d.path(), .file_size_limit = 8192});
    ++faults;
    EXPECT_EQ(limited.status, 0);
    EXPECT_EQ(limited.out, free_run.out);
  }
  std::printf("%s: %d faults injected\n", "ListAndTestAsWithout", faults);
}

// The comment command under the limit: the comment text cannot be written,
// so the run must fail, and no entry may point at text that is not there.
TEST(CommentUnderFileSizeLimit, NeverPointsAtMissingText) {
  int faults = 0;
  qobtest::scratch_dir prepared;
  write_files(prepared.path(), {{"a.txt", {file_content(3000, 1)}}});
  qob_ok(prepared.path(), {"a", "arch", "a.txt"});
  const off_t size = static_cast<off_t>(fs::file_size(prepared / "arch.qob"));
  std::string input = std::string(70, 'c') + "\n" + std::string(70, 'd') + "\n/end\n";
  for (const char* cmd : {"c", "cA"}) {
    for (off_t past : {off_t{0}, off_t{20}, off_t{75}}) {
      SCOPED_TRACE(std::string(cmd) + " with the limit " + std::to_string(past) + " past the end");
      qobtest::scratch_dir d;
      copy_tree(prepared.path(), d.path());
      child_result r = run_child({cmd, "arch"}, {.cwd = d.path(), .input = input, .file_size_limit = size + past});
      ++faults;
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(has(r.out, disk_full)) << r.out;
      survey s = survey_archive(d / "arch.qob");
      EXPECT_EQ(s.problem, "");
      const uint64_t file_size = fs::file_size(d / "arch.qob");
      for (const auto& e : s.entries) EXPECT_LE(uint64_t{e.e.comment_pos} + e.e.comment_len, file_size);
      std::FILE* f = std::fopen((d / "arch.qob").c_str(), "rb");
      archive_header h{};
      read_archive_header(h, f);
      std::fclose(f);
      EXPECT_LE(uint64_t{h.archive_comment_pos} + h.archive_comment_len, file_size);
    }
  }
  std::printf("%s: %d faults injected\n", "NeverPointsAtMissingText", faults);
}

// A file that shrinks while it is added: whatever the moment, an entry of it
// holds data whose CRC and size it records.  The add takes orig_size from
// the file's length after the copy, not from the bytes it stored: finding
// in /work/notes/findings.md; enable once mended.
TEST(ShrinkingFile, NeverGivesAnEntryWhoseCrcDoesNotMatch) {
  int faults = 0;
  for (const char* cmd : {"a", "ah", "af"}) {
    for (int t = 0; t < 6; ++t) {
      SCOPED_TRACE(std::string(cmd) + " trial " + std::to_string(t));
      qobtest::scratch_dir d;
      const std::string content = file_content(3000000, 7);
      qobtest::write_file(d / "shrinks.txt", content);
      // Cut the file to a tenth while qob reads it: after 0 to 25 ms.
      std::thread cutter([&, t] {
        std::this_thread::sleep_for(std::chrono::microseconds(t * 5000));
        if (truncate((d / "shrinks.txt").c_str(), 300000) != 0) std::perror("truncate");
      });
      child_result r = run_child({cmd, "arch", "shrinks.txt"}, {.cwd = d.path()});
      cutter.join();
      ++faults;
      EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out;
      if (!fs::exists(d / "arch.qob")) continue;  // nothing added
      survey s = survey_archive(d / "arch.qob");
      EXPECT_EQ(s.problem, "") << r.out;
      if (r.status == 0) {
        EXPECT_EQ(s.entries.size(), 1u) << r.out;
      }
    }
  }
  std::printf("%s: %d faults injected\n", "NeverGivesAnEntryWhoseCrcDoesNotMatch", faults);
}

}  // namespace
