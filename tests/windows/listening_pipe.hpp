#pragma once
// A named pipe's server end waiting for its client: something other than a file on disk that
// a path can lead to, and which tells whether a client came and whether it still holds its end.

#include <windows.h>

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <string>

namespace vireline::windows_testing {

class ListeningPipe {
 public:
  enum class Client { NoneYet, Holding, Gone };

  ListeningPipe()
      : path_(L"\\\\.\\pipe\\vireline-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(next_number())) {
    // Not waiting mode, so that looking at the pipe never blocks the test.
    server_ = CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1,
                               4096, 4096, 0, nullptr);
    if (server_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a named pipe");
  }
  ~ListeningPipe() { CloseHandle(server_); }
  ListeningPipe(const ListeningPipe&) = delete;
  ListeningPipe& operator=(const ListeningPipe&) = delete;

  // The path a client opens, \\.\pipe\NAME.
  const std::wstring& path() const { return path_; }

  Client client() const {
    DWORD available = 0;
    if (PeekNamedPipe(server_, nullptr, 0, nullptr, &available, nullptr)) return Client::Holding;
    switch (GetLastError()) {
      case ERROR_BROKEN_PIPE: return Client::Gone;
      case ERROR_PIPE_LISTENING:
      case ERROR_BAD_PIPE: return Client::NoneYet;
      default: throw std::runtime_error("cannot look at a named pipe");
    }
  }

 private:
  static unsigned next_number() {
    static std::atomic<unsigned> number = 0;
    return number++;
  }

  std::wstring path_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

inline void PrintTo(ListeningPipe::Client client, std::ostream* out) {
  switch (client) {
    case ListeningPipe::Client::NoneYet: *out << "no client yet"; break;
    case ListeningPipe::Client::Holding: *out << "a client holding its end"; break;
    case ListeningPipe::Client::Gone: *out << "a client that came and went"; break;
  }
}

}  // namespace vireline::windows_testing
