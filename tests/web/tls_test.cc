// HTTPS against a loopback server whose certificate comes from a throw-away CA: trusted only
// when that CA is given as the extra CA file, and only for the names the certificate holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "collector/web/http_request.h"
#include "platform/connection_pool.h"
#include "platform/http_client.h"
#include "platform/trust_store.h"
#include "test_certificates.h"
#include "test_web_server.h"

namespace quill::collector {
namespace {

using test::TestCertificates;
using test::TestWebServer;

class TlsTest : public ::testing::Test {
 protected:
  ~TlsTest() override { platform::set_extra_ca_file(""); }

  static Bytes fetch(const TestWebServer& server, int* status,
                     platform::HttpSession* lent = nullptr) {
    HttpRequestOptions o;
    o.request_url = server.url("/secret");
    o.timeout_seconds = 5;
    o.reuse_com_object = lent;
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

// A change of the extra CA file applies to the very next request, whether another file is
// named or the same file is rewritten: neither a TLS session resumed by a fresh request object
// nor a connection kept open by a lent one carries the old trust over.
TEST_F(TlsTest, AChangedCaFileAppliesToTheNextRequest) {
  TestCertificates ours;
  TestCertificates unknown;
  TestWebServer server(ours);
  server.serve("/secret", "over tls");
  server.start();
  const std::string rewritten = ours.ca_file() + ".copy";
  auto copy_to_rewritten = [&](const std::string& from) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream(rewritten, std::ios::binary | std::ios::trunc) << in.rdbuf();
  };

  platform::HttpSession lent;
  struct Step {
    std::function<void()> change;
    bool works;
  } steps[] = {
      {[&] { platform::set_extra_ca_file(ours.ca_file()); }, true},
      {[&] { platform::set_extra_ca_file(unknown.ca_file()); }, false},
      {[&] { platform::set_extra_ca_file(ours.ca_file()); }, true},
      {[&] { platform::set_extra_ca_file(""); }, false},
      {[&] {
         copy_to_rewritten(ours.ca_file());
         platform::set_extra_ca_file(rewritten);
       },
       true},
      {[&] { copy_to_rewritten(unknown.ca_file()); }, false},
      {[&] { copy_to_rewritten(ours.ca_file()); }, true},
  };
  int number = 0;
  for (const Step& step : steps) {
    step.change();
    for (int round = 0; round < 2; ++round) {  // the second may resume or reuse the first
      int status = -1;
      EXPECT_EQ(fetch(server, &status), step.works ? "over tls" : "") << "step " << number;
      EXPECT_EQ(fetch(server, &status, &lent), step.works ? "over tls" : "") << "step " << number;
    }
    ++number;
  }
  std::filesystem::remove(rewritten);
}

// Later request objects take over a kept TLS connection only under the CAs that verified it:
// after the CA file changes, even to a copy of the same CAs, the next request connects afresh.
TEST_F(TlsTest, AKeptConnectionServesOnlyUnderTheCasThatVerifiedIt) {
  TestCertificates ours;
  TestWebServer server(ours);
  std::mutex mu;
  std::set<int> client_ports;  // one per connection
  server.routes().Get("/secret", [&](const httplib::Request& req, httplib::Response& res) {
    std::scoped_lock lock(mu);
    client_ports.insert(req.remote_port);
    res.set_content("over tls", "text/html");
  });
  server.start();
  auto connections = [&] {
    std::scoped_lock lock(mu);
    return client_ports.size();
  };
  const std::string copy = ours.ca_file() + ".copy";
  std::filesystem::copy_file(ours.ca_file(), copy);

  struct Step {
    std::string ca_file;
    std::size_t connections_after;
  } steps[] = {{ours.ca_file(), 1}, {copy, 2}, {ours.ca_file(), 3}};
  for (const Step& step : steps) {
    platform::set_extra_ca_file(step.ca_file);
    for (int round = 0; round < 2; ++round) {
      int status = -1;
      EXPECT_EQ(fetch(server, &status), "over tls") << step.ca_file;
    }
    EXPECT_EQ(connections(), step.connections_after) << step.ca_file;
  }
  // The server waits for a kept connection's next request before it can stop.
  platform::set_connection_reuse(false);
  platform::set_connection_reuse(true);
  std::filesystem::remove(copy);
}

// The CAs are read once: requests under an unchanged CA file build no new store.
TEST_F(TlsTest, TheTrustStoreIsBuiltOncePerCaFile) {
  TestCertificates ours;
  TestWebServer server(ours);
  server.serve("/secret", "over tls");
  server.start();
  platform::set_extra_ca_file(ours.ca_file());
  int status = -1;
  ASSERT_EQ(fetch(server, &status), "over tls");
  const int builds = platform::trust_store_builds();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(server, &status), "over tls");
  EXPECT_EQ(platform::trust_store_builds(), builds);
}

}  // namespace
}  // namespace quill::collector
