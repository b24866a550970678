// The user guide runs as it stands.  Every fenced block of docs/guide.md
// whose first line starts with "$ " is part of one shell session: its "$ "
// lines are commands, and the lines after each, up to the next "$ " line or
// the end of the block, are what it prints (standard output and error
// together).  An empty line right before the next "$ " line only separates
// the two.  The blocks run in order, in one bash in a scratch directory, with
// the built qob first on the PATH, TZ=UTC, the C locale and nothing on
// standard input; the guide itself makes every file its examples need, with
// fixed dates, so each listing comes out the same on every run.
//
// With QOB_GUIDE_ACTUAL set to a path, the guide is also written there with
// every block as the program printed it: after a change of output, compare
// it with the guide, or take it over.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_qob.h"

using namespace qobtest;
namespace fs = std::filesystem;

namespace {

const std::string prompt = "$ ";
const std::string fence = "```";
const std::string step_end = "::qob-guide-step-done::";

struct step {
  size_t line;  // of the command, counted from 1
  std::string command;
  std::string expected;  // whole lines
};

struct block {
  size_t open, close;  // the fence lines, counted from 0
  std::vector<step> steps;
};

struct guide {
  std::vector<std::string> lines;
  std::vector<block> blocks;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, size_t begin, size_t end) {
  std::string text;
  for (size_t i = begin; i < end; ++i) text += lines[i] + "\n";
  return text;
}

bool is_command(const std::string& line) { return line.starts_with(prompt); }

guide read_guide(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  guide g{split_lines(text.str()), {}};
  const auto& lines = g.lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(fence)) continue;
    size_t close = i + 1;
    while (close < lines.size() && !lines[close].starts_with(fence)) ++close;
    if (close < lines.size() && close > i + 1 && is_command(lines[i + 1])) {
      block b{i, close, {}};
      for (size_t at = i + 1; at < close;) {
        size_t end = at + 1;
        while (end < close && !is_command(lines[end])) ++end;
        size_t output_end = end;
        if (end < close && output_end > at + 1 && lines[output_end - 1].empty()) --output_end;
        b.steps.push_back({at + 1, lines[at].substr(prompt.size()), join_lines(lines, at + 1, output_end)});
        at = end;
      }
      g.blocks.push_back(b);
    }
    i = close;
  }
  return g;
}

// Runs every command of the guide in one bash session in work; returns what
// each printed, or fewer outputs when the session ended early.
std::vector<std::string> run_session(const guide& g, const fs::path& work, const fs::path& script_path) {
  std::ofstream script(script_path);
  // The status a command ended with is still $? for the next one.
  script << "exec </dev/null 2>&1\n"
         << "qob_guide_step_done() { local s=$?; printf '\\n%s\\n' '" << step_end
         << "'; return $s; }\n";
  for (const auto& b : g.blocks) {
    for (const auto& s : b.steps) script << s.command << "\nqob_guide_step_done\n";
  }
  script.close();

  const fs::path bin_dir = fs::path(qob_binary()).parent_path();
  std::string ubsan;
  if (const char* u = std::getenv("UBSAN_OPTIONS")) ubsan = std::string(" UBSAN_OPTIONS='") + u + "'";
  const std::string shell = "cd '" + work.string() + "' && exec env -i HOME='" + work.string() +
                            "' PATH='" + bin_dir.string() + ":/usr/bin:/bin' TZ=UTC LC_ALL=C" +
                            " ASAN_OPTIONS=detect_leaks=0" + ubsan +
                            " timeout 300 bash --noprofile --norc '" + script_path.string() + "'";
  std::FILE* pipe = popen(shell.c_str(), "r");
  if (!pipe) return {};
  std::string all;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) all.append(buf, n);
  pclose(pipe);

  std::vector<std::string> outputs;
  const std::string separator = "\n" + step_end + "\n";
  for (size_t at = 0, end; (end = all.find(separator, at)) != std::string::npos;
       at = end + separator.size()) {
    std::string out = all.substr(at, end - at);
    if (!out.empty() && out.back() != '\n') out += '\n';
    outputs.push_back(out);
  }
  return outputs;
}

// The guide with every block's outputs replaced by those printed.
std::string guide_as_printed(const guide& g, const std::vector<std::string>& outputs) {
  std::string text;
  size_t line = 0, next = 0;
  for (const auto& b : g.blocks) {
    text += join_lines(g.lines, line, b.open + 1);
    for (size_t i = 0; i < b.steps.size(); ++i) {
      const std::string& out = next < outputs.size() ? outputs[next] : "";
      ++next;
      text += prompt + b.steps[i].command + "\n" + out;
      if (!out.empty() && i + 1 < b.steps.size()) text += "\n";
    }
    line = b.close;
  }
  return text + join_lines(g.lines, line, g.lines.size());
}

TEST(Guide, EveryExampleRunsAsShown) {
  const guide g = read_guide(fs::path(QOB_SOURCE_DIR) / "docs" / "guide.md");
  std::vector<const step*> steps;
  for (const auto& b : g.blocks) {
    for (const auto& s : b.steps) steps.push_back(&s);
  }
  ASSERT_FALSE(steps.empty()) << "docs/guide.md holds no example blocks";

  scratch_dir dir;
  fs::create_directory(dir / "work");
  const std::vector<std::string> outputs = run_session(g, dir / "work", dir / "session.sh");
  if (const char* actual = std::getenv("QOB_GUIDE_ACTUAL")) {
    std::ofstream(actual) << guide_as_printed(g, outputs);
  }

  ASSERT_EQ(outputs.size(), steps.size()) << "the session ended before the guide's last command";
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("docs/guide.md:" + std::to_string(steps[i]->line) + ": $ " + steps[i]->command);
    EXPECT_EQ(outputs[i], steps[i]->expected);
  }
}

}  // namespace
