// The extract command against archives made to hurt: directory names that
// point outside, chains that loop, truncated and damaged files, impossible
// positions and failed writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/extract_fixture.h"
#include "support/entry_data.h"
#include "support/run_qob.h"

using namespace qobtest;
using namespace extract_test;
namespace fs = std::filesystem;

namespace {

const std::string corrupted = "Qob:  FATAL:  Invalid or corrupted archive.\n";
std::string rest(size_t bytes) {
  return "The rest of the archive (" + std::to_string(bytes) + " bytes) cannot be processed.\n";
}

// Changes a field of the entry at pos, keeping its own CRC-16 right.
void patch(std::string& archive, uint32_t pos, uint32_t offset, uint32_t value, int bytes) {
  poke(archive, pos + offset, value, bytes);
  poke(archive, pos + 54, 0, 2);
  uint32_t extra = static_cast<uint8_t>(archive[pos + 51]) | static_cast<uint8_t>(archive[pos + 52])
                                                                 << 8;
  poke(archive, pos + 54, crc16_of(0, archive.data() + pos, 56 + extra), 2);
}
void relink(std::string& archive, uint32_t pos, uint32_t next) { patch(archive, pos, 6, next, 4); }

TEST(ExtractHostile, AbsoluteDirectoriesAreMadeRelative) {
  for (const char* command : {"x", "x."}) {
    scratch_dir dir;
    // An absolute name into the scratch directory itself, so that a fault
    // would show there and harm nothing.
    std::string absolute = dir.path().string() + "/abs";
    dir.write("save.qob", build_archive({{.short_name = "f.txt", .data = "x", .dir = absolute}}));
    run_result r = run_qob(dir, {command, "save"});
    EXPECT_EQ(r.out, line("." + absolute + "/f.txt", "extracted") + closing_line) << command;
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_FALSE(dir.exists("abs")) << command;
    EXPECT_EQ(dir.read(absolute.substr(1) + "/f.txt"), "x") << command;
  }
}

TEST(ExtractHostile, DirectoriesThatClimbOutAreNotWritten) {
  scratch_dir dir;
  fs::create_directory(dir / "work");
  dir.write("save.qob", build_archive({{.short_name = "f1.txt", .data = "1", .dir = "../escape"},
                                       {.short_name = "f2.txt", .data = "2", .dir = "a/../../b"},
                                       {.short_name = "f3.txt", .data = "3", .dir = "ok"},
                                       {.short_name = "f4.txt", .data = "4", .dir = ".."},
                                       {.short_name = "f5.txt", .data = "5", .dir = "..x/y.."}}));
  std::string save = (dir / "save.qob").string();
  run_result r = run_qob(dir, {"x", save}, {.cwd = dir / "work"});
  EXPECT_EQ(r.out,
            "Qob:  ERROR:  Unsafe directory name in ../escape/f1.txt -- not extracted.\n"
            "Qob:  ERROR:  Unsafe directory name in a/../../b/f2.txt -- not extracted.\n" +
                line("ok/f3.txt", "extracted") +
                "Qob:  ERROR:  Unsafe directory name in ../f4.txt -- not extracted.\n" +
                line("..x/y../f5.txt", "extracted") + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tree(dir.path()),
            (std::vector<std::string>{"save.qob", "work", "work/..x", "work/..x/y..",
                                      "work/..x/y../f5.txt", "work/ok", "work/ok/f3.txt"}));

  // Testing and ignoring the directories write nothing outside either.
  r = run_qob(dir, {"xN", save, "f1.txt"}, {.cwd = dir / "work"});
  EXPECT_EQ(r.out, line("../escape/f1.txt", "OK") + "Qob:  Archive seems OK.\n" + closing_line);
  r = run_qob(dir, {"x:", save, "f1.txt"}, {.cwd = dir / "work"});
  EXPECT_EQ(r.out, line("f1.txt", "extracted") + closing_line);
  EXPECT_EQ(dir.read("work/f1.txt"), "1");
  // The export writes into the current directory and makes no directory.
  r = run_qob(dir, {"xz", save, "f1.txt"}, {.cwd = dir / "work"});
  EXPECT_EQ(r.out, "Qob:  f1.txt;1     ==> f1.tzt       -- extracted\n" + closing_line);
  EXPECT_TRUE(dir.exists("work/f1.tzt"));
  EXPECT_FALSE(dir.exists("escape"));
}

TEST(ExtractHostile, LoopingChainEndsAsAnUnreadableEntry) {
  layout where;
  std::vector<stored_file> files = {{.short_name = "a.txt", .data = "aaa"},
                                    {.short_name = "b.txt", .data = "bbbbbb"}};
  std::string archive = build_archive(files, {}, &where);
  relink(archive, where.entry_pos[1], where.entry_pos[0]);
  scratch_dir dir;
  dir.write("save.qob", archive);

  auto start = std::chrono::steady_clock::now();
  run_result r = run_qob(dir, {"xN", "save"}, {.timeout_seconds = 10});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  // The rest is measured from the position the chain leads back to.
  EXPECT_EQ(r.out, line("a.txt", "OK") + line("b.txt", "OK") + corrupted +
                       rest(archive.size() - where.entry_pos[0]) + closing_line);
  EXPECT_EQ(r.status, 1);
}

TEST(ExtractHostile, TruncatedArchives) {
  layout where;
  std::vector<stored_file> files = {{.short_name = "a.txt", .data = "aaa"},
                                    {.short_name = "b.txt", .data = std::string(3000, 'b')}};
  const std::string archive = build_archive(files, {}, &where);
  struct cut_case {
    std::string label;
    size_t size;
    std::string out;
  } cases[] = {
      // A header cut short reads as zeros: the first entry is looked for at 0.
      {"empty file", 0, corrupted + rest(0)},
      {"inside the header", 20, corrupted + rest(20)},
      // The rest counts from the entry that could not be read.
      {"inside the second entry", where.entry_pos[1] + 20,
       line("a.txt", "extracted") + corrupted + rest(20)},
      // The next entry then lies past the end: no rest to tell.
      {"inside the second file's data", where.data_pos[1] + 100,
       line("a.txt", "extracted") + announce("b.txt") +
           "Qob:  ERROR:  File b.txt:  stored data is truncated.\n" + corrupted},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("save.qob", archive.substr(0, c.size));
    run_result r = run_qob(dir, {"x", "save"});
    EXPECT_EQ(r.out, c.out + closing_line) << c.label;
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_FALSE(dir.exists("b.txt")) << c.label;
  }
}

// The rest of the archive is what lies from the entry that could not be
// read to the end of the file, in small archives and large ones alike.
TEST(ExtractHostile, RestOfTheArchiveCountsFromTheUnreadableEntry) {
  struct rest_case {
    std::string label;
    std::vector<stored_file> files;
    int broken;  // the entry whose tag is damaged; -1: the end-of-chain entry
  } cases[] = {
      {"small, second entry", {{.short_name = "a.txt", .data = "a"}, {.short_name = "b.txt", .data = "b"}}, 1},
      {"small, end entry", {{.short_name = "a.txt", .data = "a"}}, -1},
      {"first entry", {{.short_name = "a.txt", .data = "a"}}, 0},
      {"large, second entry",
       {{.short_name = "a.txt", .data = "a"},
        {.short_name = "b.txt", .data = std::string(5000, 'b')},
        {.short_name = "c.txt", .data = std::string(300000, 'c')}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    layout where;
    std::string archive = build_archive(c.files, {}, &where);
    uint32_t broken = c.broken < 0 ? where.end_pos : where.entry_pos[c.broken];
    archive[broken] = 'X';
    scratch_dir dir;
    dir.write("save.qob", archive);
    std::string ok;
    for (int i = 0; i < (c.broken < 0 ? static_cast<int>(c.files.size()) : c.broken); ++i) {
      ok += line(c.files[i].short_name, "OK");
    }
    run_result r = run_qob(dir, {"xN", "save"});
    EXPECT_EQ(r.out, ok + corrupted + rest(archive.size() - broken) + closing_line);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(ExtractHostile, WrongTagReportsTheRest) {
  layout where;
  std::vector<stored_file> files = {{.short_name = "a.txt", .data = "aaa"},
                                    {.short_name = "b.txt", .data = std::string(3000, 'b')}};
  std::string archive = build_archive(files, {}, &where);
  archive[where.entry_pos[1]] = 'X';
  scratch_dir dir;
  dir.write("save.qob", archive);
  run_result r = run_qob(dir, {"xN", "save"});
  // The rest counts from the entry that could not be read, not from where
  // the failed read's record buffer ended.
  EXPECT_EQ(r.out, line("a.txt", "OK") + corrupted + rest(archive.size() - where.entry_pos[1]) +
                       closing_line);
  EXPECT_EQ(r.status, 1);

  // A header that fails its check already said enough.
  std::string both = build_archive(files, {.first_entry_check = 7}, &where);
  both[where.entry_pos[1]] = 'X';
  dir.write("save.qob", both);
  r = run_qob(dir, {"xN", "save"});
  EXPECT_EQ(r.out, "Qob:  WARNING:  Archive header failed consistency check.\n" +
                       line("a.txt", "OK") + corrupted + closing_line);
  EXPECT_EQ(r.status, 1);
}

TEST(ExtractHostile, ImpossiblePositions) {
  scratch_dir dir;
  dir.write("save.qob", build_archive({{.short_name = "a.txt", .data = "aaa"}}));
  struct start_case {
    std::string command, out;
  } starts[] = {
      {"x@99999", "Qob:  Starting at 99999 (offset 0)\n" + corrupted},
      {"x@4294967295,7", "Qob:  Starting at -1 (offset 7)\n" + corrupted},
  };
  for (const auto& c : starts) {
    run_result r = run_qob(dir, {c.command, "save"});
    EXPECT_EQ(r.out, c.out + closing_line) << c.command;
    EXPECT_EQ(r.status, 1) << c.command;
  }

  std::string far_first = build_archive({{.short_name = "a.txt", .data = "aaa"}});
  poke(far_first, 24, 0x7FFFFFF0, 4);
  poke(far_first, 28, static_cast<uint32_t>(-0x7FFFFFF0), 4);
  dir.write("far.qob", far_first);
  run_result r = run_qob(dir, {"x", "far"});
  EXPECT_EQ(r.out, corrupted + closing_line);
  EXPECT_EQ(r.status, 1);

  // Data past the end: the block copy and the LZW decoder both come up short.
  dir.write(
      "data.qob",
      build_archive({{.short_name = "m0.txt", .data = "aaa", .data_pos = 0xFFFFFF00},
                     {.short_name = "m1.txt", .data = "aaa", .method = 1, .data_pos = 0x7FFFFF00},
                     {.short_name = "ok.txt", .data = "fine"}}));
  r = run_qob(dir, {"x", "data", "m?.txt", "ok.txt"});
  EXPECT_EQ(r.out, announce("m0.txt") + "Qob:  ERROR:  File m0.txt:  stored data is truncated.\n" +
                       announce("m1.txt") +
                       "Qob:  ERROR:  File m1.txt:  stored data is truncated.\n" +
                       line("ok.txt", "extracted") + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("m0.txt"));
  EXPECT_FALSE(dir.exists("m1.txt"));
  EXPECT_EQ(dir.read("ok.txt"), "fine");

  // A comment past the end under the export.
  dir.write(
      "comment.qob",
      build_archive(
          {{.short_name = "c.txt", .data = "aaa", .comment_pos = 0x7FFFFFF0, .comment = "c"}}));
  r = run_qob(dir, {"xz", "comment"});
  EXPECT_EQ(r.out, "Qob:  ERROR:  File c.txt:  stored data is truncated.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("c.tzt"));
}

// The archive with its first 10 bytes gone: every stored position is 10
// too high, and the start offset's shift puts them right.
TEST(ExtractHostile, ShiftedPositions) {
  layout where;
  std::vector<stored_file> files = {{.short_name = "a.txt", .data = "aaa"},
                                    {.short_name = "b.txt", .data = "bbbbbb"}};
  std::string archive = build_archive(files, {}, &where);
  std::string start =
      "@" + std::to_string(where.entry_pos[0] - 10) + "," + std::to_string(where.data_pos[0] - 10);
  std::string starting = "Qob:  Starting at " + std::to_string(where.entry_pos[0] - 10) +
                         " (offset " + std::to_string(where.data_pos[0] - 10) + ")\n";

  // Data that the shift puts before the start of the file.
  std::string before = archive;
  patch(before, where.entry_pos[1], 10, 3, 4);
  scratch_dir dir;
  dir.write("save.qob", before.substr(10));
  run_result r = run_qob(dir, {"x" + start, "save"});
  EXPECT_EQ(r.out, starting + line("a.txt", "extracted") +
                       "Qob:  ERROR:  Could not seek to file data.\n" + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("a.txt"), "aaa");
  EXPECT_FALSE(dir.exists("b.txt"));

  // A loop is caught in shifted positions too.
  std::string loop = archive;
  relink(loop, where.entry_pos[1], where.entry_pos[0]);
  dir.write("loop.qob", loop.substr(10));
  r = run_qob(dir, {"xN" + start, "loop"}, {.timeout_seconds = 10});
  EXPECT_EQ(r.out, starting + line("a.txt", "OK") + line("b.txt", "OK") + corrupted +
                       rest(loop.size() - where.entry_pos[0]) + closing_line);
  EXPECT_EQ(r.status, 1);
}

// A full disk, played by the file-size limit: the file being written goes,
// a file it was to replace stays whole, and the run goes on.  A compressed
// file that fits its output's buffer shows the full disk only as it is
// closed, as a stored one does.
TEST(ExtractHostile, AShortWriteKeepsWhatWasThere) {
  const std::string big(40000, 'f');
  struct full_case {
    std::string command;
    bool old_file;  // full.txt is there before
    uint8_t method;
  } cases[] = {{"x", false, 0}, {"xSO", true, 0}, {"x", false, 1}, {"xSO", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    scratch_dir dir;
    dir.write("save.qob",
              build_archive({{.short_name = "full.txt",
                              .data = c.method == 0 ? big : qobtest::encoded(c.method, big),
                              .method = c.method,
                              .orig_size = static_cast<uint32_t>(big.size()),
                              .data_crc = crc16_of(0, big.data(), big.size())},
                             {.short_name = "next.txt", .data = "next"}}));
    if (c.old_file) dir.write("full.txt", "old contents");
    run_result r = run_qob(dir, {c.command, "save"}, {.file_size_limit = 20000});
    EXPECT_EQ(r.out, announce("full.txt") +
                         "Qob:  ERROR:  Insufficient disk space to extract full.txt.\n" +
                         line("next.txt", "extracted") + closing_line)
        << c.command;
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(dir.exists("full.txt") ? dir.read("full.txt") : "none",
              c.old_file ? "old contents" : "none")
        << c.command;
    EXPECT_EQ(dir.read("next.txt"), "next") << c.command;
    // No temporary file is left behind.
    std::vector<std::string> expected = {"next.txt", "save.qob"};
    if (c.old_file) expected.insert(expected.begin(), "full.txt");
    EXPECT_EQ(tree(dir.path()), expected) << c.command;
  }
}

// Damage every byte of the first entry in turn: the run always ends in an
// orderly way, and nothing is written outside the directory it runs in.
TEST(ExtractHostile, DamagedEntriesNeverCrash) {
  layout where;
  std::string good = build_archive({{.short_name = "a.txt", .data = "aaaa", .dir = "sub"},
                                    {.short_name = "b.txt", .data = "bb"}},
                                   {}, &where);
  scratch_dir dir;
  fs::create_directory(dir / "work");
  std::string save = (dir / "save.qob").string();
  for (uint32_t at = where.entry_pos[0]; at < where.data_pos[0]; ++at) {
    for (char value : {'\0', '\xff'}) {
      std::string damaged = good;
      damaged[at] = value;
      dir.write("save.qob", damaged);
      for (const char* command : {"xN", "xO"}) {
        run_result r = run_qob(dir, {command, save}, {.cwd = dir / "work"});
        std::string label = std::string(command) + " byte " + std::to_string(at) + " = " +
                            std::to_string(static_cast<uint8_t>(value));
        EXPECT_TRUE(r.status == 0 || r.status == 1) << label << "\n" << r.out << r.err;
        EXPECT_TRUE(r.out.ends_with(closing_line)) << label;
      }
    }
  }
  for (const std::string& p : tree(dir.path())) {
    EXPECT_TRUE(p == "save.qob" || p.starts_with("work")) << p;
  }
}

}  // namespace
