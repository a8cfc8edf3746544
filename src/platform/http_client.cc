#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <linux/tcp.h>  // tcp_info with tcpi_bytes_received, which glibc's copy lacks
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/thread_stop.h"
#include "platform/trust_store.h"

namespace quill::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a running transfer looks at the stop request and the stall limit.
constexpr int kPollMs = 40;

// libcurl's global set-up, done once; false when it failed.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool name_is(std::string_view name, const char* wanted) {
  return name.size() == std::strlen(wanted) && strncasecmp(name.data(), wanted, name.size()) == 0;
}

bool header_acceptable(const HttpHeader& h) {
  if (h.name.empty()) return false;
  for (const std::string* s : {&h.name, &h.value}) {
    if (s->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  }
  return true;
}

// True when a line of that name (any case) will be sent.
bool has_header(const HttpTransfer& t, const char* name) {
  for (const auto& h : t.headers) {
    if (header_acceptable(h) && name_is(h.name, name)) return true;
  }
  return false;
}

// Owns a curl_slist.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  // "Name: value"; an empty value still sends the line ("Name;" in libcurl's spelling).
  void add(std::string_view name, std::string_view value) {
    std::string line(name);
    line += value.empty() ? ";" : ": ";
    line += value;
    append(line);
  }
  // "Name:" tells libcurl to leave out a header of its own.
  void suppress(std::string_view name) { append(std::string(name) + ":"); }
  curl_slist* get() const { return list_; }

 private:
  void append(const std::string& line) {
    if (curl_slist* l = curl_slist_append(list_, line.c_str())) list_ = l;
  }
  curl_slist* list_ = nullptr;
};

// What the callbacks of one transfer collect.
struct TransferState {
  CURL* easy = nullptr;
  std::string body;
  std::string headers;
  std::size_t header_bytes = 0;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  // The transfer's open sockets.
  std::vector<curl_socket_t> sockets;
  // Whether the connection of the current request stands: set when its request is about to go
  // out, for the request that follows `redirects` redirects; cleared when its socket closes. A
  // later redirect count means a new request whose connection may still be in the making.
  bool stands = false;
  long redirects = 0;
  // The socket of that connection, when found among `sockets`, and the bytes it had received
  // when last looked at. Only its bytes restart the stall limit.
  curl_socket_t reading = CURL_SOCKET_BAD;
  std::uint64_t reading_received = 0;
};

// The libcurl handles of one transfer: an easy handle and the multi handle that runs it, so
// that the transfer can be polled for a stop. Every connection the transfer opened is in the
// multi handle's cache, and its cleanup closes them. The easy handle leaves its TLS session
// share when it is cleaned up, so the handles must end before the trust that holds the share,
// and before the callback state and header lists they point to.
class TransferHandles {
 public:
  TransferHandles() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  ~TransferHandles() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
  }
  TransferHandles(const TransferHandles&) = delete;
  TransferHandles& operator=(const TransferHandles&) = delete;

  bool valid() const { return easy_ && multi_; }
  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }
  bool add() {
    added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    return added_;
  }

 private:
  CURL* const easy_;
  CURLM* const multi_;
  bool added_ = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  size_t len = size * count;
  if (state->body.size() + len > kMaxBodyBytes) return 0;  // aborts: nothing is half-kept
  if (state->body.empty()) {
    // One allocation for the whole body when its length is announced.
    curl_off_t announced = -1;
    curl_easy_getinfo(state->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && announced <= static_cast<curl_off_t>(kMaxBodyBytes)) {
      state->body.reserve(static_cast<std::size_t>(announced));
    }
  }
  state->body.append(data, len);
  state->last_activity = Clock::now();
  return len;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  size_t len = size * count;
  state->last_activity = Clock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect, a proxy's CONNECT answer or "100 Continue"):
    // only the last one's lines are kept.
    state->headers.clear();
    state->header_bytes = 0;
    return len;
  }
  if (line.empty()) return len;
  state->header_bytes += len;
  if (state->header_bytes > kMaxHeaderBytes) return 0;
  state->headers.append(line);
  state->headers.append("\r\n");
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* state = static_cast<TransferState*>(user);
  if (down != state->last_down || up != state->last_up) {
    state->last_down = down;
    state->last_up = up;
    state->last_activity = Clock::now();
  }
  return stop_requested_for_this_thread() ? 1 : 0;
}

