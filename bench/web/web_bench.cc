// Sequential GETs of a 100 KB loopback page: send_http_request (one request object per call,
// as every caller does, and one lent object), next to the curl tool run once per request and
// once for all requests; the same GETs over HTTPS next to HTTP, with their ratio, with fresh
// request objects and with a lent one; then decode_utf8_bytes of a 1 MiB page next to the
// iconv tool.
//
// Usage: web_bench [requests=300] [decode_rounds=50]. Prints one line per measurement.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collector/web/http_request.h"
#include "collector/web/page_text.h"
#include "platform/http_client.h"
#include "test_certificates.h"
#include "test_web_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program (no shell) with stdout to /dev/null; true when it exits with 0.
bool run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A page of markup and Chinese text, `bytes` long or a little more, in UTF-8.
std::string make_page(std::size_t bytes) {
  std::string page = "<html><head><meta charset=utf-8><title>bench</title></head><body>\n";
  const std::string para =
      "<p>\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE6\xAE\xB5\xE7\x94\xA8\xE6\x9D\xA5\xE6\xB5\x8B"
      "\xE8\xAF\x95\xE7\x9A\x84\xE6\x96\x87\xE7\xAB\xA0\xE6\xAD\xA3\xE6\x96\x87\xEF\xBC\x8C"
      "with some ASCII words, 2024-01-02, and punctuation.</p>\n";
  while (page.size() < bytes) page += para;
  return page + "</body></html>\n";
}

