// HTTPS against a loopback server whose certificate comes from a throw-away CA: trusted only
// when that CA is given as the extra CA file, and only for the names the certificate holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "collector/web/http_request.h"
#include "platform/http_client.h"
#include "platform/trust_store.h"
#include "raw_tcp_server.h"
#include "test_certificates.h"
#include "test_web_server.h"

namespace quill::collector {
namespace {

using test::RawBehaviour;
using test::RawTcpServer;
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
// named or the same file is rewritten: no TLS session resumed by a later request, in a fresh
// request object or a lent one, carries the old trust over.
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
    for (int round = 0; round < 2; ++round) {  // the second may resume the first's session
      int status = -1;
      EXPECT_EQ(fetch(server, &status), step.works ? "over tls" : "") << "step " << number;
      EXPECT_EQ(fetch(server, &status, &lent), step.works ? "over tls" : "") << "step " << number;
    }
    ++number;
  }
  std::filesystem::remove(rewritten);
}

// The CA file is known by what it holds: rewritten in place with another CA, padded to the old
// size, and given back its old modification time (as copying tools that keep times do), it
// still applies to the next request. The server signed by the CA that was removed is refused.
TEST_F(TlsTest, ACaFileRewrittenWithItsOldSizeAndTimeAppliesToTheNextRequest) {
  TestCertificates removed;
  TestCertificates added;
  TestWebServer removed_server(removed);
  TestWebServer added_server(added);
  for (TestWebServer* s : {&removed_server, &added_server}) {
    s->serve("/secret", "over tls");
    s->start();
  }
  auto read_file = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Text around a certificate's PEM block is ignored, so padding keeps the CA.
  std::string old_text = read_file(removed.ca_file());
  std::string new_text = read_file(added.ca_file());
  const std::size_t size = std::max(old_text.size(), new_text.size());
  old_text.resize(size, '\n');
  new_text.resize(size, '\n');
  const std::string bundle = removed.ca_file() + ".bundle";
  std::ofstream(bundle, std::ios::binary) << old_text;
  platform::set_extra_ca_file(bundle);

  platform::HttpSession lent;
  int status = -1;
  EXPECT_EQ(fetch(removed_server, &status), "over tls");
  EXPECT_EQ(fetch(removed_server, &status, &lent), "over tls");
  EXPECT_EQ(fetch(added_server, &status), "");

  struct stat before {};
  ASSERT_EQ(::stat(bundle.c_str(), &before), 0);
  std::ofstream(bundle, std::ios::binary | std::ios::trunc) << new_text;  // same inode
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, bundle.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(bundle.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  for (platform::HttpSession* object : {static_cast<platform::HttpSession*>(nullptr), &lent}) {
    SCOPED_TRACE(object ? "lent" : "fresh");
    EXPECT_EQ(fetch(removed_server, &status, object), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fetch(added_server, &status, object), "over tls");
    EXPECT_EQ(status, 200);
  }
  std::filesystem::remove(bundle);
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

// Every HTTPS request to a server met before resumes an earlier request's TLS session, in a
// fresh request object or a lent one: each transfer is handed the sessions of its trust.
TEST_F(TlsTest, LaterRequestsToTheSameServerResumeTheTlsSession) {
  TestCertificates ours;
  RawTcpServer server(RawBehaviour::kRespond, ours);
  platform::set_extra_ca_file(ours.ca_file());
  platform::HttpSession lent;
  platform::HttpSession* objects[] = {nullptr, nullptr, &lent, &lent, nullptr};
  for (platform::HttpSession* object : objects) {
    HttpRequestOptions o;
    o.request_url = server.url("/");
    o.timeout_seconds = 5;
    o.reuse_com_object = object;
    EXPECT_EQ(send_http_request(o), "ok");
  }
  EXPECT_EQ(server.connection_count(), 5);
  EXPECT_EQ(server.resumed_sessions(), 4);
}

}  // namespace
}  // namespace quill::collector
