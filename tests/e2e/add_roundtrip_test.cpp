// Files through qob a and back out through qob x: a tree of real files with
// each method, and single-file exports imported again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/add_support.h"
#include "names/short_name.h"

using namespace qobtest;
using namespace addtest;
namespace fs = std::filesystem;

namespace {

// Packs files with qob a, brings them back and compares bytes, times and entry fields with the
// originals. One test gathers a tree with build_tree, feeds the listing from find_files to the add
// command, extracts the archive in a separate directory and looks each file up under
// extracted_path. The other exports entries to single files, imports those into a second archive
// and compares both archives through view_archive. The turns of a test share one scratch
// directory, so archives and output directories are removed before each turn.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where qob x puts a file stored from path: the directory and the name as
// stored, a name the host cannot hold in its short form.
std::string extracted_path(const std::string& path) {
  // Without a slash the whole path is the name. Otherwise only the part after the last slash goes
  // through fix_host_name, which changes the buffer in place, and the directory is put back in
  // front as it was.
  size_t slash = path.rfind('/');
  char name[256];
  std::snprintf(name, sizeof name, "%s", path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  fix_host_name(name);
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// Bytes from 128 up are refused whether char is signed (they are negative, so below the space) or
// unsigned (they are above 126). Line ends are refused too, which matters because find_files
// passes names one to a line. A slash passes, so whole relative paths can be tested.
bool plain_name(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127 && c != '\\' && c != ':' && c != ';'; });
}

// A tree of real files from the machine below dir/tree: binaries, headers,
// documentation, of many sizes, in nested directories, and a few of the
// block copy's edge sizes.  Names that qob would store under one name (the
// archive folds case) or extract under the same name are left out, so that
// every file comes back.
std::vector<std::string> build_tree(const scratch_dir& dir, size_t max_files, uintmax_t max_bytes) {
  const char* roots[] = {"/usr/include/linux", "/usr/bin", "/usr/share/doc", "/usr/lib/x86_64-linux-gnu",
                         "/etc"};
  std::vector<std::string> made;
  std::set<std::string> taken;   // extracted paths
  std::set<std::string> folded;  // stored paths, case folded
  uintmax_t total = 0;
  time_t when = 1500000001;  // odd seconds too: DOS times keep only even ones
  auto add = [&](const std::string& rel, const std::string& bytes) {
    // The insert comes last because it changes taken: a name refused by an earlier test leaves no
    // mark there.
    if (!plain_name(rel) || rel.size() > 200 || folded.count(lower(rel)) != 0 ||
        !taken.insert(extracted_path(rel)).second) {
      return;
    }
    folded.insert(lower(rel));
    auto p = dir.write(rel, bytes);
    set_mtime(p, when);
    // The step is odd, so odd and even seconds alternate: 1500000001, then 1500012346.
    when += 12345;
    made.push_back(rel);
    total += bytes.size();
  };
  add("tree/edge/empty", "");
  add("tree/edge/one", "1");
  add("tree/edge/block.bin", incompressible(16648));
  add("tree/edge/block1.bin", compressible(16649));
  for (const char* root : roots) {
    size_t from_root = 0;
    std::error_code ec;
    // Each root gives at most a fifth of max_files, 100 of 500, so one large directory cannot
    // crowd out the others. A root that does not exist yields the end iterator at once and is
    // passed over.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end && from_root < max_files / 5; it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      // is_regular_file follows links, so a link to a file has to be ruled out separately.
      if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
      uintmax_t size = it->file_size(e2);
      if (e2 || size > 1u << 20 || total + size > max_bytes) continue;
      std::string rel = "tree" + it->path().string();
      std::string bytes = read_file(it->path());
      // A file that cannot be opened reads as empty, and one that changes meanwhile may differ in
      // length; neither has known contents to compare later.
      if (bytes.size() != size) continue;
      // add does not say whether it took the file, so the growth of made tells.
      size_t before = made.size();
      add(rel, bytes);
      from_root += made.size() - before;
    }
  }
  return made;
}

