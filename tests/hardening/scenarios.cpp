// A signal can arrive before qob has installed its break handling; the run
// then ends with the default action (128 + the signal), which is as it must
// be and leaves nothing to check but the archive.

#include "hardening/scenarios.h"

#include <algorithm>
#include <csignal>

#include "hardening/trials.h"
#include "support/archive_writer.h"
#include "support/run_qob.h"

namespace fs = std::filesystem;

namespace hardening {

int pack_kills_before_replacing = 0;

namespace {

std::set<int> statuses_for(int signal_number, bool own_handler) {
  if (signal_number == SIGKILL) return {0, 128 + SIGKILL};
  std::set<int> s = {0, 2, 128 + SIGINT};
  if (own_handler) s.insert(1);
  return s;
}

// A prepared directory owned by the scenario.
std::shared_ptr<qobtest::scratch_dir> prepared_dir(interrupt_scenario& s) {
  auto d = std::make_shared<qobtest::scratch_dir>();
  s.owner = d;
  s.prepared = d->path();
  return d;
}

std::string numbered(const std::string& stem, int i, const std::string& ext) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%04d%s", stem.c_str(), i, ext.c_str());
  return buf;
}

// The archive survived: its chain reads to its end, its entries hold files
// they were made from, and qob tests it OK.
std::string archive_survived(const fs::path& archive, const known_files& known, size_t entries = 0) {
  survey s = survey_archive(archive, known);
  if (!s.problem.empty()) return s.problem;
  if (entries && s.entries.size() != entries) {
    return std::to_string(s.entries.size()) + " entries where " + std::to_string(entries) + " were";
  }
  std::string why;
  if (!tests_ok(archive, why)) return why;
  return "";
}

// The paths of the lines "Qob:  path -- ( n%) added" (or replaced) that the
// output holds whole.
std::vector<std::string> reported_added(const std::string& out) {
  std::vector<std::string> paths;
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    const size_t dashes = line.find(" -- ");
    if (!line.starts_with("Qob:  ") || dashes == std::string::npos) continue;
    if (!line.ends_with("added") && !line.ends_with("replaced")) continue;
    std::string path = line.substr(6, dashes - 6);
    while (!path.empty() && path.back() == ' ') path.pop_back();
    paths.push_back(path);
  }
  return paths;
}

}  // namespace

interrupt_scenario add_scenario(int signal_number) {
  interrupt_scenario s;
  s.name = "add";
  auto d = prepared_dir(s);
  auto known = std::make_shared<known_files>();
  known_files old_files, new_files;
  for (int i = 0; i < 10; ++i) old_files[numbered("old/f", i, ".txt")] = {file_content(20000 + 500 * i, i)};
  for (int i = 0; i < 30; ++i) new_files[numbered("new/g", i, ".txt")] = {file_content(30000 + 300 * i, 100 + i)};
  write_files(d->path(), old_files);
  qob_ok(d->path(), {"a", "arch", "old/"});
  // The run replaces every old file and adds the new ones.
  for (auto& [path, contents] : old_files) {
    contents.push_back(file_content(contents[0].size() + 7, static_cast<uint32_t>(path.size()) * 31));
    qobtest::write_file(d->path() / path, contents[1]);
  }
  write_files(d->path(), new_files);
  *known = old_files;
  known->insert(new_files.begin(), new_files.end());

  for (const char* cmd : {"a", "ah", "af"}) s.commands.push_back({cmd, "@/arch", "old/", "new/"});
  s.statuses = statuses_for(signal_number, false);
  s.check = [known, old_files](const fs::path& dir, const child_result& r) -> std::string {
    fs::path archive = dir / "arch.qob";
    survey sv = survey_archive(archive, *known);
    if (!sv.problem.empty()) return sv.problem;
    // Every file the run reported added or replaced is stored live.
    for (const std::string& path : reported_added(r.out)) {
      bool live = false;
      for (const auto& e : sv.entries) live = live || (e.path == path && !e.e.deleted_flag);
      if (!live) return path + " was reported added but is not stored";
    }
    // Every file stored before is still there, live or (when the run
    // stopped between marking it replaced and linking the new one) deleted.
    for (const auto& [path, contents] : old_files) {
      bool found = false;
      for (const auto& e : sv.entries) found = found || e.path == path;
      if (!found) return path + " is gone";
    }
    std::string why;
    return tests_ok(archive, why) ? "" : why;
  };
  return s;
}

