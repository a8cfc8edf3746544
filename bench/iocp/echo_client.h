// The load of the echo benchmark: many loopback connections driven from client threads of
// their own, in a process of their own, so that the servers measured share neither threads
// nor locks nor memory with their load.
//
// A ClientProcess is forked before the benchmark starts any thread; the parent then hands it
// one command at a time and waits for the result. Not safe for concurrent use.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace quill::bench {

enum class Load : std::int32_t {
  kPingPong = 1,  // each connection sends a message and waits for its whole echo
  kBulk = 2,      // each connection streams, keeping a window of bytes on the way
};

struct ClientCommand {
  Load load = Load::kPingPong;
  int port = 0;
  int connections = 100;
  int threads = 4;
  int message_bytes = 1024;  // ping-pong message; bulk write size
  double warm_seconds = 0.5;
  double seconds = 2.0;
  // Peers that never read: from the start of the warm-up each sends a message of
  // `silent_message_bytes` every `silent_interval_us`, so that the echo to them backs up.
  int silent_peers = 0;
  int silent_message_bytes = 16384;
  int silent_interval_us = 1000;
};

struct ClientResult {
  int connected = 0;
  double round_trips_per_second = 0;
  double echoed_bytes_per_second = 0;
  long long mismatches = 0;     // echoed bytes that differ from what was sent
  double client_cpu_share = 0;  // client CPU seconds over wall seconds, per client thread
  int silent_connected = 0;
  long long silent_bytes_sent = 0;  // by the peers that never read, in the measured window
  // The measured window on the steady clock, which all processes of the machine share.
  std::int64_t window_start_ns = 0;
  std::int64_t window_end_ns = 0;
};

// Runs one command on this process's own threads.
ClientResult run_client(const ClientCommand& command);

class ClientProcess {
 public:
  // Forks the client process; call before any thread exists.
  ClientProcess();
  ~ClientProcess();
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  ClientResult run(const ClientCommand& command);

 private:
  pid_t child_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace quill::bench
