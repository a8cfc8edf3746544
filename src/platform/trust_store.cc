#include "platform/trust_store.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/http_client.h"

namespace quill::platform {
namespace {

// The system locations libcurl was built with (empty when it has none).
struct SystemCaPaths {
  std::string bundle;
  std::string directory;
};

SystemCaPaths system_ca_paths() {
  SystemCaPaths paths;
  if (CURL* easy = curl_easy_init()) {
    char* value = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &value) == CURLE_OK && value) {
      paths.bundle = value;
    }
    value = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &value) == CURLE_OK && value) {
      paths.directory = value;
    }
    curl_easy_cleanup(easy);
  }
  return paths;
}

// One version of the extra CA file: its path and the bytes it holds (a file that cannot be
// read counts as absent). Known by its bytes, not by its size and times: copying tools that
// rewrite a file in place set both back.
struct ExtraCaFile {
  std::string path;
  bool readable = false;
  std::string contents;

  bool operator==(const ExtraCaFile&) const = default;
};

ExtraCaFile read_extra_ca_file(std::string path) {
  ExtraCaFile file;
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) <= kMaxCaFileBytes) {
      file.contents.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || file.contents.size() + static_cast<std::size_t>(n) > kMaxCaFileBytes) {
        file.readable = n == 0;
        break;
      }
      file.contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!file.readable) file.contents.clear();
  }
  file.path = std::move(path);
  return file;
}

// Adds the PEM certificates among `text`; anything else in it is skipped.
void add_pem_certificates(X509_STORE* store, const std::string& text) {
  if (text.empty()) return;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a certificate already present is no error
    X509_free(cert);
  }
  BIO_free(bio);
}

X509_STORE* build_store(const SystemCaPaths& system, const ExtraCaFile& extra) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  if (!system.bundle.empty()) X509_STORE_load_file(store, system.bundle.c_str());
  if (!system.directory.empty()) X509_STORE_load_path(store, system.directory.c_str());
  add_pem_certificates(store, extra.contents);
  // The verification libcurl asks of its own stores: trusted certificates first, and any
  // certificate of the store accepted as an anchor.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  ERR_clear_error();  // missing system files and the read past a file's end leave errors
  return store;
}

struct TrustCache {
  std::mutex mu;
  const SystemCaPaths system = system_ca_paths();
  ExtraCaFile built_for;                      // GUARDED_BY(mu)
  std::shared_ptr<const TrustStore> current;  // GUARDED_BY(mu)
  int builds = 0;                             // GUARDED_BY(mu)
};

// Never destroyed: transfers on any thread may need it until the process ends.
TrustCache& cache() {
  static TrustCache* const instance = new TrustCache;
  return *instance;
}

}  // namespace

TrustStore::TrustStore(X509_STORE* store) : store_(store) {
  // Sessions only; without a share (no memory) connections just do full handshakes.
  sessions_ = curl_share_init();
  if (sessions_ &&
      (curl_share_setopt(sessions_, CURLSHOPT_LOCKFUNC, lock_share) != CURLSHE_OK ||
       curl_share_setopt(sessions_, CURLSHOPT_UNLOCKFUNC, unlock_share) != CURLSHE_OK ||
       curl_share_setopt(sessions_, CURLSHOPT_USERDATA, this) != CURLSHE_OK ||
       curl_share_setopt(sessions_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)) {
    curl_share_cleanup(sessions_);
    sessions_ = nullptr;
  }
}

TrustStore::~TrustStore() {
  if (sessions_) curl_share_cleanup(sessions_);
  X509_STORE_free(store_);  // TLS contexts still using it hold references of their own
}

void TrustStore::lock_share(CURL*, curl_lock_data, curl_lock_access, void* self) {
  static_cast<TrustStore*>(self)->share_mu_.lock();
}

void TrustStore::unlock_share(CURL*, curl_lock_data, void* self) {
  static_cast<TrustStore*>(self)->share_mu_.unlock();
}

X509_STORE* TrustStore::new_store_reference() const {
  X509_STORE_up_ref(store_);
  return store_;
}

std::shared_ptr<const TrustStore> current_trust_store() {
  TrustCache& c = cache();
  // Read on every request: a few kilobytes, against a TLS handshake or a page.
  ExtraCaFile wanted = read_extra_ca_file(extra_ca_file());
  std::scoped_lock lock(c.mu);
  if (!c.current || !(c.built_for == wanted)) {
    X509_STORE* store = build_store(c.system, wanted);
    if (!store) return nullptr;
    c.current = std::make_shared<const TrustStore>(store);
    c.built_for = std::move(wanted);
    ++c.builds;
  }
  return c.current;
}

int trust_store_builds() {
  TrustCache& c = cache();
  std::scoped_lock lock(c.mu);
  return c.builds;
}

}  // namespace quill::platform
