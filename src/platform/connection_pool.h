// The connections that request objects leave open, kept per process for later request objects.
//
// A request object (HttpSession) drives its transfers through one CurlHandles: an easy handle
// and the multi handle that runs it and keeps its connections open. When the object ends, its
// handles, with their connections, go back to this pool, filed under where they lead: the
// origin of their last request, the proxy it went through and the proxy credentials it carried,
// and the trust (trust_store.h) that verified them. The next request object to the same place
// under the same trust takes them over and carries on over their connection, unless the server
// has closed it or sent anything on it since its answer; a connection that dies just as the
// request goes out is replaced by libcurl, which sends the request again on a fresh one.
//
// Handles serve one request object, and so one thread, at a time: libcurl does not support
// sharing one connection cache between threads. The pool is bounded: at most kMaxIdleHandles
// handles wait, each keeping at most kMaxConnectionsPerHandles connections, none idle longer
// than kMaxIdleAge (connection_idle_limit); the oldest go first. Safe for concurrent use.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/trust_store.h"

namespace quill::platform {

inline constexpr std::size_t kMaxIdleHandles = 24;
inline constexpr long kMaxConnectionsPerHandles = 2;  // a page and the one it redirects to
inline constexpr std::chrono::seconds kMaxIdleAge{20};

// libcurl handles of one request object. Not safe for concurrent use.
class CurlHandles {
 public:
  // Null when libcurl gives no handle.
  static std::unique_ptr<CurlHandles> create(std::string key,
                                             std::shared_ptr<const TrustStore> trust);
  ~CurlHandles();
  CurlHandles(const CurlHandles&) = delete;
  CurlHandles& operator=(const CurlHandles&) = delete;

  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }
  const std::string& key() const { return key_; }
  // The trust every connection of these handles was verified under.
  const std::shared_ptr<const TrustStore>& trust() const { return trust_; }

  // Set when a transfer ended in a way that leaves the handles' state in doubt (an abandoned
  // transfer, a failure of the multi handle): such handles are closed, not kept.
  void mark_spoiled() { spoiled_ = true; }
  bool spoiled() const { return spoiled_; }

  // The socket of the connection the last transfer left open (CURL_SOCKET_BAD: none).
  void set_kept_socket(curl_socket_t socket) { kept_socket_ = socket; }
  // True when that connection has something to read while no request is out on it: bytes the
  // server sent beyond its answer, or its close. libcurl would take such bytes for the start of
  // the next answer, so these handles must not carry another request.
  bool kept_connection_unsettled() const;

  std::chrono::steady_clock::time_point idle_since;  // set by the pool

 private:
  CurlHandles(CURL* easy, CURLM* multi, std::string key, std::shared_ptr<const TrustStore> trust);

  CURL* const easy_;
  CURLM* const multi_;
  const std::string key_;
  const std::shared_ptr<const TrustStore> trust_;
  bool spoiled_ = false;
  curl_socket_t kept_socket_ = CURL_SOCKET_BAD;
};

// Where the connections of a transfer lead: the origin of `wire_url` (scheme, host and port),
// the proxy, and the proxy credentials. Transfers with different keys never share handles.
std::string connection_key(std::string_view wire_url, std::string_view proxy,
                           std::string_view proxy_credentials);

// Handles kept for `key` under `trust`, the most recently kept first; new handles when none
// wait (or reuse is off). Null when libcurl gives no handle.
std::unique_ptr<CurlHandles> take_handles(const std::string& key,
                                          const std::shared_ptr<const TrustStore>& trust);

// Keeps the handles for a later request object, or closes them (reuse off, spoiled, or the
// pool full of more recent ones). Null is ignored.
void give_back_handles(std::unique_ptr<CurlHandles> handles);

// Connection reuse across request objects, on by default. Turning it off closes every kept
// connection; from then on each request object opens its own and closes them at its end.
void set_connection_reuse(bool on);

// How long a connection may wait unused before it is closed instead of used: kMaxIdleAge
// unless a test sets another.
std::chrono::milliseconds connection_idle_limit();
void set_connection_idle_limit(std::chrono::milliseconds limit);

// How many handles wait in the pool now (for tests).
std::size_t idle_handles();

}  // namespace quill::platform
