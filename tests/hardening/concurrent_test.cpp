// Two runs on one archive at once, started a random few milliseconds apart in
// either order: a and a (on an existing archive, or both creating it), a and
// D, a and P, a and c, P and P.  However they meet, afterwards the archive
// reads to its end, qob xN passes, every file either run reported as added is
// there with its data, every file stored before that no run deleted is still
// there, nothing deleted reappears, every comment given is there whole, and no
// temporary file is left.  Both runs must succeed.  No moment is asserted:
// how often one run waited for the other is only reported.
//
// QOB_CONCURRENT_TRIALS sets the number of trials per pair (50).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "hardening/child.h"
#include "hardening/trials.h"
#include "support/run_qob.h"

using namespace hardening;
namespace fs = std::filesystem;

namespace {

const int trials = [] {
  const char* v = std::getenv("QOB_CONCURRENT_TRIALS");
  int n = v && *v ? std::atoi(v) : 0;
  return n > 0 ? n : 50;
}();

const std::string waiting_line = "Qob:  Waiting for another qob run to release arch.qob...\n";
constexpr int old_count = 20;  // old/f0000.txt ...: stored before
constexpr int new_count = 24;  // na/a0000.txt ..., nb/b0000.txt ...: added by the trials
const std::set<std::string> deleted_before = {"old/f0000.txt", "old/f0001.txt"};

std::string numbered(const char* stem, int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%04d.txt", stem, i);
  return buf;
}

// The directory every trial copies: arch.qob holding old/ with two entries
// deleted, and na/ and nb/ to add.
struct prepared {
  qobtest::scratch_dir dir;
  known_files known;
  prepared() {
    for (int i = 0; i < old_count; ++i) known[numbered("old/f", i)] = {file_content(20000 + 300 * i, 700 + i)};
    for (int i = 0; i < new_count; ++i) known[numbered("na/a", i)] = {file_content(40000 + 200 * i, 800 + i)};
    for (int i = 0; i < new_count; ++i) known[numbered("nb/b", i)] = {file_content(40000 + 200 * i, 900 + i)};
    write_files(dir.path(), known);
    qob_ok(dir.path(), {"a", "arch", "old/"});
    qob_ok(dir.path(), {"D", "arch", "f0000.txt", "f0001.txt"});
  }
};

const prepared& fixture() {
  static const prepared p;
  return p;
}

struct run_spec {
  std::vector<std::string> args;
  std::string input;
};

struct pair_case {
  const char* name;
  run_spec runs[2];
  bool sometimes_new;  // odd trials start without the archive
};

std::string comment_input() {
  std::string in;
  for (int i = 0; i < old_count; ++i) in += "note " + std::to_string(i) + "\n/end\n";
  return in;
}

const pair_case pairs[] = {
    {"add_add", {{{"a", "arch", "na/"}}, {{"a", "arch", "nb/"}}}, true},
    {"add_delete", {{{"a", "arch", "na/"}}, {{"D", "arch", "f0017.txt", "f0018.txt", "f0019.txt"}}}, false},
    {"add_pack", {{{"a", "arch", "na/"}}, {{"PP", "arch"}}}, false},
    {"add_comment", {{{"a", "arch", "na/"}}, {{"c", "arch", "f*"}, comment_input()}}, false},
    {"pack_pack", {{{"PP", "arch"}}, {{"PP", "arch"}}}, false},
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The paths of the progress lines "Qob:  path -- ... result" whose result
// is one of results.
std::vector<std::string> reported(const std::string& out, const std::set<std::string>& results) {
  std::vector<std::string> paths;
  for (const auto& line : lines_of(out)) {
    if (!line.starts_with("Qob:  ")) continue;
    size_t end = line.find(' ', 6);
    size_t last = line.rfind(' ');
    if (end == std::string::npos || last == std::string::npos) continue;
    if (results.count(line.substr(last + 1))) paths.push_back(line.substr(6, end - 6));
  }
  return paths;
}

// The names c asked a comment for, in order, from its prompts.
std::vector<std::string> commented(const std::string& err) {
  std::vector<std::string> names;
  const std::string head = "[Enter comment for ", tail = " then type /END]";
  for (const auto& line : lines_of(err)) {
    if (line.starts_with(head) && line.ends_with(tail)) {
      names.push_back(line.substr(head.size(), line.size() - head.size() - tail.size()));
    }
  }
  return names;
}

// What is wrong after the two runs, or an empty text.
std::string check_trial(const fs::path& dir, const pair_case& pc, bool fresh, const child_result (&r)[2]) {
  const fs::path archive = dir / "arch.qob";
  survey sv = survey_archive(archive, fixture().known);
  if (!sv.problem.empty()) return sv.problem;
  std::string why;
  if (!tests_ok(archive, why)) return why;

  std::map<std::string, int> live;
  std::map<std::string, std::string> comments;
  const std::string bytes = read_bytes(archive);
  for (const auto& e : sv.entries) {
    if (e.e.deleted_flag) continue;
    ++live[e.path];
    if (e.e.comment_len != 0 && uint64_t{e.e.comment_pos} + e.e.comment_len <= bytes.size()) {
      comments[e.path] = bytes.substr(e.e.comment_pos, e.e.comment_len);
    }
  }
  for (const auto& [path, n] : live) {
    if (n != 1) return path + " is live " + std::to_string(n) + " times";
  }

  std::set<std::string> deleted = deleted_before;
  for (int i = 0; i < 2; ++i) {
    const std::string& cmd = pc.runs[i].args[0];
    if (cmd == "a") {
      auto added = reported(r[i].out, {"added"});
      if (added.size() != new_count) return "run " + std::to_string(i + 1) + " added " +
                                            std::to_string(added.size()) + " files";
      for (const auto& path : added) {
        if (!live.count(path)) return path + " was reported added and is not there";
      }
    }
    for (const auto& path : reported(r[i].out, {"deleted"})) deleted.insert(path);
    if (cmd == "c") {
      auto names = commented(r[i].err);
      for (size_t k = 0; k < names.size(); ++k) {
        const std::string given = "note " + std::to_string(k) + "\n";
        if (comments[names[k]] != given) {
          return names[k] + " holds the comment \"" + comments[names[k]] + "\" where \"" + given + "\" was given";
        }
      }
      if (names.size() != old_count - deleted_before.size()) return "c asked for " + std::to_string(names.size()) + " comments";
    }
  }
  for (const auto& path : deleted) {
    if (live.count(path)) return path + " was deleted and is there again";
  }
  for (int i = 0; i < old_count && !fresh; ++i) {
    const std::string path = numbered("old/f", i);
    if (!deleted.count(path) && !live.count(path)) return path + " is lost";
  }
  // Nothing beside the archive, its backup and the files of the fixture.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "arch.qob" && name != "arch.bak" && name != "old" && name != "na" && name != "nb") {
      return "left behind: " + name;
    }
  }
  return "";
}

