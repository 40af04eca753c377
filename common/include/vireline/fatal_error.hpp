#pragma once
// Fatal errors: failures the program cannot go on from. On the main thread one ends the
// process with exit code 101; on a worker thread it ends that thread only. Either way the
// fatal-error hook writes one ERROR record under the module path "fatal_error_hook".

#include <exception>
#include <functional>
#include <source_location>
#include <string>

namespace vireline {

inline constexpr int fatal_exit_code = 101;

class FatalError : public std::exception {
 public:
  explicit FatalError(std::string message, std::source_location where = std::source_location::current());

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const std::source_location& where() const { return where_; }
  // The failing thread's stack at the moment the error was made; empty when none could be taken.
  const std::string& stack_trace() const { return stack_trace_; }

 private:
  std::string message_;
  std::source_location where_;
  std::string stack_trace_;
};

// Raises a fatal error on the calling thread. On the main thread the record is written and
// the process ends at once; elsewhere a FatalError unwinds the thread to its launcher.
[[noreturn]] void fatal(std::string message, std::source_location where = std::source_location::current());

// Names the calling thread "main" and routes every uncaught error of the process to the
// log. Call first thing in main.
void install_fatal_error_hook();

// What records say of a caught exception: a fatal error's message, or any other exception's
// message followed by its type in parentheses.
std::string exception_text(const std::exception_ptr& caught);

// Writes the fatal-error record for `error` as raised on the calling thread.
void write_fatal_error_record(const FatalError& error);

// Starts an unnamed, detached thread running `body`. A fatal error or any other exception
// escaping `body` is written to the log and ends only that thread. Throws std::system_error
// when no thread can be started.
void spawn_detached(std::function<void()> body);

// The calling thread's name as records show it: "main" or "<unnamed>".
std::string current_thread_name();

}  // namespace vireline
