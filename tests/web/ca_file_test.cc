// The extra CA file as a machine may hold it: exactly as large as the layer reads, or one byte
// larger; its last certificate without a final line break; a FIFO; and the descriptors that
// reading it for every request leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "collector/web/http_request.h"
#include "platform/http_client.h"
#include "platform/trust_store.h"
#include "raw_tcp_server.h"
#include "test_certificates.h"
#include "test_web_server.h"
#include "web_test_util.h"

namespace quill::collector {
namespace {

using test::BackgroundCall;
using test::RawTcpServer;
using test::TestCertificates;
using test::TestWebServer;
using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Lines of text that are no certificate, `size` bytes in all.
std::string filler(std::size_t size) {
  std::string line(1023, 'x');
  line += '\n';
  std::string text;
  text.reserve(size);
  while (text.size() + line.size() <= size) text += line;
  text.append(size - text.size(), '\n');
  return text;
}

// How many descriptors of the process are open on anything but a socket. Sockets are left out:
// a test server may still be closing its side of a connection.
int open_non_socket_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && !target.starts_with("socket:")) ++count;
  }
  return count;
}

class CaFileTest : public ::testing::Test {
 protected:
  CaFileTest() {
    std::string base = std::filesystem::temp_directory_path() / "quill-ca-XXXXXX";
    if (mkdtemp(base.data())) dir_ = base;
    server_.serve("/secret", "over tls");
    server_.start();
  }
  ~CaFileTest() override {
    platform::set_extra_ca_file("");
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // An HTTPS GET to the fixture's server under `ca_file`: its body, empty when refused.
  std::string fetch_under(const std::string& ca_file) {
    platform::set_extra_ca_file(ca_file);
    return send_http_request(server_.url("/secret"), 5);
  }

  TestCertificates certs_;
  TestWebServer server_{certs_};
  std::string dir_;
};

// A file of exactly the size limit is read whole: its CA, at the very end, is trusted. One byte
// more and nothing of the file is trusted, not even a CA at its start.
TEST_F(CaFileTest, AFileOfExactlyTheLimitIsReadAndNothingOfALargerOne) {
  ASSERT_FALSE(dir_.empty());
  const std::string ca = read_file(certs_.ca_file());
  ASSERT_FALSE(ca.empty());
  struct Case {
    const char* name;
    std::string text;
    const char* body;
  } cases[] = {
      {"the limit, CA last", filler(platform::kMaxCaFileBytes - ca.size()) + ca, "over tls"},
      {"one byte more, CA first", ca + filler(platform::kMaxCaFileBytes + 1 - ca.size()), ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.text.size() - platform::kMaxCaFileBytes, c.body[0] ? 0u : 1u) << c.name;
    const std::string path = dir_ + "/bundle.pem";
    write_file(path, c.text);
    EXPECT_EQ(fetch_under(path), c.body) << c.name;
  }
}

// The last certificate counts although no line break follows its end line.
TEST_F(CaFileTest, TheLastCertificateOfAFileWithoutAFinalLineBreakIsTrusted) {
  ASSERT_FALSE(dir_.empty());
  TestCertificates other;
  std::string ours = read_file(certs_.ca_file());
  ASSERT_EQ(ours.back(), '\n');
  ours.pop_back();
  const std::string path = dir_ + "/bundle.pem";
  write_file(path, read_file(other.ca_file()) + ours);
  EXPECT_EQ(fetch_under(path), "over tls");
}

// A FIFO as the CA file holds no CA and never holds up a request, whether nothing has it open
// for writing or a writer keeps it open and sends nothing. Should a request wait all the same,
// the test lets it go after 10 s, so that it fails instead of hanging.
TEST_F(CaFileTest, AFifoNeverBlocksARequest) {
  ASSERT_FALSE(dir_.empty());
  RawTcpServer plain;
  for (bool writer : {false, true}) {
    SCOPED_TRACE(writer ? "a silent writer" : "no writer");
    const std::string fifo = dir_ + (writer ? "/with-writer" : "/without-writer");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int held = writer ? ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
    ASSERT_EQ(held >= 0, writer);
    platform::set_extra_ca_file(fifo);
    BackgroundCall call([url = plain.url("/")] { return send_http_request(url, 5) + "|done"; });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!call.done() && Clock::now() < deadline) test::sleep_ms(10);
    const bool ended_by_itself = call.done();
    if (held >= 0) ::close(held);
    // A reader waiting to open the FIFO or to read from it gets an end of file.
    const int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) ::close(release);
    EXPECT_EQ(call.join(), "ok|done");
    EXPECT_TRUE(ended_by_itself);
  }
  // The server of the fixture stays untrusted: the FIFO added nothing.
  EXPECT_EQ(send_http_request(server_.url("/secret"), 5), "");
}

// The CA file is read for every request, and every read closes what it opened.
TEST_F(CaFileTest, RequestsUnderACaFileLeaveNoDescriptorOpen) {
  ASSERT_EQ(fetch_under(certs_.ca_file()), "over tls");  // builds the trust once
  const int before = open_non_socket_descriptors();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fetch_under(certs_.ca_file()), "over tls");
  EXPECT_EQ(open_non_socket_descriptors(), before);
}

}  // namespace
}  // namespace quill::collector
