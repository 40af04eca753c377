/*
 * Turns unrecoverable failures into one ERROR log record. A FatalError takes its message, source
 * location and stack trace when it is built. `fatal` either exits at once (main thread) or throws,
 * `spawn_detached` logs whatever escapes a worker, and the terminate handler set by
 * `install_fatal_error_hook` logs anything else before exiting with 101. The hook must run on the
 * main thread, because only that thread's `is_main_thread` becomes true.
 */
#include "vireline/fatal_error.hpp"

#include <cstdlib>
#include <thread>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <fmt/format.h>

#include "vireline/log.hpp"

namespace vireline {
namespace {

// Each thread has its own copy, which starts false.
thread_local bool is_main_thread = false;

std::string capture_stack_trace() {
  try {
    return boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  } catch (...) {
    // Taking a trace can itself throw; an empty trace makes the record leave out the backtrace
    // section.
    return {};
  }
}

[[noreturn]] void end_process_after(const FatalError& error) {
  write_fatal_error_record(error);
  // `std::_Exit` runs no destructors or atexit handlers, so nothing else runs after the record.
  std::_Exit(fatal_exit_code);
}

FatalError from_exception(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const FatalError& error) {
    return error;
  } catch (...) {
    // A foreign exception's stack trace is taken here, at the catch, not where it was thrown.
    return FatalError(exception_text(caught));
  }
}

[[noreturn]] void on_terminate() {
  // When an uncaught exception causes termination, it is still the current exception inside the
  // handler.
  if (auto caught = std::current_exception()) end_process_after(from_exception(caught));
  end_process_after(FatalError("terminate called without an active exception"));
}

}  // namespace

FatalError::FatalError(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where), stack_trace_(capture_stack_trace()) {}

void fatal(std::string message, std::source_location where) {
  FatalError error(std::move(message), where);
  if (is_main_thread) end_process_after(error);
  throw error;
}

std::string exception_text(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const FatalError& error) {
    return error.message();
  } catch (const std::exception& other) {
    return fmt::format("{} ({})", other.what(), boost::core::demangle(typeid(other).name()));
  } catch (...) {
    return "unknown exception";
  }
}

void install_fatal_error_hook() {
  is_main_thread = true;
  std::set_terminate(on_terminate);
}

void write_fatal_error_record(const FatalError& error) {
  auto text = fmt::format("thread '{}' failed: {}, at {}:{}", current_thread_name(), error.message(),
                          error.where().file_name(), error.where().line());
  if (!error.stack_trace().empty()) text += "\nstack backtrace:\n" + error.stack_trace();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  log::logger("fatal_error_hook")->error(text);
}

void spawn_detached(std::function<void()> body) {
  std::thread([body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
      write_fatal_error_record(from_exception(std::current_exception()));
    }
  }).detach();
}

std::string current_thread_name() { return is_main_thread ? "main" : "<unnamed>"; }

}  // namespace vireline