class ConcurrentRuns : public testing::TestWithParam<pair_case> {};

TEST_P(ConcurrentRuns, LeaveAWholeArchiveWithEverythingEitherRunDid) {
  const pair_case& pc = GetParam();
  const prepared& p = fixture();
  std::mt19937 rng(std::hash<std::string>{}(pc.name) & 0xFFFF);
  // The second run starts at a random moment of the first one's run time
  // here, measured alone (the shorter of two runs).
  double alone[2];
  for (int i = 0; i < 2; ++i) {
    alone[i] = 1e9;
    for (int k = 0; k < 2; ++k) {
      qobtest::scratch_dir d;
      copy_tree(p.dir.path(), d.path());
      child_result r = run_child(pc.runs[i].args, {.cwd = d.path(), .input = pc.runs[i].input, .timeout_seconds = 120});
      ASSERT_EQ(r.status, 0) << pc.name << " run " << i + 1 << " alone\n" << r.out << r.err;
      alone[i] = std::min(alone[i], r.seconds);
    }
  }
  int waited = 0, created = 0;
  for (int t = 0; t < trials; ++t) {
    qobtest::scratch_dir d;
    copy_tree(p.dir.path(), d.path());
    const bool fresh = pc.sometimes_new && t % 2 == 1;
    if (fresh) {
      fs::remove(d / "arch.qob");
      ++created;
    }
    const int first = static_cast<int>(rng() % 2);
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, static_cast<long>(alone[first] * 1e6))(rng));
    std::string trial = std::string(pc.name) + " trial " + std::to_string(t) + " (run " +
                        std::to_string(first + 1) + " first, the other " +
                        std::to_string(delay.count()) + " us later" + (fresh ? ", new archive)" : ")");

    child_result r[2];
    {
      auto start = [&](int i) {
        return std::make_unique<background_child>(
            pc.runs[i].args, child_options{.cwd = d.path(), .input = pc.runs[i].input, .timeout_seconds = 120});
      };
      auto a = start(first);
      std::this_thread::sleep_for(delay);
      auto b = start(1 - first);
      r[first] = a->wait();
      r[1 - first] = b->wait();
    }

    bool any_wait = false;
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(r[i].timed_out) << trial << ": run " << i + 1 << " did not end";
      EXPECT_EQ(r[i].status, 0) << trial << ", run " << i + 1 << "\n" << r[i].out << r[i].err;
      EXPECT_FALSE(sanitizer_report(r[i].err)) << trial << "\n" << r[i].err;
      std::string err = r[i].err;
      if (err.starts_with(waiting_line)) {
        any_wait = true;
        err.erase(0, waiting_line.size());
      }
      if (pc.runs[i].args[0] != "c") {
        EXPECT_EQ(err, "") << trial << ", run " << i + 1;
      }
    }
    waited += any_wait;
    EXPECT_EQ(check_trial(d.path(), pc, fresh, r), "") << trial << "\nrun 1:\n"
                                                 << r[0].out << r[0].err << "run 2:\n" << r[1].out << r[1].err;
    if (HasFailure()) break;
  }
  std::printf("%s: %d trials (runs alone %.1f and %.1f ms), one run waited for the other in %d, %d began "
              "without the archive\n",
              pc.name, trials, alone[0] * 1e3, alone[1] * 1e3, waited, created);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConcurrentRuns, testing::ValuesIn(pairs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
