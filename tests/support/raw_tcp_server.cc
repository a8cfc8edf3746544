/*
 * Implements the raw server. Each accepted connection runs take() on its own acceptor thread,
 * which either holds it silently or serves it. serve() optionally wraps the socket in TLS, and
 * serve_link() then reads one request at a time with read_request() and answers according to the
 * behaviour. The settings are copied under mu_ once per request, so a setter call takes effect
 * from the next request. All waits go through the acceptor, so stopping it ends every loop, and
 * the destructor stops it before it frees the TLS context.
 */
#include "raw_tcp_server.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "test_certificates.h"

namespace quill::test {
namespace {

// 16 MiB: read_request gives up and returns empty once more than this has been buffered.
constexpr std::size_t kMaxRequestBytes = 16u << 20;
constexpr const char* kDefaultResponse =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// Content-Length of a request's header block, 0 when it has none.
std::size_t content_length(std::string_view head) {
  // The search starts after the first CRLF, so the request line is skipped and each candidate
  // begins right after a line break; for "GET / HTTP/1.1\r\ncontent-length: 5\r\n" the second line
  // matches without regard to case and gives 5.
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    std::string_view rest = head.substr(pos);
    constexpr std::string_view kName = "content-length:";
    // The size test requires at least one byte after the colon.
    if (rest.size() > kName.size() && strncasecmp(rest.data(), kName.data(), kName.size()) == 0) {
      // At most 20 characters are copied; strtoul skips the leading space and stops at the CR, so
      // " 5\r\n" gives 5, and text with no digits gives 0.
      return std::strtoul(std::string(rest.substr(kName.size(), 20)).c_str(), nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

RawTcpServer::RawTcpServer(RawBehaviour behaviour)
    : behaviour_(behaviour), response_(kDefaultResponse), acceptor_("raw server") {
  // The acceptor starts last, after every member is initialised, so take() never sees a partly
  // built server.
  acceptor_.start([this](int fd, int number) { take(fd, number); });
}

RawTcpServer::RawTcpServer(RawBehaviour behaviour, const TestCertificates& certs,
                           bool session_tickets)
    : behaviour_(behaviour), response_(kDefaultResponse), acceptor_("raw server") {
  // The TLS context is complete before start(), so every worker sees tls_ already set.
  tls_ = SSL_CTX_new(TLS_server_method());
  if (!tls_ ||
      SSL_CTX_use_certificate_file(tls_, certs.cert_file().c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, certs.key_file().c_str(), SSL_FILETYPE_PEM) != 1 ||
      (!session_tickets && SSL_CTX_set_num_tickets(tls_, 0) != 1)) {
    // Throwing from the constructor destroys the members already built, acceptor_ included, which
    // closes its listener.
    SSL_CTX_free(tls_);
    throw std::runtime_error("raw server: bad certificate");
  }
  acceptor_.start([this](int fd, int number) { take(fd, number); });
}

RawTcpServer::~RawTcpServer() {
  acceptor_.stop();  // the connections use tls_
  SSL_CTX_free(tls_);
}

void RawTcpServer::set_behaviour(RawBehaviour behaviour) {
  std::scoped_lock lock(mu_);
  behaviour_ = behaviour;
}

void RawTcpServer::set_response(std::string raw) {
  std::scoped_lock lock(mu_);
  response_ = std::move(raw);
}

void RawTcpServer::set_responder(Responder responder) {
  std::scoped_lock lock(mu_);
  responder_ = std::move(responder);
}

void RawTcpServer::set_stray(std::string bytes) {
  std::scoped_lock lock(mu_);
  stray_ = std::move(bytes);
}

// A single script becomes a list of one, so only the first request of a connection gets a script.
void RawTcpServer::set_script(std::vector<ScriptPiece> script) { set_scripts({std::move(script)}); }

void RawTcpServer::set_scripts(std::vector<std::vector<ScriptPiece>> scripts) {
  std::scoped_lock lock(mu_);
  scripts_ = std::move(scripts);
}

void RawTcpServer::hold_connections_from(int first) {
  std::scoped_lock lock(mu_);
  hold_from_ = first;
}

std::string RawTcpServer::url(std::string_view path) const {
  // The scheme follows whether a TLS context was set up.
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
         std::string(path);
}

std::vector<std::string> RawTcpServer::requests() const {
  std::scoped_lock lock(mu_);
  return requests_;
}

int RawTcpServer::open_connection_count() const { return acceptor_.open_count(); }

bool RawTcpServer::wait_readable(const Link& link) {
  // Bytes that TLS has already pulled off the socket and buffered would not make the socket
  // readable, so a poll could wait forever.
  if (link.ssl && SSL_pending(link.ssl) > 0) return true;
  return acceptor_.wait_readable(link.fd);
}

long RawTcpServer::receive(Link& link, char* buffer, std::size_t size) {
  // SSL_read's result is passed on as it is: 0 or less at the end or on an error.
  if (link.ssl) return SSL_read(link.ssl, buffer, static_cast<int>(size));
  for (;;) {
    ssize_t n = recv(link.fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool RawTcpServer::send_all(Link& link, std::string_view bytes) {
  while (!bytes.empty()) {
    // Stopping is checked before each write; the shutdown that stop() does makes a blocked send
    // fail too.
    if (acceptor_.stopping()) return false;
    if (link.ssl) {
      // Without partial writes, TLS writes all the bytes or fails.
      return SSL_write(link.ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t n = send(link.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawTcpServer::take(int fd, int number) {
  int hold_from = 0;
  {
    std::scoped_lock lock(mu_);
    hold_from = hold_from_;
  }
  // hold_from_ is read once per connection; with hold_connections_from(3), connections 1 and 2 are
  // served and 3 onwards are held.
  if (hold_from > 0 && number >= hold_from) {
    hold();
  } else {
    serve(fd);
  }
}

std::string RawTcpServer::read_request(Link& link) {
  std::string data;
  char buf[16384];
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // The head passed in includes the last header line's CRLF so content_length sees that
        // line; with the blank line at 40 and Content-Length 10, wanted is 40 + 4 + 10 = 54.
        wanted = head_end + 4 + content_length(std::string_view(data).substr(0, head_end + 2));
      }
    }
    // Exactly `wanted` bytes are returned; any bytes after them are dropped with the buffer.
    if (head_end != std::string::npos && data.size() >= wanted) return data.substr(0, wanted);
    // The request is abandoned when the buffer passes the size cap or when the server is stopping.
    if (data.size() > kMaxRequestBytes || !wait_readable(link)) return {};
    long n = receive(link, buf, sizeof buf);
    // An end or an error mid-request discards the partial request.
    if (n <= 0) return {};
    data.append(buf, static_cast<std::size_t>(n));
  }
}

void RawTcpServer::serve(int fd) {
  // A TLS write to a connection the peer has closed raises SIGPIPE; held back on this thread,
  // the write fails instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  Link link{fd, nullptr};
  if (tls_) {
    link.ssl = SSL_new(tls_);
    // SSL_accept runs the handshake; when it fails nothing is served, and the acceptor closes the
    // socket after the routine returns.
    if (link.ssl && SSL_set_fd(link.ssl, fd) == 1 && SSL_accept(link.ssl) == 1) {
      // resumed_ is counted only for connections whose handshake succeeded.
      if (SSL_session_reused(link.ssl)) ++resumed_;
      serve_link(link);
    }
    // The TLS object is freed here, before the acceptor closes the descriptor beneath it.
    SSL_free(link.ssl);
  } else {
    serve_link(link);
  }
}

void RawTcpServer::hold() {
  while (!acceptor_.stopping()) acceptor_.pause(1000);
}

void RawTcpServer::serve_link(Link& link) {
  // round counts the requests on this connection from 0; it picks the script and names each
  // redirect path.
  for (int round = 0;; ++round) {
    std::string request = read_request(link);
    // An empty request means the peer closed, an error, the size cap or a stop, and it ends the
    // connection.
    if (request.empty()) break;
    RawBehaviour behaviour;
    std::string reply;
    std::string stray;
    std::vector<ScriptPiece> script;
    bool more_scripts = false;
    Responder responder;
    {
      std::scoped_lock lock(mu_);
      // The request is recorded before the answer, so requests() also lists requests that are
      // never answered.
      requests_.push_back(request);
      behaviour = behaviour_;
      reply = response_;
      stray = stray_;
      if (static_cast<std::size_t>(round) < scripts_.size()) script = scripts_[round];
      // With two scripts, round 0 sends the first and continues; round 1 sends the second and
      // falls through to the hold below.
      more_scripts = static_cast<std::size_t>(round) + 1 < scripts_.size();
      responder = responder_;
    }
    if (responder) reply = responder(request);  // outside the lock: it may ask the server
    if (behaviour == RawBehaviour::kRespond) {
      send_all(link, reply);
      // kRespond closes after one answer, whether or not the send succeeded.
      break;
    }
    if (behaviour == RawBehaviour::kKeepAlive ||
        (behaviour == RawBehaviour::kAnswerOnceThenClose && round == 0)) {
      if (!send_all(link, reply)) break;
      continue;
    }
    // Only a second request gets here, and it is closed without an answer.
    if (behaviour == RawBehaviour::kAnswerOnceThenClose) break;
    if (behaviour == RawBehaviour::kKeepAliveThenStray) {
      // pause returns false on a stop, so the stray bytes are skipped then.
      if (!send_all(link, reply) || !acceptor_.pause(50) || !send_all(link, stray)) break;
      ++strays_;
      continue;
    }
    if (behaviour == RawBehaviour::kScript) {
      bool sent = true;
      for (const ScriptPiece& piece : script) {
        if (piece.gap_ms == 0) {
          sent = sent && send_all(link, piece.bytes);
          continue;
        }
        // Each byte is preceded by the gap: "ab" with gap 100 gives pause, 'a', pause, 'b'.
        for (std::size_t i = 0; sent && i < piece.bytes.size(); ++i) {
          sent = acceptor_.pause(piece.gap_ms) && send_all(link, piece.bytes.substr(i, 1));
        }
      }
      if (!sent) break;
      // After the last script, or with no scripts at all, control falls through to holding the
      // connection open.
      if (more_scripts) continue;
    }
    if (behaviour == RawBehaviour::kSilent || behaviour == RawBehaviour::kScript) {
      // Hold the connection until the peer closes it or the server stops.
      char buf[4096];
      // Whatever the peer sends is read and discarded until it closes or the server stops.
      while (wait_readable(link) && receive(link, buf, sizeof buf) > 0) {
      }
      break;
    }
    if (behaviour == RawBehaviour::kBodyForever) {
      // 64 KiB chunks are sent until a send fails or the server stops.
      std::string chunk(64 * 1024, 'a');
      if (send_all(link, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")) {
        while (send_all(link, chunk)) {
        }
      }
      break;
    }
    if (behaviour == RawBehaviour::kTrickle) {
      if (send_all(link, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")) {
        while (send_all(link, "t") && acceptor_.pause(200)) {
        }
      }
      break;
    }
    if (behaviour == RawBehaviour::kReset) {
      // Linger on with a zero timeout makes the close in untrack_and_close reset the connection
      // instead of ending it normally.
      linger hard{1, 0};
      setsockopt(link.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      break;
    }
    if (behaviour == RawBehaviour::kRedirectLoop) {
      // Each redirect names a new path (/loop0, /loop1, ...), so no address repeats.
      std::string location = "/loop" + std::to_string(round);
      if (!send_all(link, "HTTP/1.1 302 Found\r\nLocation: " + location +
                              "\r\nContent-Length: 0\r\n\r\n")) {
        break;
      }
      continue;
    }
    if (behaviour == RawBehaviour::kHugeHeaders) {
      std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
      if (send_all(link, "HTTP/1.1 200 OK\r\n")) {
        // Each line is 1012 bytes (10 + 1000 + 2), and sending stops after 256 MiB of them.
        for (std::size_t sent = 0; sent < (256u << 20) && send_all(link, line);
             sent += line.size()) {
        }
      }
      break;
    }
  }
}

}  // namespace quill::test
