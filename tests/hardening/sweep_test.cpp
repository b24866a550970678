// The mutation sweep: damaged copies of a handful of well-formed archives,
// each run through every command that reads an archive, and the add
// command, which walks and extends it.  Every run must end
// by itself, without a crash or a sanitizer report, with status 0 or 1, and
// without writing anything outside its scratch directory.
//
// Deterministic: damaged archive i is drawn from a generator seeded with
// (QOB_SWEEP_SEED, i), so a failure reported for i is reproduced with
//   QOB_SWEEP_FIRST=i QOB_SWEEP_ARCHIVES=1 qob_tests --gtest_filter='Sweep.*'
// Settings (environment):
//   QOB_SWEEP_ARCHIVES  damaged archives to try (default 3000)
//   QOB_SWEEP_FIRST     index of the first one (default 0)
//   QOB_SWEEP_SEED      the seed (default 20261222)
//   QOB_SWEEP_JOBS      parallel workers (default: the processor count)
//   QOB_SWEEP_SAVE      where failing archives are saved (default
//                       $TMPDIR/qob-sweep-failures)
// tools/sweep runs 100,000 or more on the sanitizer build.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hardening/archive_damage.h"
#include "hardening/child.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace hardening;
using namespace qobtest;
namespace fs = std::filesystem;

namespace {

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

struct base_archive {
  std::string name;
  std::string bytes;
  archive_map map;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string text(int lines, const std::string& word) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += word + " line " + std::to_string(i) + " of the text\n";
  return s;
}

std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

void run_ok(const scratch_dir& dir, const std::vector<std::string>& args, const std::string& input = {}) {
  child_result r = run_child(args, {.cwd = dir.path(), .input = input});
  if (r.status != 0) {
    throw std::runtime_error("building a base: qob " + args[0] + " gave " + std::to_string(r.status) +
                             "\n" + r.out + r.err);
  }
}

// The well-formed archives the damage starts from: every method, entry and
// archive comments, generations, deleted entries, directory and long names,
// the short header, an empty archive.
std::vector<base_archive> make_bases() {
  std::vector<base_archive> bases;
  auto add = [&](const std::string& name, std::string bytes) {
    archive_map m = map_archive(bytes);
    bases.push_back({name, std::move(bytes), m});
  };
  {  // LZW, generations, a deleted entry, an entry and an archive comment
    scratch_dir d;
    for (int i = 1; i <= 3; ++i) d.write("d/f" + std::to_string(i) + ".txt", text(60 * i, "lzw"));
    run_ok(d, {"a+", "g", "d/"});
    for (int v = 0; v < 3; ++v) {
      d.write("d/f1.txt", text(20 + v, "again"));
      run_ok(d, {"a", "g", "d/f1.txt"});
    }
    run_ok(d, {"D", "g", "f2.txt"});
    run_ok(d, {"c", "g", "f3.txt"}, "a comment\nof two lines\n/end\n");
    run_ok(d, {"cA", "g"}, "the archive comment\n/end\n");
    add("lzw-generations", slurp(d / "g.qob"));
  }
  {  // LZH, with directories, an incompressible file stored, a comment
    scratch_dir d;
    d.write("top/a.txt", text(200, "lzh"));
    d.write("top/sub/b.c", text(90, "int main"));
    d.write("top/sub/noise.bin", noise(1500, 7));
    run_ok(d, {"ah", "h", "top/a.txt", "top/sub/b.c", "top/sub/noise.bin"});
    run_ok(d, {"c", "h", "b.c"}, "lzh comment\n/end\n");
    add("lzh-dirs", slurp(d / "h.qob"));
  }
  {  // stored, an empty file among them, one deleted
    scratch_dir d;
    d.write("s1.txt", text(10, "stored"));
    d.write("empty.txt", "");
    d.write("s3.bin", noise(700, 3));
    run_ok(d, {"af", "s", "s1.txt", "empty.txt", "s3.bin"});
    run_ok(d, {"D", "s", "s1.txt"});
    add("stored", slurp(d / "s.qob"));
  }
  // The short header with short entries.
  add("short-header", build_archive({.entries = {{.name = "old.txt", .data = text(5, "old"), .entry_type = 1},
                                                  {.name = "two.txt", .data = "2", .entry_type = 1}},
                                     .short_header = true})
                          .bytes);
  // Long names and directories near their limits.
  add("long-names",
      build_archive({.entries = {{.name = "longname.txt", .long_name = std::string(200, 'n') + ".txt",
                                  .dir_name = "deep/" + std::string(240, 'd'), .data = text(3, "long")},
                                 {.name = "x.txt", .dir_name = "../../escape", .data = "up"},
                                 {.name = "gone.txt", .data = "gone", .deleted_flag = 1}},
                     .comment = "comment of the long one\n"})
          .bytes);
  // Nothing but the end of the chain, and an archive comment behind it.
  add("empty", build_archive({.comment = "only a comment\n"}).bytes);
  return bases;
}

// What one damaged archive is run through, in this order.  The archive path
// is absolute; every run starts in the directory out, empty until x.  The
// add command, last, gets a fresh copy of the damaged archive and a file
// from the directory in.
struct sweep_run {
  std::vector<std::string> args;
  const char* cwd;
};
std::vector<sweep_run> runs_for(const std::string& archive, const std::string& fresh_copy, size_t index) {
  const char* patterns[] = {"*", "f1*", "*.txt"};
  return {{{"l", archive}, "out"},
          {{"v", archive}, "out"},
          {{"xN", archive}, "out"},
          {{"x", archive}, "out"},
          {{"c", archive}, "out"},
          {{"D", archive, patterns[index % 3]}, "out"},
          {{"P", archive}, "out"},
          {{index % 2 ? "a" : "ah", fresh_copy, "new.txt"}, "in"}};
}

struct tally {
  std::mutex mutex;
  std::atomic<unsigned long> archives{0}, runs{0}, status0{0}, status1{0};
  double slowest = 0;
  std::string slowest_what;
  std::vector<std::string> failures;
  unsigned long failure_count = 0;
};

// The names directly in dir.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

void try_one(const std::vector<base_archive>& bases, size_t index, unsigned long seed,
             const fs::path& save_dir, tally& t) {
  std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(index),
                    static_cast<uint32_t>(index >> 32)};
  std::mt19937 rng(seq);
  const base_archive& base = bases[index % bases.size()];
  std::string what;
  std::string damaged = damage(base.bytes, base.map, rng, what);

