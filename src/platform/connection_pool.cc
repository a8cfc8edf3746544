#include "platform/connection_pool.h"

#include <poll.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace quill::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::chrono::milliseconds::rep> g_idle_limit_ms{
    std::chrono::milliseconds(kMaxIdleAge).count()};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// "scheme://host:port" of a URL, or the URL itself when libcurl cannot parse it.
std::string origin_of(std::string_view url) {
  std::string text(url);
  CURLU* parsed = curl_url();
  if (!parsed) return text;
  std::string origin;
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = lower_ascii(std::string(scheme) + "://" + host + ":" + port);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin.empty() ? text : origin;
}

// The idle handles, the most recently given back last. Handles leave it under the lock and are
// closed after it is released: closing connections is no work to do while others wait.
class Pool {
 public:
  std::unique_ptr<CurlHandles> take(const std::string& key,
                                    const std::shared_ptr<const TrustStore>& trust) {
    std::vector<std::unique_ptr<CurlHandles>> dropped;
    std::unique_ptr<CurlHandles> found;
    {
      std::scoped_lock lock(mu_);
      drop_expired(Clock::now(), dropped);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->trust() != trust) {
          // Verified under other CAs: never used again.
          dropped.push_back(std::move(*it));
        } else if (!found && (*it)->key() == key) {
          found = std::move(*it);
        }
      }
      std::erase(idle_, nullptr);
    }
    return found;  // `dropped` closes its handles now, outside the lock
  }

  void give_back(std::unique_ptr<CurlHandles> handles) {
    std::vector<std::unique_ptr<CurlHandles>> dropped;
    {
      std::scoped_lock lock(mu_);
      if (!reuse_) {
        dropped.push_back(std::move(handles));
        return;
      }
      const auto now = Clock::now();
      handles->idle_since = now;
      idle_.push_back(std::move(handles));
      drop_expired(now, dropped);
      while (idle_.size() > kMaxIdleHandles) {
        dropped.push_back(std::move(idle_.front()));
        idle_.erase(idle_.begin());
      }
    }
  }

  void set_reuse(bool on) {
    std::vector<std::unique_ptr<CurlHandles>> dropped;
    std::scoped_lock lock(mu_);
    reuse_ = on;
    if (!on) dropped.swap(idle_);
  }

  std::size_t size() {
    std::scoped_lock lock(mu_);
    return idle_.size();
  }

 private:
  // REQUIRES: mu_ held.
  void drop_expired(Clock::time_point now, std::vector<std::unique_ptr<CurlHandles>>& dropped) {
    const auto limit = connection_idle_limit();
    for (auto& h : idle_) {
      if (now - h->idle_since > limit) dropped.push_back(std::move(h));
    }
    std::erase(idle_, nullptr);
  }

  std::mutex mu_;
  bool reuse_ = true;                               // GUARDED_BY(mu_)
  std::vector<std::unique_ptr<CurlHandles>> idle_;  // GUARDED_BY(mu_)
};

// Never destroyed: request objects on any thread may give back handles until the process ends.
Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

}  // namespace

CurlHandles::CurlHandles(CURL* easy, CURLM* multi, std::string key,
                         std::shared_ptr<const TrustStore> trust)
    : easy_(easy), multi_(multi), key_(std::move(key)), trust_(std::move(trust)) {}

std::unique_ptr<CurlHandles> CurlHandles::create(std::string key,
                                                 std::shared_ptr<const TrustStore> trust) {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return nullptr;
  }
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxConnectionsPerHandles);
  return std::unique_ptr<CurlHandles>(
      new CurlHandles(easy, multi, std::move(key), std::move(trust)));
}

CurlHandles::~CurlHandles() {
  // The easy handle is in no multi handle between transfers; the multi handle closes the
  // connections it keeps.
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

std::string connection_key(std::string_view wire_url, std::string_view proxy,
                           std::string_view proxy_credentials) {
  std::string key = origin_of(wire_url);
  key += '\n';
  key += proxy;
  key += '\n';
  key += proxy_credentials;
  return key;
}

bool CurlHandles::kept_connection_unsettled() const {
  if (kept_socket_ == CURL_SOCKET_BAD) return false;
  pollfd p{kept_socket_, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;  // readable, closed, in error, or the check failed
}

std::unique_ptr<CurlHandles> take_handles(const std::string& key,
                                          const std::shared_ptr<const TrustStore>& trust) {
  std::unique_ptr<CurlHandles> kept = pool().take(key, trust);
  if (kept && !kept->kept_connection_unsettled()) return kept;
  kept.reset();  // closes its connections
  return CurlHandles::create(key, trust);
}

void give_back_handles(std::unique_ptr<CurlHandles> handles) {
  if (!handles) return;
  if (handles->spoiled()) return;  // closed here
  pool().give_back(std::move(handles));
}

void set_connection_reuse(bool on) { pool().set_reuse(on); }

std::chrono::milliseconds connection_idle_limit() {
  return std::chrono::milliseconds(g_idle_limit_ms.load(std::memory_order_relaxed));
}

void set_connection_idle_limit(std::chrono::milliseconds limit) {
  g_idle_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

std::size_t idle_handles() { return pool().size(); }

}  // namespace quill::platform
