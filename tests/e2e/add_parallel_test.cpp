// qob a on worker threads writes what it writes on one: for every add form
// and every kind of file, the archive made with threads is byte for byte the
// archive made with QOB_THREADS=1, with the same output and status.  Each
// case runs the same steps in two fresh directories, once per thread
// setting, and compares after every step.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/add_support.h"
#include "support/datagen.h"
#include "support/run_qob.h"

namespace {

namespace fs = std::filesystem;
using qobtest::run_qob;
using qobtest::run_result;
using qobtest::scratch_dir;

constexpr time_t day = 86400;
constexpr time_t base_time = 1700000000;

// Files of every kind the coders meet, with fixed times.
void write_corpus(const scratch_dir& d) {
  struct made {
    const char* name;
    std::string bytes;
  };
  const std::vector<made> files = {
      {"text/words.txt", qobtest::word_text(300000, 1)},
      {"text/small.txt", addtest::compressible(700)},
      {"text/tiny.txt", "x"},
      {"bin/noise.bin", addtest::incompressible(200000)},
      {"bin/letters.bin", qobtest::letters(90000, 7, 3)},
      {"bin/zeros.bin", std::string(150000, '\0')},
      {"empty/none.txt", ""},
      {"empty/also.txt", ""},
      {"big/large.txt", qobtest::word_text(3u << 20, 3)},
  };
  time_t when = base_time;
  for (const made& f : files) {
    d.write(f.name, f.bytes);
    addtest::set_mtime(d / f.name, when += day);
  }
  fs::create_directories(d / "odd");
  // Files whose length is not what is read: one says 0 and gives more, one
  // says 4096 and gives less.  Both are ordinary files to stat.
  fs::create_symlink("/proc/version", d / "odd/grows.txt");
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", R_OK) == 0) {
    fs::create_symlink("/sys/kernel/mm/transparent_hugepage/enabled", d / "odd/shrinks.txt");
  }
}

// Every file of the corpus, in the order the shell would give them.
const std::vector<std::string> corpus_args = {"big/*", "bin/*", "empty/*", "odd/*", "text/*"};

struct step {
  std::vector<std::string> args;
  std::string input;
  std::function<void(const scratch_dir&)> before;  // changes to the files first
};

struct add_case {
  const char* name;
  std::vector<step> steps;
};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Newer copies of some files, and a new one.
void touch_some(const scratch_dir& d) {
  d.write("text/small.txt", addtest::compressible(900));
  addtest::set_mtime(d / "text/small.txt", base_time + 100 * day);
  d.write("bin/zeros.bin", std::string(1000, '\0'));
  addtest::set_mtime(d / "bin/zeros.bin", base_time + 101 * day);
  d.write("text/new.txt", qobtest::word_text(5000, 9));
  addtest::set_mtime(d / "text/new.txt", base_time + 102 * day);
}

// A file larger than a worker holds in memory: the writer codes it itself.
void write_huge(const scratch_dir& d) {
  d.write("big/huge.bin", std::string(17u << 20, 'z') + addtest::compressible(5000));
  addtest::set_mtime(d / "big/huge.bin", base_time);
}

// Many small files, which the writer takes up several at a time: among
// them files stored instead of compressed, empty ones, and names that come
// back in other directories (twins once directories are left out).
constexpr int many_count = 300;

std::string many_name(int i) {
  const std::string base = i % 37 == 5 ? "twin" : "f" + std::to_string(i);
  return "many/d" + std::to_string(i / 100) + "/" + base + ".txt";
}

void write_many(const scratch_dir& d) {
  for (int i = 0; i < many_count; ++i) {
    const size_t size = 100 + static_cast<size_t>(i * 977 % 5000);
    std::string bytes = i % 23 == 0   ? ""
                        : i % 17 == 0 ? addtest::incompressible(size, static_cast<uint32_t>(i))
                                      : qobtest::word_text(size, static_cast<uint64_t>(i));
    d.write(many_name(i), bytes);
    addtest::set_mtime(d / many_name(i), base_time + i * 60);
  }
}

// Some files newer than their stored copies, some older, and new ones.
void touch_many(const scratch_dir& d) {
  for (int i = 0; i < many_count; i += 7) {
    d.write(many_name(i), qobtest::word_text(900, static_cast<uint64_t>(i) + 1000));
    addtest::set_mtime(d / many_name(i), base_time + (i % 2 ? 1000 : -1000) * day);
  }
  for (int i = 0; i < 40; ++i) {
    const std::string name = "many/new/n" + std::to_string(i) + ".txt";
    d.write(name, qobtest::word_text(2000, static_cast<uint64_t>(i) + 2000));
    addtest::set_mtime(d / name, base_time + i * 60);
  }
}

