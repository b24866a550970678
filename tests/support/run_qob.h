// Running the built qob from outside: in a fresh scratch directory, with a
// given argument vector, standard input and environment (TZ=UTC always),
// capturing standard output, standard error and the exit status.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qobtest {

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + signal number
};

// A temporary directory removed with everything in it at destruction.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes a file (making its directories); returns its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

struct run_options {
  std::string input;                         // standard input (closed after it)
  std::map<std::string, std::string> env;    // added to TZ=UTC and PATH
  std::filesystem::path cwd;                 // default: the scratch directory
  double timeout_seconds = 60;               // killed with SIGKILL after it
  // RLIMIT_FSIZE for the run, with SIGXFSZ ignored: writes past it fail as
  // on a full disk.  0: no limit.
  off_t file_size_limit = 0;
};

// Runs qob args... in dir.  args excludes the program name.
run_result run_qob(const scratch_dir& dir, const std::vector<std::string>& args,
                   const run_options& options = {});

// Runs qob with standard input, output and error on a pseudo-terminal.
// keystrokes are written to the terminal after start-up; the result's out
// holds everything the terminal showed (err stays empty).  env is added to
// the environment as for run_qob.
run_result run_qob_pty(const scratch_dir& dir, const std::vector<std::string>& args,
                       const std::string& keystrokes, bool close_input_after = true,
                       const std::map<std::string, std::string>& env = {});

// The closing line every run ends with.
inline const std::string closing_line =
    "--------------------------------------\nWinQOB done. Alt-F4 to close window...\n";

// The path of the qob binary under test.
std::string qob_binary();

}  // namespace qobtest
