// A TCP relay on 127.0.0.1 that accepts each client at once but connects it on to a server only
// after a delay, then pipes bytes both ways until both sides have closed (as a slow path to a
// server). A client's TCP connect to the relay is quick; a TLS handshake through it cannot end
// before the delay has passed.
//
// It starts listening in the constructor; the destructor ends every connection and joins all
// its threads. All methods are safe for concurrent use.
#pragma once

#include "loopback_acceptor.h"

namespace quill::test {

class DelayedRelay {
 public:
  // Relays to 127.0.0.1:`target_port`, connecting there `delay_ms` after each accept.
  DelayedRelay(int target_port, int delay_ms);
  ~DelayedRelay();
  DelayedRelay(const DelayedRelay&) = delete;
  DelayedRelay& operator=(const DelayedRelay&) = delete;

  int port() const { return acceptor_.port(); }
  // How many clients were accepted so far.
  int connection_count() const { return acceptor_.connection_count(); }

 private:
  // Waits the delay, connects on, and pipes until both sides have closed or the relay stops.
  void relay(int client);
  // Copies what `from` has to `to`; false at its end or on an error.
  bool pass_on(int from, int to);

  const int target_port_;
  const int delay_ms_;
  LoopbackAcceptor acceptor_;
};

}  // namespace quill::test
