// Extraction on worker threads against the one-thread run: for every kind
// of archive and every way of extracting, the same files (contents, times,
// permission bits, what is left in the way), the same messages in the same
// order and the same status.  Each case runs in two fresh directories made
// alike, once with QOB_THREADS=1 and once with threads.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "archive/format.h"
#include "support/archive_writer.h"
#include "support/datagen.h"
#include "support/entry_data.h"
#include "support/run_qob.h"

using namespace qobtest;
namespace fs = std::filesystem;

namespace {

// Everything below root that an extraction can change: each path's kind and
// contents (a link's target), permission bits and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    // A directory's time is when it was made or last changed, which no two
    // runs share.
    std::string state = std::to_string(st.st_mode) + " ";
    if (!S_ISDIR(st.st_mode)) state += std::to_string(st.st_mtime) + " ";
    if (S_ISLNK(st.st_mode)) {
      state += "-> " + fs::read_symlink(e.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::FILE* f = std::fopen(e.path().c_str(), "rb");
      std::string bytes;
      for (int c; f && (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
      if (f) std::fclose(f);
      state += std::to_string(bytes.size()) + " bytes, hash " +
               std::to_string(std::hash<std::string>()(bytes));
    }
    out[fs::relative(e.path(), root).string()] = state;
  }
  return out;
}

// A file's contents of a given size, different for every seed.
std::string content(size_t size, uint64_t seed) {
  if (seed % 3 == 0) return letters(size, seed + 1, 256);  // no redundancy to speak of
  return word_text(size, seed + 1);
}

// Many entries of every method and of sizes from empty to several blocks,
// in a few directories, with damaged ones among them: a bad CRC, stored
// data cut short, a compressed stream with a wrong byte, an impossible
// method, a version this program does not read, an unsafe directory, two
// entries for one file, one file in two letter cases, and a file that fails
// where later entries make a directory.
test_archive mixed_archive() {
  test_archive a;
  const size_t sizes[] = {0, 1, 90, 4000, 17000, 70000, 300000};
  for (int i = 0; i < 120; ++i) {
    const uint8_t method = static_cast<uint8_t>(i % 3);
    const std::string data = content(sizes[i % 7] + static_cast<size_t>(i), static_cast<uint64_t>(i));
    test_entry e{.name = "f" + std::to_string(i) + ".dat",
                 .dir_name = i % 5 == 4 ? "" : "d" + std::to_string(i / 25),
                 .data = method == 0 ? data : encoded(method, data),
                 .original = data,
                 .method = method,
                 .mod_date = dos_date(2021, 1 + i % 12, 1 + i % 28),
                 .mod_time = dos_time(i % 24, i % 60, 2 * (i % 30))};
    switch (i) {
      case 7:
        e.data_crc = 0x1234;  // bad CRC
        break;
      case 20:
        e.packed_size = static_cast<uint32_t>(e.data.size() / 2);  // cut short
        break;
      case 31:
        e.data[e.data.size() / 2] ^= 0x5A;  // a wrong byte in the stream
        break;
      case 44:
        e.method = 7;
        break;
      case 58:
        e.need_major = 3;
        break;
      case 65:
        e.dir_name = "../out";
        break;
      case 77:
        e.name = "f76.dat";  // one file for two entries, of different paths
        e.dir_name = "d3";
        break;
      case 90:
        e.name = "F89.DAT";  // the file of entry 89 in other letters
        e.dir_name = "D3";
        break;
      case 100:
        // A file that fails where the next entries want a directory.
        e.name = "d4";
        e.dir_name = "";
        e.packed_size = static_cast<uint32_t>(e.data.size() / 2);
        break;
    }
    a.entries.push_back(e);
  }
  return a;
}

// More small entries than the workers hold in flight, twenty to a
// directory in thirty directories (some of them nested), with a damaged one
// here and there: workers take the batches of different directories out of
// their order, and the entries must still come back in it.
test_archive many_directories_archive() {
  test_archive a;
  for (int i = 0; i < 600; ++i) {
    const std::string data = content(static_cast<size_t>(200 + 37 * (i % 50)), 5000 + static_cast<uint64_t>(i));
    const int dir = i / 20;
    test_entry e{.name = "m" + std::to_string(i) + ".txt",
                 .dir_name = "t" + std::to_string(dir % 6) + (dir >= 6 ? "/s" + std::to_string(dir) : ""),
                 .data = encoded(1 + i % 2, data),
                 .original = data,
                 .method = static_cast<uint8_t>(1 + i % 2),
                 // Runs of entries of one time, and times that come back.
                 .mod_date = dos_date(2023, 1 + (i / 3) % 12, 1 + (i / 7) % 28),
                 .mod_time = dos_time((i / 5) % 24, 0, 0)};
    if (i % 97 == 50) e.data_crc = 0x1234;  // bad CRC
    if (i % 131 == 70) e.packed_size = static_cast<uint32_t>(e.data.size() / 2);  // cut short
    a.entries.push_back(e);
  }
  return a;
}

// Entries of one name in two generations, and of names that lead out of
// the tree or into files in the way (see in_the_way).
test_archive ways_archive() {
  test_archive a;
  for (int i = 0; i < 40; ++i) {
    const std::string data = content(3000 + 50 * static_cast<size_t>(i), 1000 + static_cast<uint64_t>(i));
    test_entry e{.name = "g" + std::to_string(i % 20) + ".txt",
                 .dir_name = i % 8 == 0 ? "link/in" : "w",
                 .data = encoded(i % 2 == 0 ? 1 : 2, data),
                 .original = data,
                 .method = static_cast<uint8_t>(i % 2 == 0 ? 1 : 2),
                 .mod_date = dos_date(2022, 3, 1 + i % 28),
                 .gen_number = static_cast<uint16_t>(1 + i / 20)};
    a.entries.push_back(e);
  }
  return a;
}

// What lies in the way of ways_archive: older and newer files, a link to a
// file outside, a FIFO, a directory and a read-only file at entries' names,
// and a link for a directory.
void in_the_way(const fs::path& dir) {
  // Everything gets a time of its own, the same in both runs.
  auto dated = [&](const std::string& name, time_t when) {
    struct timespec t[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (dir / name).c_str(), t, AT_SYMLINK_NOFOLLOW);
  };
  auto file = [&](const std::string& name, time_t when) {
    write_file(dir / name, "old " + name);
    dated(name, when);
  };
  fs::create_directories(dir / "w");
  fs::create_directories(dir / "outside");
  file("outside/target", 1500000000);
  file("w/g1.txt", 1500000000);
  file("w/g2.txt", 1500000000);
  file("w/g3.txt", 1700000000);  // newer than every entry
  fs::create_symlink("../outside/target", dir / "w/g5.txt");
  dated("w/g5.txt", 1500000000);
  mkfifo((dir / "w/g6.txt").c_str(), 0644);
  dated("w/g6.txt", 1500000000);
  fs::create_directories(dir / "w/g7.txt");
  file("w/g9.txt", 1500000000);
  chmod((dir / "w/g9.txt").c_str(), 0444);
  file("w/g10.txt", 1500000000);
  chmod((dir / "w/g10.txt").c_str(), 0640);
  fs::create_directory_symlink("outside", dir / "link");
  dated("link", 1500000000);
}

// The paths whose states differ, with both states.
std::string differences(const std::map<std::string, std::string>& one,
                        const std::map<std::string, std::string>& other) {
  std::map<std::string, std::pair<std::string, std::string>> both;
  for (const auto& [path, state] : one) both[path].first = state;
  for (const auto& [path, state] : other) both[path].second = state;
  std::string out;
  for (const auto& [path, states] : both) {
    if (states.first == states.second) continue;
    out += path + ": one thread [" + states.first + "], threads [" + states.second + "]\n";
  }
  return out;
}

struct corpus {
  const char* name;
  std::function<std::string()> archive;              // the archive's bytes
  std::function<void(const fs::path&)> prepare = {};  // what else is there
};

std::vector<corpus> corpora() {
  return {
      {"mixed", [] { return build_archive(mixed_archive()).bytes; }},
      {"mixed over an older copy", [] { return build_archive(mixed_archive()).bytes; },
       [](const fs::path& dir) {
         for (int i = 0; i < 120; i += 9) {
           const fs::path p = dir / ("d" + std::to_string(i / 25)) / ("f" + std::to_string(i) + ".dat");
           if (i % 5 == 4) continue;
           fs::create_directories(p.parent_path());
           write_file(p, "older");
           struct timespec t[2] = {{1400000000, 0}, {1400000000, 0}};
           utimensat(AT_FDCWD, p.c_str(), t, 0);
         }
       }},
      {"in the way", [] { return build_archive(ways_archive()).bytes; }, in_the_way},
      {"many directories", [] { return build_archive(many_directories_archive()).bytes; }},
      // The chain breaks after many entries: all before it come out.
      {"broken chain",
       [] {
         built_archive a = build_archive(mixed_archive());
         break_entry_tag(a, 100);
         return a.bytes;
       }},
      // Cut in the middle of an entry's data: the last entries read past
      // the end, and the walk then finds no entry.
      {"cut short",
       [] {
         built_archive a = build_archive(mixed_archive());
         truncate_archive(a, a.data_pos[70] + 100);
         return a.bytes;
       }},
  };
}

struct way {
  std::vector<std::string> args;  // before the archive's name
  std::string input;
};

// Every way of extracting whose decisions differ: paths used, ignored or
// created, replacing and skipping, questions answered from standard input,
// the test, the export, printing.
std::vector<way> ways() {
  return {{{"x"}},        {{"e"}},         {{"xN"}},
          {{"x:"}},       {{"xS"}},        {{"xO"}},
          {{"xSO"}},      {{"xz"}},        {{"xp"}},
          {{"xd"}},       {{"xq"}},        {{"x"}, "y\nn\na\n"},
          {{"xS"}, "n\ny\n"}, {{"x", "*"}}};
}

// Runs qob args (the archive's name goes second) in out/ of two directories
// made alike, with QOB_THREADS=1 and with threads, and expects the same
// outputs, status and files.
void expect_what_one_thread_gives(const std::string& archive,
                                  const std::function<void(const fs::path&)>& prepare,
                                  const std::vector<std::string>& args, run_options options,
                                  const char* threads = "8") {
  run_result results[2];
  std::map<std::string, std::string> trees[2];
  const char* counts[] = {"1", threads};
  for (int k = 0; k < 2; ++k) {
    scratch_dir dir;
    write_file(dir / "save.qob", archive);
    struct timespec when[2] = {{1600000000, 0}, {1600000000, 0}};
    utimensat(AT_FDCWD, (dir / "save.qob").c_str(), when, 0);
    fs::create_directories(dir / "out");
    if (prepare) prepare(dir / "out");
    std::vector<std::string> full = {args[0], "../save"};
    full.insert(full.end(), args.begin() + 1, args.end());
    options.env["QOB_THREADS"] = counts[k];
    options.cwd = dir / "out";
    results[k] = run_qob(dir, full, options);
    trees[k] = snapshot(dir.path());
  }
  EXPECT_EQ(results[1].out, results[0].out);
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_EQ(results[1].status, results[0].status);
  EXPECT_EQ(differences(trees[0], trees[1]), "");
}

TEST(ExtractParallel, ThreadsGiveWhatOneThreadGives) {
  for (const corpus& c : corpora()) {
    const std::string archive = c.archive();
    for (const way& w : ways()) {
      std::string label = std::string(c.name) + ": qob";
      for (const std::string& a : w.args) label += " " + a;
      if (!w.input.empty()) label += " (answers from standard input)";
      SCOPED_TRACE(label);
      expect_what_one_thread_gives(archive, c.prepare, w.args, {.input = w.input});
    }
  }
}

// Every file gets its entry's time, however the entries' times follow each
// other and whichever worker dates them (TZ=UTC).
TEST(ExtractParallel, EachFileHasItsEntrysTime) {
  const test_archive a = many_directories_archive();
  scratch_dir dir;
  write_file(dir / "save.qob", build_archive(a).bytes);
  fs::create_directories(dir / "out");
  run_result r = run_qob(dir, {"x", "../save"}, {.env = {{"QOB_THREADS", "8"}}, .cwd = dir / "out"});
  EXPECT_EQ(r.status, 1) << "a bad CRC and data cut short among them";
  int dated = 0;
  for (const test_entry& e : a.entries) {
    struct stat st {};
    if (stat((dir / "out" / e.dir_name / e.name).c_str(), &st) != 0) continue;  // cut short
    struct tm t = {};
    t.tm_year = (e.mod_date >> 9) + 80;
    t.tm_mon = ((e.mod_date >> 5) & 0x0F) - 1;
    t.tm_mday = e.mod_date & 0x1F;
    t.tm_hour = e.mod_time >> 11;
    t.tm_min = (e.mod_time >> 5) & 0x3F;
    t.tm_sec = (e.mod_time & 0x1F) * 2;
    EXPECT_EQ(st.st_mtime, timegm(&t)) << e.dir_name << "/" << e.name;
    ++dated;
  }
  EXPECT_GE(dated, 590);
}

// A disk that fills (a limit on the size of the files written) ends each
// entry the way it ends on one thread, with the same message; large entries
// are read and written beside their coders, a full disk at any moment
// ending them as it ends them on their coders' thread.
TEST(ExtractParallel, AFullDiskEndsAsOnOneThread) {
  const size_t size = (size_t{9} << 19) + 123;  // past the size that is overlapped
  test_archive a;
  for (uint8_t method : {0, 1, 2}) {
    const std::string data = content(size, method);
    a.entries.push_back({.name = "big" + std::to_string(method) + ".dat",
                         .data = method == 0 ? data : encoded(method, data),
                         .original = data,
                         .method = method});
  }
  a.entries.push_back({.name = "small.txt", .data = "after the large ones\n"});
  const std::string archive = build_archive(a).bytes;
  auto old_copy = [](const fs::path& out) {
    write_file(out / "big1.dat", "an old copy");
    struct timespec when[2] = {{1600000000, 0}, {1600000000, 0}};
    utimensat(AT_FDCWD, (out / "big1.dat").c_str(), when, 0);
  };
  for (off_t limit : {off_t{0}, off_t{70000}, off_t{size - 8000}, off_t{size - 5}}) {
    for (const char* command : {"x", "xSO"}) {
      SCOPED_TRACE(std::string(command) + ", files limited to " + std::to_string(limit) + " bytes");
      expect_what_one_thread_gives(archive, old_copy, {command}, {.file_size_limit = limit}, "4");
    }
  }
  // Small entries of every method on a full disk: the first that does not
  // fit ends the run or is reported where one thread ends or reports it.
  const std::string mixed = build_archive(mixed_archive()).bytes;
  for (off_t limit : {off_t{3000}, off_t{50000}}) {
    SCOPED_TRACE("the mixed entries, files limited to " + std::to_string(limit) + " bytes");
    expect_what_one_thread_gives(mixed, nullptr, {"x"}, {.file_size_limit = limit});
  }
}

}  // namespace