  scratch_dir sandbox;
  fs::path root = sandbox / "root";
  fs::create_directories(root / "arch");
  fs::create_directories(root / "out");
  fs::create_directories(root / "in");
  fs::path archive = root / "arch" / "a.qob";
  fs::path fresh_copy = root / "arch" / "b.qob";
  write_file(archive, damaged);
  write_file(fresh_copy, damaged);
  write_file(root / "in" / "new.txt", text(30, "new"));

  std::vector<std::string> problems;
  for (const auto& [args, cwd] : runs_for(archive.string(), fresh_copy.string(), index)) {
    child_result r = run_child(args, {.cwd = root / cwd, .timeout_seconds = 15});
    t.runs++;
    std::string label = "qob " + args[0];
    if (r.status == 0) t.status0++;
    if (r.status == 1) t.status1++;
    if (r.timed_out) problems.push_back(label + ": did not end within 15 s");
    if (sanitizer_report(r.err) || r.status == sanitizer_status) {
      problems.push_back(label + ": sanitizer report:\n" + r.err.substr(0, 3000));
    } else if (!r.timed_out && r.status != 0 && r.status != 1) {
      problems.push_back(label + ": status " + std::to_string(r.status) + "\n" + r.err.substr(0, 500));
    }
    std::lock_guard<std::mutex> lock(t.mutex);
    if (r.seconds > t.slowest) {
      t.slowest = r.seconds;
      t.slowest_what = label + " on archive " + std::to_string(index);
    }
  }
  // Everything qob wrote lies in out (the extract command) or beside the
  // archive (the pack command's backup and temporary files).
  if (names_in(sandbox.path()) != std::vector<std::string>{"root"} ||
      names_in(root) != std::vector<std::string>{"arch", "in", "out"}) {
    std::string found;
    for (const auto& n : names_in(root)) found += " " + n;
    problems.push_back("files written outside the scratch directory; root holds:" + found);
  }
  t.archives++;
  if (problems.empty()) return;

  std::error_code ec;
  fs::create_directories(save_dir, ec);
  fs::path saved = save_dir / ("sweep-" + std::to_string(seed) + "-" + std::to_string(index) + ".qob");
  write_file(saved, damaged);
  std::string report = "archive " + std::to_string(index) + " (base " + base.name + "; " + what +
                       "saved as " + saved.string() + "):";
  for (const auto& p : problems) report += "\n  " + p;
  std::lock_guard<std::mutex> lock(t.mutex);
  ++t.failure_count;
  if (t.failures.size() < 25) t.failures.push_back(report);
}

TEST(Sweep, DamagedArchivesNeverCrashHangOrEscape) {
  const unsigned long count = env_number("QOB_SWEEP_ARCHIVES", 3000);
  const unsigned long first = env_number("QOB_SWEEP_FIRST", 0);
  const unsigned long seed = env_number("QOB_SWEEP_SEED", 20261222);
  unsigned long jobs = env_number("QOB_SWEEP_JOBS", std::max(1u, std::thread::hardware_concurrency()));
  jobs = std::max(1ul, std::min(jobs, count));
  const char* save_env = std::getenv("QOB_SWEEP_SAVE");
  fs::path save_dir = save_env && *save_env ? fs::path(save_env) : fs::temp_directory_path() / "qob-sweep-failures";

  std::vector<base_archive> bases = make_bases();
  tally t;
  std::atomic<unsigned long> next{first};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned long w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      for (unsigned long i; (i = next++) < first + count;) try_one(bases, i, seed, save_dir, t);
    });
  }
  for (auto& w : workers) w.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (const auto& f : t.failures) ADD_FAILURE() << f;
  std::printf(
      "sweep: %lu damaged archives (from %zu bases, seed %lu, first %lu), %lu runs "
      "(%lu ended 0, %lu ended 1), %lu failing archives; slowest run %.2f s (%s); "
      "%lu workers, %.1f s\n",
      t.archives.load(), bases.size(), seed, first, t.runs.load(), t.status0.load(),
      t.status1.load(), t.failure_count, t.slowest, t.slowest_what.c_str(), jobs, seconds);
  EXPECT_EQ(t.archives.load(), count);
  EXPECT_EQ(t.failure_count, 0u);
}

// The bases themselves test OK, so the sweep starts from archives the
// commands accept; the empty one, in which nothing is there to match, ends
// with status 1 as a listing of it does.
TEST(Sweep, BasesAreWellFormed) {
  for (const auto& base : make_bases()) {
    SCOPED_TRACE(base.name);
    scratch_dir d;
    write_file(d / "a.qob", base.bytes);
    child_result r = run_child({"xN", "a.qob"}, {.cwd = d.path()});
    EXPECT_NE(r.out.find("Archive seems OK.\n"), std::string::npos) << r.out;
    if (base.map.entry_pos.empty()) {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("No files matched.\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
}

}  // namespace