// The kernel's count of the bytes a TCP socket has received; false when it cannot be read.
bool bytes_received(curl_socket_t fd, std::uint64_t& received) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return false;
  }
  received = info.tcpi_bytes_received;
  return true;
}

// True when `address` is the numeric address `ip` (as libcurl writes it) with `port`.
bool address_is(const sockaddr_storage& address, const char* ip, int port) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    in_addr wanted{};
    return ::inet_pton(AF_INET, ip, &wanted) == 1 && wanted.s_addr == v4.sin_addr.s_addr &&
           ntohs(v4.sin_port) == port;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    in6_addr wanted{};
    return ::inet_pton(AF_INET6, ip, &wanted) == 1 &&
           std::memcmp(&wanted, &v6.sin6_addr, sizeof wanted) == 0 && ntohs(v6.sin6_port) == port;
  }
  return false;
}

// The socket of the transfer connected from local_ip:local_port to peer_ip:peer_port, or
// CURL_SOCKET_BAD.
curl_socket_t find_socket(const TransferState& state, const char* peer_ip, int peer_port,
                          const char* local_ip, int local_port) {
  for (curl_socket_t fd : state.sockets) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
        address_is(local, local_ip, local_port) && address_is(peer, peer_ip, peer_port)) {
      return fd;
    }
  }
  return CURL_SOCKET_BAD;
}

// Called once the connection of a request stands (made, or one kept from before the redirect
// that led here), right before the request goes out: from now on the stall limit bounds the
// request, and only this connection's bytes restart it.
int on_connected(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto* state = static_cast<TransferState*>(user);
  state->stands = true;
  state->redirects = 0;
  curl_easy_getinfo(state->easy, CURLINFO_REDIRECT_COUNT, &state->redirects);
  state->reading = find_socket(*state, peer_ip, peer_port, local_ip, local_port);
  state->reading_received = 0;
  if (state->reading != CURL_SOCKET_BAD) bytes_received(state->reading, state->reading_received);
  state->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// The transfer opens and closes its sockets itself, so that it knows which are its own.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* state = static_cast<TransferState*>(user);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  state->sockets.push_back(fd);
  return fd;
}

// A closed socket leaves the transfer at once: its number may come back as another thread's
// socket. When it was the connection the transfer reads from, no connection stands until the
// next one does (libcurl makes a fresh one when a kept connection died under a request).
int on_close_socket(void* user, curl_socket_t fd) {
  auto* state = static_cast<TransferState*>(user);
  std::erase(state->sockets, fd);
  if (fd == state->reading) {
    state->reading = CURL_SOCKET_BAD;
    state->stands = false;
  }
  return ::close(fd);
}

// True when the connection the transfer reads from has received bytes since the last look. The
// kernel's count sees every byte as it arrives, also of a header line, a chunk-size line or a
// TLS record that is not yet whole, which libcurl hands on only once it is. Bytes of other
// connections (one a redirect left idle, whose server may write to it, or close it) do not
// count.
bool received_more(TransferState& state) {
  std::uint64_t received = 0;
  if (state.reading == CURL_SOCKET_BAD || !bytes_received(state.reading, received) ||
      received == state.reading_received) {
    return false;
  }
  state.reading_received = received;
  return true;
}

// True while the connection of the transfer's current request stands; false while it is being
// resolved, connected or its TLS handshake runs, also after a redirect, when only the connect
// limit bounds it.
bool connection_stands(const TransferState& state) {
  if (!state.stands) return false;
  long redirects = 0;
  curl_easy_getinfo(state.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  return redirects == state.redirects;
}

// Hands the connection the shared CA store of its transfer's trust (system CAs plus the extra
// CA file) in place of one libcurl would parse from the bundle for every connection. Peer
// verification stays on: libcurl has set it on this context, and checks the host name itself
// after the handshake.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto* trust = static_cast<const TrustStore*>(user);
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), trust->new_store_reference());
  return CURLE_OK;
}

bool http_or_https(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    return url.size() >= scheme.size() &&
           strncasecmp(url.data(), scheme.data(), scheme.size()) == 0;
  };
  return starts("http://") || starts("https://");
}

