// HTTPS against a loopback server whose certificate comes from a throw-away CA: trusted only
// when that CA is given as the extra CA file, and only for the names the certificate holds.
#include <gtest/gtest.h>

#include "collector/web/http_request.h"
#include "platform/http_client.h"
#include "test_certificates.h"
#include "test_web_server.h"

namespace quill::collector {
namespace {

using test::TestCertificates;
using test::TestWebServer;

class TlsTest : public ::testing::Test {
 protected:
  ~TlsTest() override { platform::set_extra_ca_file(""); }

  static Bytes fetch(const TestWebServer& server, int* status) {
    HttpRequestOptions o;
    o.request_url = server.url("/secret");
    o.timeout_seconds = 5;
    Bytes body = send_http_request(o);
    *status = o.status_code;
    return body;
  }
};

TEST_F(TlsTest, TrustedOnlyThroughTheGivenCa) {
  TestCertificates ours;
  TestCertificates unknown;
  TestWebServer server(ours);
  server.serve("/secret", "over tls");
  server.start();

  struct Case {
    std::string ca_file;
    bool works;
  } cases[] = {{"", false},
               {unknown.ca_file(), false},
               {"/nonexistent/ca.pem", false},
               {ours.ca_file(), true}};
  for (const auto& c : cases) {
    platform::set_extra_ca_file(c.ca_file);
    int status = -1;
    EXPECT_EQ(fetch(server, &status), c.works ? "over tls" : "") << c.ca_file;
    EXPECT_EQ(status, c.works ? 200 : 0) << c.ca_file;
  }
}

TEST_F(TlsTest, ACertificateForAnotherNameFails) {
  TestCertificates other_name("DNS:other.example");
  TestWebServer server(other_name);
  server.serve("/secret", "over tls");
  server.start();
  platform::set_extra_ca_file(other_name.ca_file());
  int status = -1;
  EXPECT_EQ(fetch(server, &status), "");
  EXPECT_EQ(status, 0);
}

TEST_F(TlsTest, HttpsRedirectsToHttpsAreFollowed) {
  TestCertificates ours;
  TestWebServer server(ours);
  server.routes().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/landing");
  });
  server.serve("/landing", "landed");
  server.start();
  platform::set_extra_ca_file(ours.ca_file());
  int status = -1;
  EXPECT_EQ(fetch(server, &status), "landed");
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace quill::collector
