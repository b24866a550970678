// Extraction into a tree that holds traps: symbolic links on the way and at
// the output path, hard links, FIFOs and directories where a file should go,
// the archive itself under other names, and two entries that meet in one
// output file.  Nothing outside the tree changes, nothing hangs, and an old
// file is replaced only by a whole new one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e/extract_fixture.h"
#include "support/run_qob.h"

using namespace qobtest;
using namespace extract_test;
namespace fs = std::filesystem;

namespace {

// Each test builds an archive in a fresh scratch directory, plants something awkward where an
// entry would be written, runs qob and compares its whole output, its exit status and the files
// left behind. Most tests describe their traps as trap_case rows and hand them to run_trap, which
// records the outside directory and the archive before the run and compares them afterwards. Tests
// about the archive itself, about colliding entries and about permissions need another layout, so
// they run qob directly. The expected text is put together from one-line helpers, and closing_line
// is added at the comparison.
const std::string outside_text = "outside, never to be written\n";

std::string error(const std::string& text) { return "Qob:  ERROR:  " + text + "\n"; }

// Every path below root with its contents ("->target" for a link).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A sorted map makes two snapshots comparable with ==, whatever order the directory is read in.
  // An added, removed or changed file makes them unequal.
  std::map<std::string, std::string> out;
  // The iterator does not descend through directory links by default, so a link to outside counts
  // as one entry and the files behind it are not listed as if they lay below root.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      out[rel] = "->" + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      // Directories, FIFOs and sockets are noted without being opened. Opening a FIFO for reading
      // would block until a writer appeared.
      out[rel] = "(other)";
    }
  }
  return out;
}