// Sets every option of one transfer on a fresh handle. False when libcurl refuses one that
// safety depends on. `trust` must outlive the handle.
bool configure(CURL* easy, const HttpTransfer& t, const TransferTimeouts& limits,
               const std::string& url, const TrustStore& trust, TransferState& state,
               HeaderList& headers, HeaderList& proxy_headers) {
  bool ok = true;
  auto must = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  must(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
  must(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  must(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  must(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t.follow_redirects ? 1L : 0L));
  must(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)));
  must(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  // An abandoned transfer leaves a name lookup still running to finish on its own instead of
  // waiting for it.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  must(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
  if (t.method != "HEAD") {
    // Refuses an announced oversized body before it comes; on_body stops the others.
    must(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes)));
  }
  must(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms));
  must(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limits.total_ms));
  must(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  must(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  // TLS 1.3's own three suites, AES-128-GCM first as browsers ask: fewer rounds, about a quarter
  // less CPU per byte than AES-256-GCM, which OpenSSL would put first.
  curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS,
                   "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  // libcurl loads no CA file or directory of its own: on_ssl_context supplies the store, and
  // TLS sessions are resumed only from those verified under the same store.
  must(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr));
  must(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  must(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context));
  must(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &trust));
  if (CURLSH* sessions = trust.session_share()) {
    must(curl_easy_setopt(easy, CURLOPT_SHARE, sessions));
  }
  // An empty proxy (and no-proxy list) keeps the environment's proxy variables out.
  must(curl_easy_setopt(easy, CURLOPT_PROXY, t.proxy.c_str()));
  must(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));

  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);
  must(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket));
  must(curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &state));
  must(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket));
  must(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &state));

  // Method and body. POST keeps libcurl's own POST so that a 301/302/303 turns it into a GET.
  bool send_body = !t.body.empty() || t.method == "POST";
  if (t.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    send_body = false;
  } else if (send_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.data());
    if (t.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
  } else if (t.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
  }

  bool proxied = !t.proxy.empty();
  for (const auto& h : t.headers) {
    if (!header_acceptable(h)) continue;
    if (proxied && name_is(h.name, "Proxy-Authorization")) {
      proxy_headers.add(h.name, h.value);
    } else {
      headers.add(h.name, h.value);
    }
  }
  // Only what the caller gave goes out: no Accept, Expect or form Content-Type of libcurl's.
  if (!has_header(t, "Accept")) headers.suppress("Accept");
  if (!has_header(t, "Expect")) headers.suppress("Expect");
  if (send_body && !has_header(t, "Content-Type")) headers.suppress("Content-Type");
  if (proxied) proxy_headers.suppress("Proxy-Connection");
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxy_headers.get());
  return ok;
}

}  // namespace

HttpSession::HttpSession() { curl_ready(); }

HttpSession::~HttpSession() = default;

bool HttpSession::valid() const { return curl_ready(); }

HttpResponse HttpSession::perform(const HttpTransfer& transfer) {
  HttpResponse failed;
  if (!valid() || !http_or_https(transfer.url) || stop_requested_for_this_thread()) return failed;

  const std::shared_ptr<const TrustStore> trust = current_trust_store();
  if (!trust) return failed;
  const std::string url = encode_url_for_wire(transfer.url);
  TransferState state;
  HeaderList headers;
  HeaderList proxy_headers;
  // Declared last, so that it ends first: the handles point to everything above.
  TransferHandles handles;
  if (!handles.valid()) return failed;
  CURL* easy = handles.easy();
  CURLM* multi = handles.multi();
  state.easy = easy;
  const TransferTimeouts limits = transfer.limits.value_or(transfer_timeouts(transfer.timeout_ms));
  if (!configure(easy, transfer, limits, url, *trust, state, headers, proxy_headers)) {
    return failed;
  }
  if (!handles.add()) return failed;

  const auto stall_limit = std::chrono::milliseconds(limits.stall_ms);
  bool abandoned = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      abandoned = true;
      break;
    }
    if (running == 0) break;
    // Once the connection stands, any byte it receives, in any part of the answer, restarts the
    // stall limit; before, libcurl's connect limit bounds it.
    const bool stands = connection_stands(state);
    if (stands && received_more(state)) state.last_activity = Clock::now();
    if (stop_requested_for_this_thread() ||
        (stands && Clock::now() - state.last_activity > stall_limit)) {
      abandoned = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }

  CURLcode result = CURLE_FAILED_INIT;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (abandoned || result != CURLE_OK) return failed;

  HttpResponse response;
  response.ok = true;
  response.body = std::move(state.body);
  response.headers = std::move(state.headers);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace quill::platform