// Paths come out relative to dir, such as tree/edge/one, the form in which build_tree returns
// them, so the output can serve directly as the name list on standard input.
std::string find_files(const scratch_dir& dir) {
  std::string command = "cd '" + dir.path().string() + "' && find tree -type f";
  std::FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

TEST(AddRoundTrip, RealTreeWithEachMethod) {
  scratch_dir dir;
  std::vector<std::string> files = build_tree(dir, 500, 16u << 20);
  // A machine with few suitable files fails here instead of passing on a tree too small to show
  // much.
  ASSERT_GE(files.size(), 200u);
  uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(dir / f);
  std::printf("%zu files, %ju bytes\n", files.size(), bytes);
  const std::string list = find_files(dir);

  for (const char* command : {"aIf", "aI", "aIh"}) {
    SCOPED_TRACE(command);
    fs::remove(dir / "arch.qob");
    run_result r = run_qob(dir, {command, "arch"}, {.input = list});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    archive_view v = view_archive(dir / "arch.qob");
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.entries.size(), files.size());

    fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    r = run_qob(dir, {"x", "../arch.qob"}, {.cwd = out});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    size_t extracted = 0;
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->is_regular_file()) ++extracted;
    }
    // The count catches surplus files, which the loop below would not notice since it looks only
    // for expected ones.
    EXPECT_EQ(extracted, files.size());
    for (const auto& rel : files) {
      fs::path back = out / extracted_path(rel);
      ASSERT_TRUE(fs::exists(back)) << rel;
      // Comparing inside EXPECT_TRUE keeps whole binaries out of the failure message.
      EXPECT_TRUE(read_file(back) == read_file(dir / rel)) << rel;
      time_t a = mtime_of(back), b = mtime_of(dir / rel);
      // A file stamped 1500000001 may come back one second off because of the two-second steps, so
      // a difference of 1 passes and 2 fails.
      EXPECT_LT(std::max(a, b) - std::min(a, b), 2) << rel;
    }

    r = run_qob(dir, {"xN", "arch"});
    EXPECT_EQ(r.status, 0);
    const std::string ok = "Qob:  Archive seems OK.\n" + closing_line;
    // Without this, a shorter output would make the start position below wrap around and substr
    // throw.
    ASSERT_GE(r.out.size(), ok.size());
    EXPECT_EQ(r.out.substr(r.out.size() - ok.size()), ok);
  }
}

TEST(AddRoundTrip, ExportsImportedGiveBackTheSameEntries) {
  scratch_dir dir;
  dir.write("readme.txt", compressible(5000));
  dir.write("main.c", "int main() { return 0; }\n");
  dir.write("makefile", incompressible(3000));
  for (const char* command : {"af", "a", "ah"}) {
    SCOPED_TRACE(command);
    fs::remove(dir / "arch.qob");
    fs::remove(dir / "copy.qob");
    ASSERT_EQ(run_qob(dir, {command, "arch", "readme.txt", "main.c", "makefile"}).status, 0);
    // A comment on one entry travels with its export.
    ASSERT_EQ(run_qob(dir, {"c", "arch", "main.c"}, {.input = "the entry point\n/end\n"}).status, 0);

    fs::path exports = dir / "exports";
    fs::remove_all(exports);
    fs::create_directory(exports);
    run_result r = run_qob(dir, {"xz", "../arch.qob"}, {.cwd = exports});
    ASSERT_EQ(r.status, 0) << r.out;
    // In the export names z stands in the middle of the extension and fills missing letters: txt
    // becomes tzt, c becomes czz and no extension becomes zzz.
    r = run_qob(dir, {"az", "copy", "exports/readme.tzt", "exports/main.czz", "exports/makefile.zzz"});
    ASSERT_EQ(r.status, 0) << r.out;

    archive_view a = view_archive(dir / "arch.qob");
    archive_view b = view_archive(dir / "copy.qob");
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(a.entries.size(), 3u);
    ASSERT_EQ(b.entries.size(), 3u);
    for (const auto& x : a.entries) {
      // Entries are paired by name, so their order in the copy does not matter.
      auto match = std::find_if(b.entries.begin(), b.entries.end(), [&](const chained_entry& y) {
        return std::strcmp(x.e.short_name, y.e.short_name) == 0;
      });
      ASSERT_NE(match, b.entries.end()) << x.e.short_name;
      const dir_entry& y = match->e;
      EXPECT_EQ(x.e.method, y.method);
      EXPECT_EQ(x.e.mod_date, y.mod_date);
      EXPECT_EQ(x.e.mod_time, y.mod_time);
      EXPECT_EQ(x.e.data_crc, y.data_crc);
      EXPECT_EQ(x.e.orig_size, y.orig_size);
      EXPECT_EQ(x.e.packed_size, y.packed_size);
      EXPECT_EQ(x.e.need_major, y.need_major);
      EXPECT_EQ(x.e.need_minor, y.need_minor);
      // Each side is read at its own offset, since the same packed bytes may lie elsewhere in the
      // copy.
      EXPECT_EQ(bytes_at(dir / "arch.qob", x.e.data_pos, x.e.packed_size),
                bytes_at(dir / "copy.qob", y.data_pos, y.packed_size));
      EXPECT_EQ(bytes_at(dir / "arch.qob", x.e.comment_pos, x.e.comment_len),
                bytes_at(dir / "copy.qob", y.comment_pos, y.comment_len));
    }
    r = run_qob(dir, {"xN", "copy"});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

}  // namespace
