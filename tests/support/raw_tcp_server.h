// A raw TCP server on 127.0.0.1 that records the exact bytes of every HTTP request it gets and
// answers as told, or misbehaves: stays silent, sends a body forever, resets the connection,
// redirects in a loop, sends endless header lines, trickles a body byte by byte, or plays a
// script of pieces sent at once or trickled; or keeps connections open for more requests; or
// holds connections from some count on without a word. It speaks plain TCP, or TLS with a test
// certificate.
//
// It starts listening in the constructor; the destructor ends every connection and joins all
// its threads. All methods are safe for concurrent use.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_acceptor.h"

namespace quill::test {

enum class RawBehaviour {
  kRespond,       // send the response (or the responder's bytes), then close
  kSilent,        // read the request, never answer, keep the connection open
  kBodyForever,   // a 200 header without length, then body bytes until the peer goes
  kReset,         // read the request, then reset the connection (RST)
  kRedirectLoop,  // answer every request with a 302 to another path of itself, keep-alive
  kHugeHeaders,   // a 200 status line, then header lines without end
  kTrickle,       // a 200 header without length, then one body byte every 200 ms, forever
  kKeepAlive,     // send the response for every request of a connection, keep it open
  // Send the response for the first request of a connection and keep it open; close it
  // unanswered when the next request comes (as a server whose idle limit ran out just then).
  kAnswerOnceThenClose,
  // As kKeepAlive, but 50 ms after each answer send the stray bytes (set_stray, by default
  // "stray") on the connection (as a server that sends a body after the answer to a HEAD, more
  // body than it announced, or an answer nobody asked for).
  kKeepAliveThenStray,
  // Send the script's pieces in order (set_script), then keep the connection open until the
  // peer closes it. An empty script is a server that never answers. With set_scripts, the n-th
  // request of a connection gets the n-th script, and the connection is kept open for the next
  // request until the last script has been sent.
  kScript,
};

// One piece of a kScript answer.
struct ScriptPiece {
  std::string bytes;
  int gap_ms = 0;  // 0: the bytes in one write; else one byte a write, each after this pause
};

class TestCertificates;

class RawTcpServer {
 public:
  using Responder = std::function<std::string(const std::string& request)>;

  explicit RawTcpServer(RawBehaviour behaviour = RawBehaviour::kRespond);
  // Over TLS, presenting `certs`' server certificate; url() then gives https addresses. Without
  // `session_tickets` it sends no TLS 1.3 session tickets, and so nothing after a handshake but
  // its answers.
  RawTcpServer(RawBehaviour behaviour, const TestCertificates& certs, bool session_tickets = true);
  ~RawTcpServer();
  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;

  void set_behaviour(RawBehaviour behaviour);
  // The bytes kRespond sends; by default a 200 with the body "ok".
  void set_response(std::string raw);
  // Computes kRespond's bytes from the request; wins over set_response.
  void set_responder(Responder responder);
  // What kKeepAliveThenStray sends after each answer.
  void set_stray(std::string bytes);
  // What kScript sends.
  void set_script(std::vector<ScriptPiece> script);
  // What kScript sends for each request of a connection, in order.
  void set_scripts(std::vector<std::vector<ScriptPiece>> scripts);
  // Connections from the `first`-th on (counted from 1) are accepted and held open without a
  // byte read or sent, over TLS without a handshake (as a server whose connect never completes
  // for the client); 0, the default, holds none.
  void hold_connections_from(int first);

  int port() const { return acceptor_.port(); }
  std::string url(std::string_view path = "/") const;

  // The exact bytes of every request received so far (headers and body), in arrival order.
  std::vector<std::string> requests() const;
  // How many connections were accepted so far.
  int connection_count() const { return acceptor_.connection_count(); }
  // How many of them are still open (the peer has not closed them).
  int open_connection_count() const;
  // How many times kKeepAliveThenStray has sent its stray bytes.
  int strays_sent() const { return strays_.load(); }
  // Over TLS: how many connections resumed an earlier TLS session instead of a full handshake.
  int resumed_sessions() const { return resumed_.load(); }

 private:
  // One accepted connection: its socket and, over TLS, its TLS object.
  struct Link {
    int fd;
    SSL* ssl;
  };

  // Runs the `number`-th accepted connection: holds it (hold_connections_from) or serves it.
  void take(int fd, int number);
  void serve(int fd);
  // Holds a connection without a word until the server stops (hold_connections_from).
  void hold();
  void serve_link(Link& link);
  // Reads one request (headers, then a Content-Length body); empty when the peer went away.
  std::string read_request(Link& link);
  // Waits until the socket is readable, and true at once while TLS holds bytes already read
  // from it; false when the server is stopping.
  bool wait_readable(const Link& link);
  // Reads what has arrived (blocking until something has); <= 0 at the end or on an error.
  long receive(Link& link, char* buffer, std::size_t size);
  bool send_all(Link& link, std::string_view bytes);

  SSL_CTX* tls_ = nullptr;  // set before the acceptor starts, freed after it ends
  std::atomic<int> strays_{0};
  std::atomic<int> resumed_{0};

  mutable std::mutex mu_;
  RawBehaviour behaviour_;                         // guarded by mu_
  std::string response_;                           // guarded by mu_
  Responder responder_;                            // guarded by mu_
  std::string stray_ = "stray";                    // guarded by mu_
  std::vector<std::vector<ScriptPiece>> scripts_;  // guarded by mu_
  int hold_from_ = 0;                              // guarded by mu_
  std::vector<std::string> requests_;              // guarded by mu_
  LoopbackAcceptor acceptor_;
};

}  // namespace quill::test