void report(const char* what, int count, double secs, const char* unit) {
  std::printf("%-58s %10.1f %s  (%d in %.2f s)\n", what, count / secs, unit, count, secs);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quill;
  int requests = argc > 1 ? std::atoi(argv[1]) : 300;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 50;

  test::TestWebServer server;
  const std::string page = make_page(100 * 1024);
  server.serve("/page.html", page);
  // As web servers do: small writes go out at once (otherwise a TLS response waits about
  // 40 ms for the client's delayed acknowledgement).
  auto like_a_web_server = [](test::TestWebServer& s) { s.routes().set_tcp_nodelay(true); };
  like_a_web_server(server);
  server.start();
  const std::string url = server.url("/page.html");
  std::printf("page %zu bytes at %s\n", page.size(), url.c_str());

  auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    if (collector::send_http_request(url, 10).size() != page.size()) return 1;
  }
  report("send_http_request, a fresh request object per call", requests, seconds_since(start),
         "GET/s");

  platform::HttpSession session;
  start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    collector::HttpRequestOptions o;
    o.request_url = url;
    o.timeout_seconds = 10;
    o.reuse_com_object = &session;
    if (collector::send_http_request(o).size() != page.size()) return 1;
  }
  report("send_http_request, one lent request object", requests, seconds_since(start), "GET/s");

  int tool_runs = std::max(1, requests / 10);  // each run pays a process start
  start = Clock::now();
  for (int i = 0; i < tool_runs; ++i) {
    if (!run_tool({"curl", "-s", "-o", "/dev/null", url})) {
      std::printf("curl tool not available\n");
      tool_runs = 0;
      break;
    }
  }
  if (tool_runs > 0) {
    report("curl tool, one process per request", tool_runs, seconds_since(start), "GET/s");
    std::vector<std::string> args = {"curl", "-s"};
    for (int i = 0; i < requests; ++i) {
      args.push_back("-o");
      args.push_back("/dev/null");
      args.push_back(url);
    }
    start = Clock::now();
    if (run_tool(args)) {
      report("curl tool, one process for all requests", requests, seconds_since(start), "GET/s");
    }
  }

  // HTTPS against HTTP: the same page through the same client path, with a fresh request object
  // per call, as the program makes every request, and with one lent request object. Either
  // way every request opens a connection of its own; over TLS the handshake resumes the TLS
  // session of an earlier one. Each run alternates HTTP and HTTPS so that a change of machine
  // load hits both; the best of seven runs of each is taken.
  {
    test::TestCertificates certs;
    test::TestWebServer tls_server(certs);
    tls_server.serve("/page.html", page);
    like_a_web_server(tls_server);
    tls_server.start();
    platform::set_extra_ca_file(certs.ca_file());
    const std::string tls_url = tls_server.url("/page.html");
    auto per_request_ms = [&](const std::string& address, platform::HttpSession* lent) {
      const auto run_start = Clock::now();
      for (int i = 0; i < requests; ++i) {
        collector::HttpRequestOptions o;
        o.request_url = address;
        o.timeout_seconds = 10;
        o.reuse_com_object = lent;
        if (collector::send_http_request(o).size() != page.size()) return -1.0;
      }
      return seconds_since(run_start) * 1000 / requests;
    };
    struct Scheme {
      const char* how;
      bool lend;
    } schemes[] = {
        {"a fresh request object per call", false},
        {"one lent request object", true},
    };
    constexpr int kRuns = 7;
    for (const Scheme& scheme : schemes) {
      platform::HttpSession http_session;
      platform::HttpSession https_session;
      double http_ms = 1e9;
      double https_ms = 1e9;
      for (int run = 0; run < kRuns; ++run) {
        const double h = per_request_ms(url, scheme.lend ? &http_session : nullptr);
        const double t = per_request_ms(tls_url, scheme.lend ? &https_session : nullptr);
        if (h < 0 || t < 0) {
          std::printf("HTTPS comparison failed: a GET did not return the page\n");
          return 1;
        }
        http_ms = std::min(http_ms, h);
        https_ms = std::min(https_ms, t);
      }
      const std::string how = scheme.how;
      std::printf("%-58s %10.3f ms per GET\n", ("HTTP, " + how).c_str(), http_ms);
      std::printf("%-58s %10.3f ms per GET\n", ("HTTPS, " + how).c_str(), https_ms);
      std::printf("%-58s %10.2f x\n", ("HTTPS / HTTP, " + how).c_str(), https_ms / http_ms);
    }
    platform::set_extra_ca_file("");
  }

  const std::string big = make_page(1 << 20);
  const double mb = big.size() / 1e6;
  std::size_t sink = 0;
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) sink += collector::decode_utf8_bytes(big).size();
  double secs = seconds_since(start);
  std::printf("%-58s %10.1f MB/s  (%d x %.2f MB in %.2f s, %zu bytes out)\n",
              "decode_utf8_bytes of a 1 MiB page", rounds * mb / secs, rounds, mb, secs,
              sink / rounds);

  auto file = std::filesystem::temp_directory_path() / "quill-bench-page.html";
  std::ofstream(file, std::ios::binary) << big;
  start = Clock::now();
  bool iconv_ok = true;
  for (int i = 0; i < rounds && iconv_ok; ++i) {
    iconv_ok = run_tool({"iconv", "-c", "-f", "UTF-8", "-t", "GBK", file.string()});
  }
  secs = seconds_since(start);
  if (iconv_ok) {
    std::printf("%-58s %10.1f MB/s  (%d x %.2f MB in %.2f s, process start included)\n",
                "iconv tool on the same file", rounds * mb / secs, rounds, mb, secs);
  }
  // The part of that which is process start: the same runs on an empty file.
  auto empty = std::filesystem::temp_directory_path() / "quill-bench-empty.html";
  std::ofstream(empty, std::ios::binary).flush();
  start = Clock::now();
  for (int i = 0; i < rounds && iconv_ok; ++i) {
    iconv_ok = run_tool({"iconv", "-c", "-f", "UTF-8", "-t", "GBK", empty.string()});
  }
  if (iconv_ok) {
    std::printf("%-58s %10.2f ms per run\n", "iconv tool on an empty file (process start)",
                seconds_since(start) * 1000 / rounds);
  }
  std::filesystem::remove(file);
  std::filesystem::remove(empty);
  return 0;
}