// A link's own modification time, which extraction compares.
void set_link_mtime(const fs::path& p, std::time_t t) {
  // The first element is the access time and the second the modification time. AT_SYMLINK_NOFOLLOW
  // dates the link itself; without it the date would go to the file outside and the link would
  // stay as new as its creation.
  struct timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The scratch directory holds outside/ (with f.txt), the archive save.qob
// and work/, where qob runs; set_up places the trap in work/.
struct trap_case {
  std::string label;
  std::vector<stored_file> files;
  // Runs before the outside snapshot is taken, with work/ still empty. A relative link target is
  // resolved from the directory that holds the link, so "../outside" in work/ reaches the sibling
  // directory.
  std::function<void(const fs::path& work)> set_up;
  std::string command;
  std::string input;
  // Expected standard output without the closing line, which run_trap appends.
  std::string out;
  // One refused entry makes this 1, even when later entries are extracted.
  int status;
  // What work/ holds afterwards, the traps left out ("*": any contents).
  std::map<std::string, std::string> written;
};

// Runs one case in a scratch directory of its own, so leftovers of one case cannot reach the next.
// The label is attached to each check because many rows share this code.
void run_trap(const trap_case& c) {
  scratch_dir dir;
  dir.write("outside/f.txt", outside_text);
  dir.write("save.qob", build_archive(c.files));
  fs::create_directory(dir / "work");
  c.set_up(dir / "work");
  // Taken after set_up, so only changes made by qob show. A file created through a dangling link
  // would appear here as an additional path.
  const auto outside_before = snapshot(dir / "outside");
  const std::string archive_before = dir.read("save.qob");

  // Running inside work/ makes relative output names land next to the trap. The time limit bounds
  // a run that blocks, for example on opening a FIFO nobody reads.
  run_result r = run_qob(dir, {c.command, (dir / "save.qob").string()},
                         {.input = c.input, .cwd = dir / "work", .timeout_seconds = 20});
  EXPECT_EQ(r.out, c.out + closing_line) << c.label;
  EXPECT_EQ(r.status, c.status) << c.label;
  EXPECT_EQ(snapshot(dir / "outside"), outside_before) << c.label;
  EXPECT_EQ(dir.read("save.qob"), archive_before) << c.label;
  auto work = snapshot(dir / "work");
  for (const auto& [path, contents] : c.written) {
    // count comes before the index on purpose: work[path] on an absent path would insert an empty
    // entry, which the leftover loop below would then visit.
    std::string found = work.count(path) ? work[path] : "(missing)";
    // "*" accepts any bytes, but a missing path or a link keeps its own text and so fails the
    // comparison.
    if (contents == "*" && found != "(missing)" && !found.starts_with("->")) found = "*";
    EXPECT_EQ(found, contents) << c.label << ": " << path;
  }
  // Nothing half-written or temporary stays behind.
  for (const auto& [path, contents] : work) {
    // An unlisted regular file fails here, which is how a forgotten temporary file would show.
    // Links and "(other)" entries pass because the traps themselves, and directories, look like
    // that.
    EXPECT_TRUE(c.written.count(path) || contents.starts_with("->") || contents == "(other)")
        << c.label << ": left " << path;
  }
}

const stored_file in_sub = {.short_name = "f.txt", .data = "stored\n", .dir = "sub"};
const stored_file plain = {.short_name = "f.txt", .data = "stored\n"};
// Stored after a trapped entry to show that a refusal ends only that entry and not the run.
const stored_file next_file = {.short_name = "next.txt", .data = "next\n"};
// One day (86400 seconds) before the date of the stored files, so that a link dated with it counts
// as older and may be overwritten by date.
const std::time_t long_ago = unix_time(default_date, default_time) - 86400;

void link_sub(const fs::path& work) { fs::create_directory_symlink("../outside", work / "sub"); }

TEST(ExtractSafety, DirectoryLinksOnTheWayAreRefused) {
  // The message carries the path of the entry, not the name of the link that was met.
  const std::string refused = error("Symbolic link in the path of sub/f.txt -- not extracted.");
  std::vector<trap_case> cases;
  // Neither O nor S, alone or together, lifts the refusal. The "y" on standard input would answer
  // an overwrite question, but the expected text has none: the path is refused before anything is
  // asked.
  for (const char* command : {"x", "xO", "xS", "xSO"}) {
    cases.push_back({std::string("link to a directory, ") + command,
                     {in_sub, next_file},
                     link_sub,
                     command,
                     "y\n",
                     refused + line("next.txt", "extracted"),
                     1,
                     {{"next.txt", "next\n"}}});
  }
  // The entry says SUB and the disk has sub. The refusal shows that existing directories are
  // looked up without regard to letter case, while the message keeps the stored spelling.
  cases.push_back({"a link found by its other letter case",
                   {{.short_name = "f.txt", .data = "stored\n", .dir = "SUB"}},
                   link_sub,
                   "x",
                   "",
                   error("Symbolic link in the path of SUB/f.txt -- not extracted."),
                   1,
                   {}});
  // The first directory is real and only the second is a link, so a check of the first path
  // component alone would miss it.
  cases.push_back({"a link deeper down",
                   {{.short_name = "f.txt", .data = "stored\n", .dir = "real/sub"}},
                   [](const fs::path& work) {
                     fs::create_directory(work / "real");
                     fs::create_directory_symlink("../../outside", work / "real/sub");
                   },
                   "x",
                   "",
                   error("Symbolic link in the path of real/sub/f.txt -- not extracted."),
                   1,
                   {{"real", "(other)"}}});
  // The target outside/new does not exist, so a test that follows the link would find nothing
  // there. Had the directory been made through the link, the outside snapshot would have gained an
  // entry.
  cases.push_back(
      {"a dangling link where a directory is to be made",
       {in_sub},
       [](const fs::path& work) { fs::create_directory_symlink("../outside/new", work / "sub"); },
       "x",
       "",
       refused,
       1,
       {}});
  cases.push_back({"an absolute directory made relative",
                   {{.short_name = "f.txt", .data = "stored\n", .dir = "/sub"}},
                   link_sub,
                   "x.",
                   "",
                   error("Symbolic link in the path of ./sub/f.txt -- not extracted."),
                   1,
                   {}});
  for (const auto& c : cases) run_trap(c);
}

TEST(ExtractSafety, ALinkAtTheOutputIsReplacedNeverFollowed) {
  // Dated a day back, the link passes the date rule, so plain x gets as far as its question and xO
  // overwrites without one.
  auto link_to_outside = [](const fs::path& work) {
    fs::create_symlink("../outside/f.txt", work / "f.txt");
    set_link_mtime(work / "f.txt", long_ago);
  };
  // Finding the stored text at f.txt, and outside/f.txt unchanged, means that the link itself gave
  // way to a new file.
  const std::map<std::string, std::string> replaced = {{"f.txt", "stored\n"}};
  // The row that stores F.TXT also expects the result under f.txt: the spelling already on disk is
  // kept, while the output line shows the stored name. The row with the newer link leaves the
  // link's date alone, so the link is as new as the test run.
  std::vector<trap_case> cases = {
      {"xSO over a link",
       {plain},
       link_to_outside,
       "xSO",
       "",
       line("f.txt", "extracted"),
       0,
       replaced},
      {"xO over an older link",
       {plain},
       link_to_outside,
       "xO",
       "",
       line("f.txt", "extracted"),
       0,
       replaced},
      {"x answered y",
       {plain},
       link_to_outside,
       "x",
       "y\n",
       "Overwrite f.txt (Yes/No/All)? " + line("f.txt", "extracted"),
       0,
       replaced},
      // The link's own date counts: a new link is newer than the stored file.
      {"x over a newer link",
       {plain},
       [](const fs::path& work) { fs::create_symlink("../outside/f.txt", work / "f.txt"); },
       "x",
       "",
       "Qob:  f.txt          -- skipped\n",
       0,
       {}},
      {"a dangling link",
       {plain},
       [](const fs::path& work) { fs::create_symlink("../outside/new.txt", work / "f.txt"); },
       "xSO",
       "",
       line("f.txt", "extracted"),
       0,
       replaced},
      {"a link found by its other letter case",
       {{.short_name = "F.TXT", .data = "stored\n"}},
       link_to_outside,
       "xSO",
       "",
       line("F.TXT", "extracted"),
       0,
       replaced},
      {"the export over a link",
       {plain},
       [](const fs::path& work) { fs::create_symlink("../outside/f.txt", work / "f.tzt"); },
       "xzSO",
       "",
       "Qob:  f.txt;1      ==> f.tzt        -- extracted\n",
       0,
       {{"f.tzt", "*"}}},
  };
  for (const auto& c : cases) run_trap(c);
}

// Both names share one file, so writing into f.txt in place would change outside/f.txt as well.
// The outside snapshot stays equal only if a new file takes over the name.
TEST(ExtractSafety, AHardLinkElsewhereKeepsItsData) {
  run_trap({"a hard link",
            {plain},
            [](const fs::path& work) {
              fs::create_hard_link(work / "../outside/f.txt", work / "f.txt");
            },
            "xSO",
            "",
            line("f.txt", "extracted"),
            0,
            {{"f.txt", "stored\n"}}});
}

TEST(ExtractSafety, SpecialFilesAreRefusedAtOnce) {
  // Opening a FIFO for writing blocks while there is no reader, so the type has to be known before
  // the output is opened.
  auto fifo = [](const fs::path& work) { mkfifo((work / "f.txt").c_str(), 0644); };
  auto directory = [](const fs::path& work) { fs::create_directory(work / "f.txt"); };
  // Binding a Unix socket creates its entry in the file system, and the entry stays after the
  // descriptor is closed.
  auto socket_file = [](const fs::path& work) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (work / "f.txt").c_str());
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
  };
  const std::string refused = error("f.txt is not a regular file -- not extracted.");
  std::vector<trap_case> cases;
  // Plain x has a "y" waiting but asks nothing, so the file type is judged before the overwrite
  // rules. The entry after the FIFO is still extracted.
  for (const char* command : {"x", "xO", "xSO"}) {
    cases.push_back({std::string("a FIFO, ") + command,
                     {plain, next_file},
                     fifo,
                     command,
                     "y\n",
                     refused + line("next.txt", "extracted"),
                     1,
                     {{"next.txt", "next\n"}}});
  }
  cases.push_back({"a directory", {plain}, directory, "xSO", "", refused, 1, {}});
  cases.push_back({"a socket", {plain}, socket_file, "xSO", "", refused, 1, {}});
  cases.push_back({"a FIFO found by its other letter case",
                   {{.short_name = "F.txt", .data = "s"}},
                   fifo,
                   "xSO",
                   "",
                   error("F.txt is not a regular file -- not extracted."),
                   1,
                   {}});
  for (const auto& c : cases) run_trap(c);
}

