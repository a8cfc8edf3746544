// The baseline of the echo benchmark: plain epoll echo loops. With one loop it is the classic
// one-thread server (level-triggered epoll, read then write back, what a write leaves over
// kept until the socket takes it); with several, each loop has a listen socket of its own on
// the same port (SO_REUSEPORT), which gives a load more room than one loop can use.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace quill::bench {

class PlainEchoServer {
 public:
  explicit PlainEchoServer(int loops = 1);
  ~PlainEchoServer();
  PlainEchoServer(const PlainEchoServer&) = delete;
  PlainEchoServer& operator=(const PlainEchoServer&) = delete;

  int port() const { return port_; }

 private:
  void run(int listen_fd, int index);

  int port_ = 0;
  std::vector<int> listen_fds_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace quill::bench
