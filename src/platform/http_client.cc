#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/connection_pool.h"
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

// What a transfer tells its proxy about its user: the Proxy-Authorization lines it sends there.
std::string proxy_credentials(const HttpTransfer& t) {
  std::string credentials;
  if (t.proxy.empty()) return credentials;
  for (const auto& h : t.headers) {
    if (header_acceptable(h) && name_is(h.name, "Proxy-Authorization")) {
      credentials += h.value;
      credentials += '\n';
    }
  }
  return credentials;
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
  bool connected = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  // The trust this transfer verifies against; kept for its whole run.
  std::shared_ptr<const TrustStore> trust;
};

// Detaches the easy handle from its transfer's session share on every way out of a transfer,
// before the transfer's hold on that share's trust ends.
class ShareDetach {
 public:
  explicit ShareDetach(CURL* easy) : easy_(easy) {}
  ~ShareDetach() { curl_easy_setopt(easy_, CURLOPT_SHARE, nullptr); }
  ShareDetach(const ShareDetach&) = delete;
  ShareDetach& operator=(const ShareDetach&) = delete;

 private:
  CURL* easy_;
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

// Called once a connection stands, right before the request goes out.
int on_connected(void* user, char*, char*, int, int) {
  auto* state = static_cast<TransferState*>(user);
  state->connected = true;
  state->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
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

// Sets every option of one transfer on a freshly reset handle. False when libcurl refuses one
// that safety depends on.
bool configure(CURL* easy, const HttpTransfer& t, const std::string& url, TransferState& state,
               HeaderList& headers, HeaderList& proxy_headers) {
  TransferTimeouts limits = transfer_timeouts(t.timeout_ms);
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
  // A kept connection idle for longer is closed rather than used (connection_pool.h).
  const auto idle_limit = std::chrono::ceil<std::chrono::seconds>(connection_idle_limit());
  must(curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(idle_limit.count())));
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
  if (!state.trust) return false;
  must(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr));
  must(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  must(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context));
  must(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, state.trust.get()));
  if (CURLSH* sessions = state.trust->session_share()) {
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

HttpSession::~HttpSession() { give_back_handles(std::move(handles_)); }

bool HttpSession::valid() const { return curl_ready(); }

HttpResponse HttpSession::perform(const HttpTransfer& transfer) {
  HttpResponse failed;
  if (!valid() || !http_or_https(transfer.url) || stop_requested_for_this_thread()) return failed;

  std::shared_ptr<const TrustStore> trust = current_trust_store();
  if (!trust) return failed;
  std::string url = encode_url_for_wire(transfer.url);
  const std::string key = connection_key(url, transfer.proxy, proxy_credentials(transfer));
  if (handles_ && (handles_->trust() != trust || handles_->spoiled() ||
                   handles_->kept_connection_unsettled())) {
    // Connections verified under CAs no longer trusted are not used again, nor handles whose
    // last transfer was abandoned or whose server has sent more since.
    handles_.reset();
  } else if (handles_ && handles_->key() != key) {
    // Elsewhere, or through another proxy: this object's connections wait in the pool.
    give_back_handles(std::move(handles_));
  }
  if (!handles_) handles_ = take_handles(key, trust);
  if (!handles_) return failed;

  CURL* easy = handles_->easy();
  CURLM* multi = handles_->multi();
  curl_easy_reset(easy);
  TransferState state;
  state.easy = easy;
  state.trust = std::move(trust);
  ShareDetach detach(easy);
  HeaderList headers;
  HeaderList proxy_headers;
  if (!configure(easy, transfer, url, state, headers, proxy_headers)) return failed;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    handles_->mark_spoiled();
    return failed;
  }

  const long stall_ms = transfer_timeouts(transfer.timeout_ms).stall_ms;
  bool abandoned = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      abandoned = true;
      break;
    }
    if (running == 0) break;
    if (stop_requested_for_this_thread() ||
        (state.connected &&
         Clock::now() - state.last_activity > std::chrono::milliseconds(stall_ms))) {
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
  curl_socket_t kept = CURL_SOCKET_BAD;
  if (!abandoned && result == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &kept);
  handles_->set_kept_socket(kept);
  curl_multi_remove_handle(multi, easy);
  // An abandoned transfer's connection is closed by its removal; the handles are not kept.
  if (abandoned) handles_->mark_spoiled();
  if (abandoned || result != CURLE_OK) return failed;

  HttpResponse response;
  response.ok = true;
  response.body = std::move(state.body);
  response.headers = std::move(state.headers);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace quill::platform
