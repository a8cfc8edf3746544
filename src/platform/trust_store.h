// What the TLS connections of the HTTP layer trust: the system's certificate authorities (the
// bundle file and the hashed directory libcurl was built with) and those of the extra CA file
// (set_extra_ca_file in http_client.h), with the TLS sessions established under them.
//
// Parsing the system bundle costs tens of milliseconds, so one store is built and shared by
// every connection, and a new one only when the extra CA file's path or bytes change (the file
// is read again for every request and compared with the one the store was built from). The
// sessions verified under a store are kept with it, so a connection resumes a session only
// under the trust that verified it. Safe for concurrent use.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <mutex>

namespace quill::platform {

// The largest extra CA file read; far more than any CA bundle. A larger file is taken as
// unreadable, and nothing in it is trusted.
inline constexpr std::size_t kMaxCaFileBytes = 16u << 20;

// One version of the trust; immutable once built.
class TrustStore {
 public:
  explicit TrustStore(X509_STORE* store);  // takes the reference
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // A new reference to the CA store, for one TLS context (SSL_CTX_set_cert_store takes it).
  X509_STORE* new_store_reference() const;
  // The libcurl share holding this version's TLS sessions, or null. An easy handle that uses
  // it must be detached (CURLOPT_SHARE null) before its holder lets go of this object.
  CURLSH* session_share() const { return sessions_; }

 private:
  static void lock_share(CURL*, curl_lock_data, curl_lock_access, void* self);
  static void unlock_share(CURL*, curl_lock_data, void* self);

  X509_STORE* const store_;
  mutable std::mutex share_mu_;  // serialises libcurl's use of the session cache across threads
  CURLSH* sessions_ = nullptr;
};

// The current version, built on first use and again when the extra CA file changes; null only
// when OpenSSL cannot allocate a store.
std::shared_ptr<const TrustStore> current_trust_store();

// How many versions have been built in this process so far (for tests).
int trust_store_builds();

}  // namespace quill::platform
