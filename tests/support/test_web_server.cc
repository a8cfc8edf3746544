/*
 * Wraps a cpp-httplib Server, or SSLServer for TLS, and runs its listen loop on one thread that
 * start() launches and the destructor stops and joins. serve registers a GET handler that owns its
 * response bytes. start binds to a system-chosen port and blocks until the loop is running, so
 * callers can use url() at once.
 */
#include "test_web_server.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace quill::test {

TestWebServer::TestWebServer() : server_(std::make_unique<httplib::Server>()) {}

TestWebServer::TestWebServer(const TestCertificates& certs)
    : server_(std::make_unique<httplib::SSLServer>(certs.cert_file().c_str(),
                                                   certs.key_file().c_str())),
      tls_(true) {
  // is_valid() is false when the certificate or key files could not be loaded.
  if (!server_->is_valid()) throw std::runtime_error("TLS test server: bad certificate");
}

TestWebServer::~TestWebServer() {
  // Only a started server has a joinable thread, so a server that never started is simply
  // destroyed.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

TestWebServer& TestWebServer::serve(const std::string& path, std::string body,
                                    std::string content_type) {
  // Body and type are moved into the handler, so each request answers with the same bytes.
  server_->Get(path, [body = std::move(body), type = std::move(content_type)](
                         const httplib::Request&, httplib::Response& res) {
    res.set_content(body, type.c_str());
  });
  return *this;
}

void TestWebServer::start() {
  // Short keep-alive so that stopping never waits long for an idle client connection.
  server_->set_keep_alive_timeout(1);
  // The system picks the port; zero or a negative value means binding failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
  // The flag is shared with the thread so start can tell when the loop has returned before ever
  // reporting itself running.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    *ended = true;
  });
  // stop() is ignored until the listen loop runs, so wait for it (or for its failure).
  while (!server_->is_running() && !*ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (*ended) throw std::runtime_error("test server: the listen loop ended at once");
}

std::string TestWebServer::url(std::string_view path) const {
  // The URL uses port_, so it is only meaningful after start().
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

}  // namespace quill::test
