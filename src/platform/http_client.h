// Synchronous HTTP transfers over libcurl: the program's HTTP request object.
//
// One HttpSession is one request object. It sends exactly the header lines it is given (plus
// Host, and Content-Length for a body), follows redirects only between http and https, verifies
// TLS certificates and host names against the system CA store plus an optional extra CA file
// (parsed once and shared by every connection, platform/trust_store.h), refuses bodies over
// kMaxBodyBytes, and abandons a transfer within about 100 ms once the calling thread's stop is
// requested or the program is closing (platform/thread_stop.h). Every failure comes back as a
// response with ok == false, an empty body, empty headers and status 0.
//
// Every transfer opens its own connections and closes them when it ends, so no connection
// outlives its transfer, also in a request object that serves several: nothing a server sends
// beyond an answer can be taken for the answer to another request. A redirect within one
// transfer may go on over the connection it came on.
//
// A session is not safe for concurrent use: one thread at a time. Different sessions may run on
// any threads at once; they share only the trusted CAs and the TLS sessions verified under them
// (platform/trust_store.h). set_extra_ca_file is safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::platform {

inline constexpr std::size_t kMaxBodyBytes = 32u << 20;
// All header lines of one response together; more is a broken or hostile server.
inline constexpr std::size_t kMaxHeaderBytes = 1u << 20;
inline constexpr int kMaxRedirects = 10;

struct HttpHeader {
  std::string name;
  std::string value;
};

// The time limits of one transfer. connect_ms bounds resolving, connecting and the TLS
// handshake of each connection the transfer makes, also of one a redirect leads to. stall_ms
// bounds, once that connection stands, any wait for the next byte on it: only bytes of the
// connection the transfer reads its current answer from count, none of a connection a redirect
// left idle. total_ms bounds the whole transfer, so that a server that trickles bytes forever
// cannot hold a thread.
struct TransferTimeouts {
  long connect_ms;
  long stall_ms;
  long total_ms;
};

struct HttpTransfer {
  std::string method = "GET";  // GET, POST, HEAD, PUT, OPTIONS, DELETE, TRACE, CONNECT
  std::string url;             // GBK bytes; only http:// and https:// are fetched
  // Sent in this order. A line with an empty name or with CR, LF or NUL anywhere is refused
  // (skipped). "Proxy-Authorization" goes to the proxy only, when a proxy is set.
  std::vector<HttpHeader> headers;
  std::string body;     // sent when not empty; POST always sends one (maybe empty)
  int timeout_ms = -1;  // -1: the layer's own time-outs, see transfer_timeouts
  std::string proxy;    // "host:port" of an HTTP proxy; empty: direct (no env proxies)
  bool follow_redirects = true;
  // For tests: these limits in place of those timeout_ms gives (which sets the connect and the
  // stall limit alike), so that a test can tell the two apart in seconds. The program leaves it
  // unset.
  std::optional<TransferTimeouts> limits;
};

struct HttpResponse {
  bool ok = false;
  std::string body;
  // The header lines of the final response, without its status line, each ending in "\r\n".
  std::string headers;
  int status = 0;
};

// timeout_ms >= 1: that for connecting and for a stall, four times it for the whole transfer
// (the sum of the four phases a request passes). Anything else: the layer's own, 60 s to
// connect, 30 s for a stall, 120 s in all.
TransferTimeouts transfer_timeouts(int timeout_ms);

// The URL as it goes on the wire: bytes at or above 0x80 (GBK characters) become the
// percent-encoded UTF-8 of their characters, blanks and control bytes are percent-encoded,
// everything else stays.
std::string encode_url_for_wire(std::string_view gbk_url);

// CA certificates (PEM) trusted in addition to the system store, for every later TLS handshake
// of every session. An empty path removes it. A file that cannot be read adds nothing. A change
// of the path, or of the bytes of the file it names, applies to the next request: no TLS session
// verified before it is resumed after it.
void set_extra_ca_file(std::string path);
std::string extra_ca_file();

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // False when libcurl could not be set up; perform then always fails.
  bool valid() const;

  // Runs one transfer to its end, over connections of its own that it closes before returning.
  HttpResponse perform(const HttpTransfer& transfer);
};

}  // namespace quill::platform