interrupt_scenario extract_scenario(int signal_number) {
  interrupt_scenario s;
  s.name = "extract";
  auto d = prepared_dir(s);
  known_files lzw, lzh;
  for (int i = 0; i < 15; ++i) lzw[numbered("w/a", i, ".txt")] = {file_content(40000 + 100 * i, 200 + i)};
  for (int i = 0; i < 15; ++i) lzh[numbered("h/b", i, ".txt")] = {file_content(40000 + 100 * i, 300 + i)};
  write_files(d->path() / "src", lzw);
  write_files(d->path() / "src", lzh);
  qob_ok(d->path() / "src", {"a", "../arch", "w/"});
  qob_ok(d->path() / "src", {"ah", "../arch", "h/"});
  fs::remove_all(d->path() / "src");
  fs::create_directories(d->path() / "out");
  auto known = std::make_shared<known_files>(lzw);
  known->insert(lzh.begin(), lzh.end());
  std::string archive_bytes = read_bytes(d->path() / "arch.qob");
  // Every third file is there already in another version, which xSO
  // replaces and x leaves alone (a trial's copy of it is newer).
  known_files older;
  int n = 0;
  for (auto& [path, contents] : *known) {
    if (n++ % 3 != 0) continue;
    contents.push_back(file_content(contents[0].size() / 2, static_cast<uint32_t>(n)));
    older[path] = {contents[1]};
  }
  write_files(d->path() / "out", older);

  s.commands = {{"x", "@/arch.qob"}, {"xSO", "@/arch.qob"}};
  // On worker threads whatever the machine: a break must find every
  // entry in flight and leave each whole or gone.
  s.env = {{"QOB_THREADS", "8"}};
  s.run_in = "out";
  s.statuses = statuses_for(signal_number, true);
  s.check = [known, archive_bytes](const fs::path& dir, const child_result&) -> std::string {
    if (read_bytes(dir / "arch.qob") != archive_bytes) return "the archive changed";
    // No half-written file stays behind, nor a temporary one, and a file
    // being replaced is either the old one or the new one, whole.
    for (const auto& [path, data] : files_below(dir / "out")) {
      auto k = known->find(path);
      if (k == known->end()) return "unknown file " + path;
      if (std::find(k->second.begin(), k->second.end(), data) == k->second.end()) {
        return path + " is left with " + std::to_string(data.size()) +
               " bytes, none of its versions";
      }
    }
    return "";
  };
  return s;
}

interrupt_scenario delete_scenario(int signal_number) {
  interrupt_scenario s;
  s.name = "delete";
  auto d = prepared_dir(s);
  auto known = std::make_shared<known_files>();
  for (int i = 0; i < 3000; ++i) (*known)[numbered("d/n", i, ".txt")] = {file_content(60 + i % 50, 400 + i)};
  write_files(d->path(), *known);
  qob_ok(d->path(), {"a", "arch", "d/"});
  fs::remove_all(d->path() / "d");

  s.commands = {{"D", "@/arch.qob", "*"}};
  s.statuses = statuses_for(signal_number, false);
  s.check = [known](const fs::path& dir, const child_result&) {
    return archive_survived(dir / "arch.qob", *known, known->size());
  };
  return s;
}

