// The sample web: a search service and web sites on 127.0.0.1 for end-to-end runs of the
// collector, its benchmark and a person who wants to watch a run without internet.
//
// The search service is HTTPS (a throw-away CA; trust it with ca_file()) and answers
// "/s?wd=…&pn=…&rn=50" with a result page naming the sites, on the result pages chosen in the
// options and an empty result page on all others. Each site is an HTTP server of its own,
// named "127.0.0.1:PORT" in the results: a GBK site and a UTF-8 site with good articles among
// error, member and short pages and an article with contact details; with `hostile`, also
// sites and pages that misbehave in every way a server can, and a start page of 10,000 links.
//
// Everything listens once the constructor returns; the destructor stops it. The recorders are
// safe for concurrent use.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "raw_tcp_server.h"
#include "test_certificates.h"
#include "test_web_server.h"

namespace quill::sample_web {

struct SampleWebOptions {
  int good_articles_per_site = 3;  // plus one article with contact details on each site
  bool hostile = false;
  std::vector<int> result_offsets = {0};  // the "pn" values whose result page names the sites
  int bulk_articles = 0;  // a further site with this many good GBK articles (benchmarks)
};

struct SearchRequest {
  std::string target;                                        // path and query as received
  std::map<std::string, std::string> params;                 // decoded query values
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
};

class SampleWeb {
 public:
  explicit SampleWeb(SampleWebOptions options = {});
  ~SampleWeb();
  SampleWeb(const SampleWeb&) = delete;
  SampleWeb& operator=(const SampleWeb&) = delete;

  // "127.0.0.1:PORT" of the search service, for --search-host.
  std::string search_host() const;
  // The CA that signed the search service's certificate, for --ca-file.
  const std::string& ca_file() const { return certs_.ca_file(); }

  // The texts (GBK, as the page task writes them) of every article a whole run must write,
  // each once; a run writes each once per keyword.
  std::vector<std::string> expected_articles() const;
  // The site names the result pages show, cut as the collector cuts them.
  std::vector<std::string> site_names() const;

  std::vector<SearchRequest> search_requests() const;
  // Paths of the article pages fetched so far on the good sites, in order.
  std::vector<std::string> page_requests() const;

 private:
  struct Site;
  void add_good_site(int number, bool utf8, int articles);
  void add_hostile_sites();
  void add_mixed_site(int number);
  void add_many_links_site(int number);
  void start_search_service();
  std::string result_page_for(int offset) const;

  SampleWebOptions options_;
  test::TestCertificates certs_;
  test::TestWebServer search_;
  std::vector<std::unique_ptr<test::TestWebServer>> sites_;
  std::vector<std::unique_ptr<test::RawTcpServer>> raw_sites_;
  std::vector<std::string> result_addresses_;  // fixed before the servers start
  std::vector<std::string> expected_;

  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;                // guarded by mu_
  std::vector<SearchRequest> searches_;  // guarded by mu_
  std::vector<std::string> page_paths_;  // guarded by mu_
};

}  // namespace quill::sample_web