// The archive being read, reached under every name an entry could give it.
TEST(ExtractSafety, TheArchiveIsNeverWritten) {
  // The first five entries meet the archive or its backup, by name, by letter case or through a
  // link. d/s.qob only shares the base name and has to be extracted, and ok.txt shows that the run
  // continues.
  const std::vector<stored_file> files = {
      {.short_name = "s.qob", .data = "same name"},
      {.short_name = "S.QOB", .data = "other case"},
      {.short_name = "t.qob", .data = "hard link"},
      {.short_name = "u.qob", .data = "symbolic link"},
      {.short_name = "s.bak", .data = "the backup"},
      {.short_name = "s.qob", .data = "in a directory", .dir = "d"},
      {.short_name = "ok.txt", .data = "ok"},
  };
  auto refused = [](const std::string& name) {
    return error(name + " would overwrite the archive or its backup -- not extracted.");
  };
  const std::string archive_refusals =
      refused("s.qob") + refused("S.QOB") + refused("t.qob") + refused("u.qob") + refused("s.bak");
  // The five answers given to xS stay unused, since no question is expected. With x: the directory
  // is dropped, d/s.qob turns into s.qob and is refused like the others.
  struct self_case {
    std::string command, input, out;
  } cases[] = {
      {"x", "", archive_refusals + line("d/s.qob", "extracted") + line("ok.txt", "extracted")},
      {"xO", "", archive_refusals + line("d/s.qob", "extracted") + line("ok.txt", "extracted")},
      {"xS", "y\ny\ny\ny\ny\n",
       archive_refusals + line("d/s.qob", "extracted") + line("ok.txt", "extracted")},
      {"xSO", "", archive_refusals + line("d/s.qob", "extracted") + line("ok.txt", "extracted")},
      {"x:", "", archive_refusals + refused("s.qob") + line("ok.txt", "extracted")},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const std::string archive = build_archive(files, {.gen_settings = 0});
    dir.write("s.qob", archive);
    dir.write("s.bak", "backup bytes");
    // A hard link has another name but is the same file, so comparing names would not reveal it.
    // The symbolic link below leads to the archive only when it is followed.
    fs::create_hard_link(dir / "s.qob", dir / "t.qob");
    fs::create_symlink("s.qob", dir / "u.qob");
    run_result r = run_qob(dir, {c.command, "s"}, {.input = c.input});
    EXPECT_EQ(r.out, c.out + closing_line) << c.command;
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(dir.read("s.qob"), archive) << c.command;
    EXPECT_EQ(dir.read("s.bak"), "backup bytes") << c.command;
    // Other links at an output path are replaced by a file; this one has to survive, because its
    // entry is refused.
    EXPECT_TRUE(fs::is_symlink(dir / "u.qob")) << c.command;
    EXPECT_EQ(dir.read("ok.txt"), "ok") << c.command;
  }
}

