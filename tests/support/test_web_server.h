// Loopback HTTP and HTTPS servers for tests and benchmarks, over cpp-httplib.
//
// A TestWebServer listens on 127.0.0.1 at a port the system picks. Register routes first
// (serve() for fixed bytes, routes() for any handler), then start(); the destructor stops the
// server and joins its thread. Routes must not change once the server runs. Handlers run on the
// server's own threads.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "test_certificates.h"

namespace quill::test {

class TestWebServer {
 public:
  // A plain HTTP server.
  TestWebServer();
  // An HTTPS server presenting `certs`' server certificate.
  explicit TestWebServer(const TestCertificates& certs);
  ~TestWebServer();
  TestWebServer(const TestWebServer&) = delete;
  TestWebServer& operator=(const TestWebServer&) = delete;

  // GET `path` answers 200 with these exact bytes and this Content-Type.
  TestWebServer& serve(const std::string& path, std::string body,
                       std::string content_type = "text/html");
  httplib::Server& routes() { return *server_; }

  // Binds and starts serving; returns once requests are accepted.
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (https for a TLS server).
  std::string url(std::string_view path = "/") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quill::test
