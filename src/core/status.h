// What an operation below the commands tells its caller: it was done, it
// failed, or a break stopped it.  Only a command decides what a failure
// means for the run; a failure carries the text the command reports when it
// gives up over it.
#pragma once

#include <string>
#include <utility>

class [[nodiscard]] status {
 public:
  // Done.
  status() = default;

  // Failed, with the report's text (printf-style, its line end included).
  static status failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Failed, and the report has been made already (it took more than one
  // line); the command only ends the run.
  static status reported_failure() { return status(state::failed, std::string()); }
  // A break arrived; nothing after it was done.
  static status interruption() { return status(state::interrupted, std::string()); }

  bool ok() const { return state_ == state::ok; }
  bool interrupted() const { return state_ == state::interrupted; }
  // The failure's text; empty when done, interrupted or reported already.
  const std::string& message() const { return message_; }

 private:
  enum class state { ok, failed, interrupted };
  status(state s, std::string message) : state_(s), message_(std::move(message)) {}

  state state_ = state::ok;
  std::string message_;
};