TEST(ExtractSafety, TwoEntriesNeverShareAnOutputFile) {
  // A clash is reported with the stored path of the earlier entry: under x:O both entries go to
  // f.txt, yet the message names a/f.txt. The last row is no clash, since both entries have the
  // same stored path; the 2019 date makes the first one older, so xO replaces it without asking.
  struct meet_case {
    std::string label, command;
    std::vector<stored_file> files;
    std::string out;
    int status;
    std::map<std::string, std::string> written;
  } cases[] = {
      {"names that differ in letter case",
       "x",
       {{.short_name = "a.txt", .data = "first", .dir = "Sub", .long_name = "A.txt"},
        {.short_name = "a.txt", .data = "second", .dir = "sub"}},
       line("Sub/A.txt", "extracted") +
           error("sub/a.txt would replace Sub/A.txt, extracted in this run -- not extracted."),
       1,
       {{"Sub/A.txt", "first"}}},
      {"the same, overwriting",
       "xSO",
       {{.short_name = "a.txt", .data = "first", .long_name = "A.txt"},
        {.short_name = "a.txt", .data = "second"}},
       line("A.txt", "extracted") +
           error("a.txt would replace A.txt, extracted in this run -- not extracted."),
       1,
       {{"A.txt", "first"}}},
      {"directories left out",
       "x:O",
       {{.short_name = "f.txt", .data = "first", .dir = "a"},
        {.short_name = "f.txt", .data = "second", .dir = "b"}},
       line("f.txt", "extracted") +
           error("f.txt would replace a/f.txt, extracted in this run -- not extracted."),
       1,
       {{"f.txt", "first"}}},
      {"one stored path twice: as before",
       "xO",
       {{.short_name = "f.txt", .data = "first", .date = dos_date(2019, 1, 1)},
        {.short_name = "f.txt", .data = "second"}},
       line("f.txt", "extracted") + line("f.txt", "extracted"),
       0,
       {{"f.txt", "second"}}},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    dir.write("save.qob", build_archive(c.files, {.gen_settings = 0}));
    run_result r = run_qob(dir, {c.command, "save"});
    EXPECT_EQ(r.out, c.out + closing_line) << c.label;
    EXPECT_EQ(r.status, c.status) << c.label;
    auto written = snapshot(dir.path());
    written.erase("save.qob");
    for (const auto& [path, contents] : c.written) {
      // A path that was not written yields an empty string here, which differs from each expected
      // text.
      EXPECT_EQ(written[path], contents) << c.label << ": " << path;
    }
  }
}