// The names of the many files typed, with names of no file and a name
// typed twice among them.
std::string many_typed() {
  std::string names;
  for (int i = 0; i < many_count; ++i) {
    names += many_name(i) + "\n";
    if (i % 41 == 40) names += "many/gone" + std::to_string(i) + ".txt\n";
    if (i % 53 == 52) names += many_name(i - 3) + "\n";
  }
  return names;
}

const std::string names_typed =
    "text/words.txt\nbin/noise.bin\nmissing.txt\nempty/none.txt\nbig/large.txt\n";

std::vector<add_case> cases() {
  return {
      {"a", {{with({"a", "arch"}, corpus_args)}}},
      {"af", {{with({"af", "arch"}, corpus_args)}}},
      {"ah", {{with({"ah", "arch"}, corpus_args)}}},
      {"a_no_dirs", {{with({"a:", "arch"}, corpus_args)}}},
      {"tree_walked", {{{"ar", "arch", "text", "bin", "odd", "empty"}}}},
      {"a_names_in_other_case", {{{"a", "arch", "TEXT/SMALL.TXT", "Text/Tiny.txt", "bin/*"}}}},
      {"a_beyond_memory", {{{"a", "arch", "big/*", "text/*"}, "", write_huge}}},
      {"a_twins_and_missing",
       {{{"a", "arch", "text/words.txt", "missing.txt", "text/words.txt", "bin/*"}}}},
      {"a_again_replaces",
       {{with({"a", "arch"}, corpus_args)}, {with({"ah", "arch"}, corpus_args), "", touch_some}}},
      {"u",
       {{with({"a", "arch"}, corpus_args)}, {with({"u", "arch"}, corpus_args), "", touch_some}}},
      {"un", {{{"a", "arch", "text/*"}}, {with({"un", "arch"}, corpus_args), "", touch_some}}},
      {"an", {{{"a", "arch", "bin/*"}}, {with({"an", "arch"}, corpus_args), "", touch_some}}},
      {"generations",
       {{with({"a+", "arch"}, corpus_args)},
        {with({"a", "arch"}, corpus_args), "", touch_some},
        {with({"a", "arch"}, corpus_args)},
        {with({"aP", "arch"}, corpus_args)}}},
      {"move", {{with({"aM", "arch"}, corpus_args)}}},
      {"names_typed", {{{"aI", "arch"}, names_typed}}},
      {"names_typed_move", {{{"aMI", "arch"}, names_typed}}},
      {"comments_answered",
       {{{"ac", "arch", "text/*", "bin/*"}, "first\n\nsecond\nthird\nfourth\n"}}},
      {"archive_comment", {{{"aC", "arch", "text/*"}, "the archive\n"}}},
      {"quiet", {{with({"aqq", "arch"}, corpus_args)}}},
      {"time_only", {{{"a", "arch", "text/*"}}, {{"T", "arch"}}}},
      {"many", {{{"ar", "arch", "many"}, "", write_many}}},
      {"many_ah_no_dirs", {{{"ahr:", "arch", "many"}, "", write_many}}},
      {"many_typed", {{{"aI", "arch"}, many_typed(), write_many}}},
      {"many_updated",
       {{{"ar", "arch", "many"}, "", write_many},
        {{"ur", "arch", "many"}, "", touch_many},
        {{"ar", "arch", "many"}}}},
  };
}

struct outcome {
  std::vector<run_result> runs;
  std::vector<std::string> archives;  // after each step
};

outcome run_steps(const add_case& c, const std::string& threads) {
  scratch_dir d;
  write_corpus(d);
  outcome o;
  for (const step& s : c.steps) {
    if (s.before) s.before(d);
    qobtest::run_options options{.input = s.input};
    if (!threads.empty()) options.env["QOB_THREADS"] = threads;
    o.runs.push_back(run_qob(d, s.args, options));
    o.archives.push_back(d.exists("arch.qob") ? d.read("arch.qob") : "(no archive)");
  }
  return o;
}

class AddInParallel : public ::testing::TestWithParam<add_case> {};

