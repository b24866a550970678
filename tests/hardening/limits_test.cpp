// Names at the limits of the format: a long_name and a dir_name of 254
// characters (255 bytes with the NUL, the most a length byte can say) go in,
// are listed, tested, packed and come out again.

#include <gtest/gtest.h>

#include <cstdio>

#include "hardening/trials.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

using namespace hardening;
namespace fs = std::filesystem;

namespace {

const std::string name_254 = std::string(250, 'n') + ".txt";
const std::string dir_254 = std::string(126, 'd') + "/" + std::string(127, 'e');

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Runs and checks status 0.
child_result run_ok(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input = {}) {
  child_result r = run_child(args, {.cwd = cwd, .input = input});
  EXPECT_EQ(r.status, 0) << "qob " << args[0] << ":\n" << r.out << r.err;
  EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
  return r;
}

// Both names through the add command (paths from standard input, as a path
// of more than 255 characters cannot come from a pattern), then the listing,
// test, pack and extract commands.
TEST(Limits, NamesOf254CharactersRoundTrip) {
  struct case_ {
    const char* what;
    std::string path;      // of the disk file, as given to qob aI
    std::string long_name; // expected in the entry
    std::string dir_name;
  };
  const case_ cases[] = {{"long_name", "ln/" + name_254, name_254, "ln"},
                         {"dir_name", dir_254 + "/a.c", "", dir_254}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.long_name.empty() ? c.dir_name.size() : c.long_name.size(), 254u);
    qobtest::scratch_dir d;
    const std::string content = file_content(5000, 3);
    fs::create_directories((d / c.path).parent_path());
    qobtest::write_file(d / c.path, content);
    run_ok(d.path(), {"aI", "arch"}, c.path + "\n");

    survey s = survey_archive(d / "arch.qob", {{c.path, {content}}});
    ASSERT_EQ(s.problem, "");
    ASSERT_EQ(s.entries.size(), 1u);
    const dir_entry& e = s.entries[0].e;
    EXPECT_EQ(std::string(e.long_name_len ? e.long_name : ""), c.long_name);
    EXPECT_EQ(std::string(e.dir_name_len ? e.dir_name : ""), c.dir_name);
    EXPECT_EQ(e.long_name_len, c.long_name.empty() ? 0 : 255);
    EXPECT_EQ(e.dir_name_len, c.dir_name.size() + 1);

    std::string name = c.long_name.empty() ? "a.c" : c.long_name;
    EXPECT_TRUE(has(run_ok(d.path(), {"v", "arch"}).out, name));
    EXPECT_TRUE(has(run_ok(d.path(), {"xN", "arch"}).out, "Archive seems OK.\n"));
    run_ok(d.path(), {"P", "arch"});
    survey packed = survey_archive(d / "arch.qob", {{c.path, {content}}});
    EXPECT_EQ(packed.problem, "");
    ASSERT_EQ(packed.entries.size(), 1u);
    EXPECT_EQ(packed.entries[0].path, c.path);

    // Out again, below the stored directory, under the host's form of the
    // name.
    fs::create_directories(d / "out");
    run_ok(d / "out", {"x", "../arch"});
    auto out = files_below(d / "out");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(fs::path(out.begin()->first).parent_path().string(), c.dir_name);
    EXPECT_EQ(out.begin()->second, content);
  }
}

// Both at once, which no disk path can give the add command (paths are
// parsed up to 263 characters): an archive made so, through every reader
// and the pack command.
TEST(Limits, EntryWithBothNamesAt254) {
  qobtest::scratch_dir d;
  const std::string content = file_content(3000, 4);
  qobtest::write_file(d / "arch.qob",
                      qobtest::build_archive({.entries = {{.name = "nnnnnnnn.txt", .long_name = name_254,
                                                  .dir_name = dir_254, .data = content}}})
                          .bytes);
  const std::string path = dir_254 + "/" + name_254;
  EXPECT_EQ(survey_archive(d / "arch.qob", {{path, {content}}}).problem, "");
  EXPECT_TRUE(has(run_ok(d.path(), {"v", "arch"}).out, name_254));
  EXPECT_TRUE(has(run_ok(d.path(), {"xN", "arch"}).out, "Archive seems OK.\n"));
  fs::create_directories(d / "out");
  run_ok(d / "out", {"x", "../arch"});
  auto out = files_below(d / "out");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(fs::path(out.begin()->first).parent_path().string(), dir_254);
  EXPECT_EQ(out.begin()->second, content);
  run_ok(d.path(), {"P", "arch"});
  survey packed = survey_archive(d / "arch.qob", {{path, {content}}});
  EXPECT_EQ(packed.problem, "");
  EXPECT_EQ(packed.entries.size(), 1u);
}

}  // namespace
