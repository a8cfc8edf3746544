// A throw-away certificate authority for the loopback HTTPS servers of the tests.
//
// Each TestCertificates makes, with OpenSSL, a fresh CA (EC P-256, self-signed) and a server
// certificate it signs (by default for 127.0.0.1 and localhost), and writes them as PEM files into
// a temporary folder that the destructor removes. Two instances are two unrelated CAs, so a server
// of one is "signed by an unknown CA" for a client that trusts only the other. Not safe for
// concurrent use; build it before starting servers.
#pragma once

#include <string>

namespace quill::test {

class TestCertificates {
 public:
  // `server_names`: the server certificate's subject alternative names, in OpenSSL's form.
  explicit TestCertificates(const std::string& server_names = "IP:127.0.0.1,DNS:localhost");
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& ca_file() const { return ca_file_; }      // the CA certificate
  const std::string& cert_file() const { return cert_file_; }  // the server certificate
  const std::string& key_file() const { return key_file_; }    // the server's private key

 private:
  std::string dir_;
  std::string ca_file_;
  std::string cert_file_;
  std::string key_file_;
};

}  // namespace quill::test