// "" leaves QOB_THREADS unset: the processors the test runs on.
TEST_P(AddInParallel, WritesTheArchiveOfOneThread) {
  const add_case& c = GetParam();
  const outcome one = run_steps(c, "1");
  for (const std::string threads : {"", "3", "16"}) {
    SCOPED_TRACE("QOB_THREADS=" + threads);
    const outcome many = run_steps(c, threads);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      EXPECT_EQ(many.runs[i].out, one.runs[i].out);
      EXPECT_EQ(many.runs[i].err, one.runs[i].err);
      EXPECT_EQ(many.runs[i].status, one.runs[i].status);
      EXPECT_TRUE(many.archives[i] == one.archives[i])
          << "the archives differ (sizes " << many.archives[i].size() << " and "
          << one.archives[i].size() << ")";
    }
  }
  // Something was stored: the comparison is of archives with files in them.
  EXPECT_GT(one.archives.back().size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Forms, AddInParallel, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that cannot be added are reported in their place among the others,
// and fail the run as on one thread: a pipe, a dangling link, a directory
// named as a file.
TEST(AddInParallelFailures, FilesThatCannotBeAddedAreReportedInOrder) {
  auto run = [](const std::string& threads) {
    scratch_dir d;
    write_corpus(d);
    mkfifo((d / "text/pipe.txt").c_str(), 0644);
    fs::create_symlink("nowhere", d / "text/dangling.txt");
    qobtest::run_options options{.timeout_seconds = 20};
    options.env["QOB_THREADS"] = threads;
    run_result r = run_qob(
        d, with({"a", "arch", "bin", "text/pipe.txt", "text/dangling.txt"}, corpus_args), options);
    return std::make_pair(r, d.read("arch.qob"));
  };
  const auto one = run("1");
  const auto many = run("8");
  EXPECT_EQ(one.first.status, 1);
  EXPECT_NE(one.first.out.find("pipe.txt"), std::string::npos) << one.first.out;
  EXPECT_EQ(many.first.out, one.first.out);
  EXPECT_EQ(many.first.status, one.first.status);
  EXPECT_TRUE(many.second == one.second);
}

using file_writer = void (*)(const scratch_dir&);

// Runs args on threads and on one in fresh directories that make fills,
// the archive held to limit bytes as on a full disk: both give the same
// output, status and archive.  Whether the run failed.
bool fails_alike(file_writer make, const std::vector<std::string>& args, const std::string& threads,
                 off_t limit) {
  SCOPED_TRACE("limit " + std::to_string(limit));
  auto run = [&](const std::string& t) {
    scratch_dir d;
    make(d);
    qobtest::run_options options{.file_size_limit = limit};
    options.env["QOB_THREADS"] = t;
    run_result r = run_qob(d, args, options);
    return std::make_pair(r, d.exists("arch.qob") ? d.read("arch.qob") : "");
  };
  const auto one = run("1");
  const auto many = run(threads);
  EXPECT_EQ(many.first.out, one.first.out);
  EXPECT_EQ(many.first.status, one.first.status);
  EXPECT_TRUE(many.second == one.second);
  return one.first.status != 0;
}

// The entries of the archive that args write on one thread, with no limit.
addtest::archive_view one_thread_archive(file_writer make, const std::vector<std::string>& args) {
  scratch_dir d;
  make(d);
  EXPECT_EQ(run_qob(d, args, {.env = {{"QOB_THREADS", "1"}}}).status, 0);
  return addtest::view_archive(d / "arch.qob");
}

// A disk that fills up fails the same file at the same byte: within an
// entry, its marker, its data, the end of the chain behind it, and within
// the room the compressed data of a file stored instead took first.
class AddInParallelFullDisk : public ::testing::TestWithParam<const char*> {};

TEST_P(AddInParallelFullDisk, FailsTheSameFileAtTheSameByte) {
  const std::vector<std::string> args = {GetParam(),      "arch",           "text/small.txt",
                                         "bin/noise.bin", "empty/none.txt", "text/words.txt",
                                         "text/tiny.txt"};
  // The limits: around every boundary of the archive one thread writes (an
  // entry of 75 bytes or more follows the end-of-chain entry of 56 it
  // replaces).
  std::vector<off_t> limits;
  const addtest::archive_view v = one_thread_archive(write_corpus, args);
  ASSERT_EQ(v.entries.size(), 5u);
  for (const auto& [pos, e] : v.entries) {
    for (off_t at : {off_t{pos}, off_t{e.data_pos} - 4, off_t{e.data_pos},
                     off_t{e.data_pos} + 100, off_t{e.next_entry_pos}}) {
      for (off_t delta : {off_t{1}, off_t{60}}) limits.push_back(at + delta);
    }
  }
  for (off_t at = 20000; at <= 400000; at += 23000) limits.push_back(at);
  int failed = 0;
  for (off_t limit : limits) failed += fails_alike(write_corpus, args, "4", limit);
  EXPECT_GT(failed, 30);
}

INSTANTIATE_TEST_SUITE_P(Methods, AddInParallelFullDisk, ::testing::Values("a", "af", "ah"));

// Many small files go out several in one write: a disk that fills up within
// such a write still fails the file one thread fails, at the same byte, and
// the files before it are added and reported.
TEST(AddInParallelFullDisk, FailsWithinManySmallFilesAsOneThreadDoes) {
  const std::vector<std::string> args = {"ar", "arch", "many"};
  const addtest::archive_view v = one_thread_archive(write_many, args);
  ASSERT_GT(v.entries.size(), 250u);  // twins of one directory are one file
  // Within an entry, its marker and its data, every few files.
  for (size_t i = 3; i < v.entries.size(); i += 13) {
    const auto& [pos, e] = v.entries[i];
    for (off_t at : {off_t{pos} + 20, off_t{e.data_pos} - 2, off_t{e.data_pos} + 50}) {
      EXPECT_TRUE(fails_alike(write_many, args, "8", at));
    }
  }
}

}  // namespace