TEST(ExtractSafety, AReplacedFileKeepsItsPermissions) {
  // With a common umask of 022 a newly created file would get at most 0755, or 0644 without
  // execute bits. The narrow, the executable and the widely writable mode together show that the
  // old file's mode is carried over.
  for (fs::perms mode : {fs::perms(0600), fs::perms(0755), fs::perms(0666)}) {
    scratch_dir dir;
    dir.write("save.qob", build_archive({plain}));
    dir.write("f.txt", "old");
    fs::permissions(dir / "f.txt", mode);
    run_result r = run_qob(dir, {"xSO", "save"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("f.txt"), "stored\n");
    EXPECT_EQ(fs::status(dir / "f.txt").permissions(), mode) << static_cast<int>(mode);
  }
}

TEST(ExtractSafety, AReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files to others";
  scratch_dir dir;
  dir.write("save.qob", build_archive({plain}));
  dir.write("f.txt", "old");
  // The owner has to differ from the user running the test, or a new file would have the right
  // owner anyway.
  ASSERT_EQ(chown((dir / "f.txt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir / "f.txt").c_str(), 0640), 0);
  run_result r = run_qob(dir, {"xSO", "save"});
  EXPECT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir / "f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // st_mode also holds the file type, and the mask leaves the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.read("f.txt"), "stored\n");
}

TEST(ExtractSafety, AFileThatMayNotBeWrittenIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  scratch_dir dir;
  dir.write("save.qob", build_archive({plain}));
  dir.write("f.txt", "read only");
  // The directory stays writable, so renaming a new file over this one would succeed. The refusal
  // therefore has to come from the file's own mode, and xSO does not override it.
  fs::permissions(dir / "f.txt", fs::perms(0444));
  run_result r = run_qob(dir, {"xSO", "save"});
  EXPECT_EQ(r.out, error("Can't open f.txt for output.") + closing_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("f.txt"), "read only");
}

}  // namespace
