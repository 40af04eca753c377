#pragma once
// A JACK server of the test process's own: `jackd --no-realtime -d dummy`, which needs no
// sound hardware and runs as root.
//
// Servers of one user cannot run side by side safely: jackd2 names a client's notification
// socket after the client alone (/dev/shm/jack_<client>_<uid>_0), so two processes that
// open clients of the same name, each on its own server, steal each other's socket, and
// jackd2 admits no more than eight servers. So a JackServer holds a lock file for its whole
// life, and the test processes that use one run one at a time, on this machine.

#include <string>
#include <sys/types.h>

namespace vireline::sim {

class JackServer {
 public:
  // Waits for the lock, starts jackd and returns once it accepts clients. Until it is destroyed, JACK clients
  // this process opens without naming a server (RtMidi's among them) reach it, and so do
  // child processes started meanwhile: JACK_DEFAULT_SERVER holds its name. Throws
  // std::runtime_error, with what jackd printed, when it does not start within a generous
  // deadline. The server also ends when the thread that started it ends.
  JackServer();
  // Stops the server, puts JACK_DEFAULT_SERVER back as it was and releases the lock.
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return name_; }

 private:
  void lock_machine_wide();
  void start();
  void wait_until_accepting_clients();
  // False, and the process reaped, once jackd has exited.
  bool server_running();
  void stop();
  std::string output() const;

  int lock_fd_ = -1;
  std::string name_;
  std::string log_path_;
  pid_t pid_ = -1;
  std::string previous_default_;
  bool had_default_ = false;
};

}  // namespace vireline::sim
