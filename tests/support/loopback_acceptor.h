// The listening half of a loopback test server: it listens on 127.0.0.1 on a free port and runs
// a routine on a thread of its own for every connection it accepts. The owner's routines use its
// waits, which end early when it stops, and track the extra descriptors they open, so that
// stopping can shut them down.
//
// stop() (the destructor calls it too) wakes every wait, shuts down every tracked descriptor (a
// routine blocked in send() then returns), joins every thread and closes the listener. An owner
// whose routines use its members calls stop() first in its destructor.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quill::test {

class LoopbackAcceptor {
 public:
  // Serves one accepted connection; `number` counts the connections from 1. The descriptor is
  // tracked while the routine runs, and untracked and closed after it returns.
  using Routine = std::function<void(int fd, int number)>;

  // Listens; throws std::runtime_error("<who>: pipe") or ("<who>: cannot listen on 127.0.0.1").
  explicit LoopbackAcceptor(const std::string& who);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // Starts accepting, running `routine` for each connection. Called once.
  void start(Routine routine);
  // Ends every connection and joins all threads; later calls do nothing.
  void stop();

  int port() const { return port_; }
  // How many connections were accepted so far.
  int connection_count() const { return connections_.load(); }
  // How many tracked descriptors are still open.
  int open_count() const;
  bool stopping() const { return stopping_.load(); }
  // Readable once stopping; for routines that poll several descriptors at once.
  int wake_fd() const { return wake_pipe_[0]; }

  // Waits until `fd` is readable (or has an error); false when stopping.
  bool wait_readable(int fd);
  // Waits at least `ms`; false when stopping.
  bool pause(int ms);
  void track(int fd);
  void untrack_and_close(int fd);

 private:
  void accept_loop();

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  Routine routine_;  // set before the acceptor starts
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::set<int> open_fds_;            // guarded by mu_
  std::vector<std::thread> workers_;  // guarded by mu_
};

}  // namespace quill::test