interrupt_scenario comment_scenario(int signal_number) {
  interrupt_scenario s;
  s.name = "comment";
  auto d = prepared_dir(s);
  auto known = std::make_shared<known_files>();
  constexpr int count = 1500;
  for (int i = 0; i < count; ++i) (*known)[numbered("c/m", i, ".txt")] = {file_content(80, 500 + i)};
  write_files(d->path(), *known);
  qob_ok(d->path(), {"a", "arch", "c/"});
  fs::remove_all(d->path() / "c");
  for (int i = 0; i < count; ++i) s.input += "note " + std::to_string(i) + "\nsecond line\n/end\n";

  s.commands = {{"c", "@/arch.qob"}};
  s.statuses = statuses_for(signal_number, false);
  s.check = [known](const fs::path& dir, const child_result&) -> std::string {
    fs::path archive = dir / "arch.qob";
    std::string problem = archive_survived(archive, *known, known->size());
    if (!problem.empty()) return problem;
    // A comment is either none or a whole one.
    std::string bytes = read_bytes(archive);
    auto whole = [](const std::string& t) {
      const std::string tail = "\nsecond line\n";
      if (!t.starts_with("note ") || !t.ends_with(tail) || t.size() <= 5 + tail.size()) return false;
      std::string number = t.substr(5, t.size() - 5 - tail.size());
      return number.find_first_not_of("0123456789") == std::string::npos;
    };
    for (const auto& e : survey_archive(archive).entries) {
      if (e.e.comment_len == 0) continue;
      if (uint64_t{e.e.comment_pos} + e.e.comment_len > bytes.size()) return e.path + ": comment past the end";
      std::string text = bytes.substr(e.e.comment_pos, e.e.comment_len);
      if (!whole(text)) return e.path + ": comment \"" + text + "\"";
    }
    return "";
  };
  return s;
}

interrupt_scenario pack_scenario(int signal_number) {
  interrupt_scenario s;
  s.name = "pack";
  auto d = prepared_dir(s);
  auto known = std::make_shared<known_files>();
  for (int i = 0; i < 800; ++i) (*known)[numbered("p/p", i, ".txt")] = {file_content(6000, 600 + i)};
  write_files(d->path(), *known);
  qob_ok(d->path(), {"a", "arch", "p/"});
  fs::remove_all(d->path() / "p");
  qob_ok(d->path(), {"D", "arch", "p*1.txt", "p*4.txt", "p*7.txt"});
  std::string old_bytes = read_bytes(d->path() / "arch.qob");
  size_t live = 0;
  for (const auto& e : survey_archive(d->path() / "arch.qob").entries) live += e.e.deleted_flag == 0;

  s.commands = {{"P", "@/arch.qob"}};
  s.statuses = statuses_for(signal_number, true);
  bool killed = signal_number == SIGKILL;
  s.check = [known, old_bytes, live, killed](const fs::path& dir, const child_result&) -> std::string {
    auto files = files_below(dir);
    auto archive = files.find("arch.qob");
    auto backup = files.find("arch.bak");
    if (archive != files.end() && archive->second == old_bytes) {
      // Not packed: the old archive is untouched, and at most the temporary
      // file stays behind.  A kill can also fall after the old archive got
      // its backup name as a second link, before the packed one replaced it.
      if (backup == files.end()) {
        return files.size() <= 2 ? "" : std::to_string(files.size()) + " files beside the archive";
      }
      if (!killed || backup->second != old_bytes) return "a backup beside the unpacked archive";
      ++pack_kills_before_replacing;
      return files.size() <= 3 ? "" : std::to_string(files.size()) + " files beside the archive";
    }
    if (backup == files.end() || backup->second != old_bytes) return "neither the old archive nor its backup";
    if (archive == files.end()) return "the archive is only under its backup name";
    if (files.size() != 2) return "files left beside the packed archive";
    survey sv = survey_archive(dir / "arch.qob", *known);
    if (!sv.problem.empty()) return "packed archive: " + sv.problem;
    if (sv.entries.size() != live) return "the packed archive lacks entries";
    for (const auto& e : sv.entries) {
      if (e.e.deleted_flag) return "a deleted entry was packed";
    }
    std::string why;
    return tests_ok(dir / "arch.qob", why) ? "" : why;
  };
  return s;
}

}  // namespace hardening
