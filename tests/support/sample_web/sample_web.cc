/*
 * Builds a small local web of HTTP sites and a search service that lists them. The constructor
 * starts the sites in order: two well-formed sites; with the hostile option, a mixed site, a
 * many-links site and misbehaving raw servers; then an optional bulk site. Each site adds its
 * addresses to result_addresses_ and its article texts to expected_, and only after that is the
 * search service started; its handler reads result_addresses_ without the lock. Page and search
 * handlers record each hit under mu_, and stopping_ with stopping_cv_ lets slow handlers return
 * once the destructor runs.
 */
#include "sample_web.h"

#include <chrono>
#include <random>

#include "platform/gbk.h"
#include "sample_web_pages.h"

namespace quill::sample_web {

namespace {

// 50 MiB, announced as the length of /bad/huge.html.
constexpr std::size_t kHugePageBytes = 50u << 20;
// Elements on the many-links start page; each of the five kinds gets a fifth of them.
constexpr int kManyLinks = 10'000;
constexpr const char* kGbkType = "text/html; charset=gb2312";
constexpr const char* kUtf8Type = "text/html; charset=utf-8";

std::string host_of(const test::TestWebServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}
// The same address form for the raw servers, whose type is unrelated to the web server's.
std::string host_of(const test::RawTcpServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

std::string article_path(int number) { return "/news/" + std::to_string(number) + ".html"; }

// Bytes of every value, zeros included, with markup fragments among them.
std::string binary_page() {
  // A fixed seed makes the page the same bytes on every run.
  std::mt19937 random(7);
  std::string page;
  // Masking with 0xFF keeps the low byte, so every value from 0 to 255 can appear.
  for (int i = 0; i < 64 * 1024; ++i) page += static_cast<char>(random() & 0xFF);
  page.insert(1000, "<a href=\"/news/1.html\">");
  // The explicit length of 8 keeps the two zero bytes, which a plain C string would end at.
  page.insert(3000, std::string("\0\0href=\"", 8));
  return page;
}

// An article page whose text is broken UTF-8: stray continuation bytes, cut sequences,
// overlong forms and surrogates among the characters.
std::string invalid_utf8_page() {
  std::string page = article_page(9, 1, ArticleKind::kGood, true);
  const std::string bad[] = {"\x80", "\xC3", "\xE6\x96", "\xC0\xAF", "\xED\xA0\x80", "\xFF\xFE"};
  std::size_t at = page.find("<p>");
  // At most 40 insertions, one after each "<p>", cycling through the six sequences.
  for (int i = 0; at != std::string::npos && i < 40; ++i) {
    page.insert(at + 3, bad[i % 6]);
    // The search resumes after the tag just used, so each "<p>" is used once.
    at = page.find("<p>", at + 3);
  }
  return page;
}

// Tags nested 20,000 deep and never closed, around a few lines of text.
std::string nested_page() {
  std::string page = "<html><head><title>nested</title></head><body>";
  // Even steps open a div; odd steps open a span and leave a "<b" tag unterminated.
  for (int i = 0; i < 20'000; ++i) page += (i % 2 == 0) ? "<div class=a>" : "<span><b";
  page += platform::utf8_to_gbk("正文，内容，未闭合，标签，很多。");
  // Each repeat opens a comment and a script tag that are never closed.
  for (int i = 0; i < 2'000; ++i) page += "<p><!-- <script>";
  return page;
}

}  // namespace

SampleWeb::SampleWeb(SampleWebOptions options) : options_(std::move(options)), search_(certs_) {
  // The site numbers 1, 2, 3, 4 and 5 go into that site's article pages and expected texts.
  add_good_site(1, false, options_.good_articles_per_site);
  add_good_site(2, true, options_.good_articles_per_site);
  if (options_.hostile) {
    add_mixed_site(3);
    add_many_links_site(4);
    add_hostile_sites();
  }
  if (options_.bulk_articles > 0) add_good_site(5, false, options_.bulk_articles);
  // The search service starts last, so result_addresses_ is complete before any search can read
  // it.
  start_search_service();
}

SampleWeb::~SampleWeb() {
  {
    std::scoped_lock lock(mu_);
    // The flag is set under mu_ so that a handler waiting on stopping_cv_ sees it in its
    // predicate.
    stopping_ = true;
  }
  // This wakes any /bad/silent.html handler waiting out its 30 s.
  stopping_cv_.notify_all();
  // The servers are destroyed only after the flag is set, so a silent handler or an endless
  // provider can return and its server can stop.
  sites_.clear();
  raw_sites_.clear();
}

void SampleWeb::add_good_site(int number, bool utf8, int articles) {
  auto server = std::make_unique<test::TestWebServer>();
  test::TestWebServer* self = server.get();
  std::vector<std::string> paths;
  const char* type = utf8 ? kUtf8Type : kGbkType;
  // Each route adds its path to page_paths_ under mu_ whenever it is requested; the status
  // defaults to 200.
  auto serve_article = [this, self, type](const std::string& path, std::string body,
                                          int status = 200) {
    self->routes().Get(path, [this, path, body = std::move(body), type, status](
                                 const httplib::Request&, httplib::Response& res) {
      {
        std::scoped_lock lock(mu_);
        page_paths_.push_back(path);
      }
      res.status = status;
      res.set_content(body, type);
    });
  };
  // With 3 articles, k runs 1 to 4: pages 1 to 3 are good articles and 4 is a contact page, each
  // with an expected text.
  for (int k = 1; k <= articles + 1; ++k) {
    const ArticleKind kind = k <= articles ? ArticleKind::kGood : ArticleKind::kContact;
    serve_article(article_path(k), article_page(number, k, kind, utf8));
    paths.push_back(article_path(k));
    expected_.push_back(expected_article_text(number, k, kind));
  }
  serve_article("/err/404.html", article_page(number, 90, ArticleKind::kError, utf8), 404);
  serve_article("/vip/member.htm", article_page(number, 91, ArticleKind::kMember, utf8));
  serve_article("/news/short.shtml", article_page(number, 92, ArticleKind::kShort, utf8));
  paths.insert(paths.end(), {"/err/404.html", "/vip/member.htm", "/news/short.shtml"});
  // The start page links every path added so far, the error, member and short pages included.
  self->routes().Get("/", [self, paths](const httplib::Request&, httplib::Response& res) {
    res.set_content(start_page(host_of(*self), paths), kGbkType);
  });
  self->start();
  const std::string host = host_of(*self);
  // Shown once bare, once with a path, and once too long to be kept.
  result_addresses_.push_back(host);
  // The same host again with a path.
  result_addresses_.push_back(host + "/news/index.html");
  result_addresses_.push_back(host + "/" + std::string(40, 'x') + ".html");
  sites_.push_back(std::move(server));
}

void SampleWeb::add_mixed_site(int number) {
  auto server = std::make_unique<test::TestWebServer>();
  test::TestWebServer* self = server.get();
  httplib::Server& routes = self->routes();
  std::vector<std::string> paths;
  for (int k = 1; k <= 2; ++k) {
    self->serve(article_path(k), article_page(number, k, ArticleKind::kGood, false), kGbkType);
    paths.push_back(article_path(k));
    expected_.push_back(expected_article_text(number, k, ArticleKind::kGood));
  }
  routes.Get("/bad/silent.html", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu_);
    // The handler answers "late" after 30 s, or as soon as stopping_ is set.
    stopping_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
    res.set_content("late", "text/html");
  });
  routes.Get("/bad/forever.html", [this](const httplib::Request&, httplib::Response& res) {
    // The provider is called again for each chunk; returning false once stopping ends the
    // response.
    res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
      const std::string chunk(64 * 1024, 'a');
      {
        std::scoped_lock lock(mu_);
        if (stopping_) return false;
      }
      return sink.write(chunk.data(), chunk.size());
    });
  });
  routes.Get("/bad/loop.html", [](const httplib::Request&, httplib::Response& res) {
    // The page redirects to itself.
    res.set_redirect("/bad/loop.html");
  });
  routes.Get("/bad/file.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  routes.Get("/bad/huge.html", [](const httplib::Request&, httplib::Response& res) {
    // A 50 MiB length is announced; each call writes at most 64 KiB of 'a', so the offset does not
    // matter.
    res.set_content_provider(kHugePageBytes, "text/html",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               const std::string chunk(std::min<size_t>(length, 64 * 1024), 'a');
                               (void)offset;
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  self->serve("/bad/binary.html", binary_page(), "application/octet-stream");
  self->serve("/bad/invalid-utf8.html", invalid_utf8_page(), kUtf8Type);
  self->serve("/bad/nested.html", nested_page(), kGbkType);
  // Every bad path is linked from the start page.
  for (const char* bad :
       {"/bad/silent.html", "/bad/forever.html", "/bad/loop.html", "/bad/file.html",
        "/bad/huge.html", "/bad/binary.html", "/bad/invalid-utf8.html", "/bad/nested.html"}) {
    paths.push_back(bad);
  }
  routes.Get("/", [self, paths](const httplib::Request&, httplib::Response& res) {
    res.set_content(start_page(host_of(*self), paths), kGbkType);
  });
  self->start();
  result_addresses_.push_back(host_of(*self));
  sites_.push_back(std::move(server));
}

void SampleWeb::add_many_links_site(int number) {
  auto server = std::make_unique<test::TestWebServer>();
  test::TestWebServer* self = server.get();
  for (int k = 1; k <= 3; ++k) {
    self->serve(article_path(k), article_page(number, k, ArticleKind::kGood, false), kGbkType);
    expected_.push_back(expected_article_text(number, k, ArticleKind::kGood));
  }
  self->routes().Get("/", [self](const httplib::Request&, httplib::Response& res) {
    std::string page = "<html><body>";
    for (int i = 0; i < kManyLinks; ++i) {
      switch (i % 5) {
        case 0:
          // i % 3 + 1 cycles through articles 1 to 3, the only ones served.
          page += "<a href=\"" + article_path(i % 3 + 1) + "\">a</a>";
          break;
        case 1:
          page += "<img src=\"/img/" + std::to_string(i) + ".jpg\">";
          break;
        case 2:
          page += "<a href=\"http://other.invalid/" + std::to_string(i) + ".html\">o</a>";
          break;
        case 3:
          page += "<a href=\"/list.html?p=" + std::to_string(i) + "\">l</a>";
          break;
        default:
          page += "<a href=\"/x/../" + std::to_string(i) + ".html\">u</a>";
          break;
      }
      (void)self;
    }
    res.set_content(page + "</body></html>", kGbkType);
  });
  self->start();
  result_addresses_.push_back(host_of(*self));
  sites_.push_back(std::move(server));
}

void SampleWeb::add_hostile_sites() {
  for (const test::RawBehaviour behaviour :
       {test::RawBehaviour::kSilent, test::RawBehaviour::kBodyForever, test::RawBehaviour::kReset,
        test::RawBehaviour::kRedirectLoop}) {
    // One raw server, and one listed address, per behaviour.
    raw_sites_.push_back(std::make_unique<test::RawTcpServer>(behaviour));
    result_addresses_.push_back(host_of(*raw_sites_.back()));
  }
  auto server = std::make_unique<test::TestWebServer>();
  // The start page itself redirects to a file address.
  server->routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server->start();
  result_addresses_.push_back(host_of(*server));
  sites_.push_back(std::move(server));

  auto binary = std::make_unique<test::TestWebServer>();
  // The binary page is served as the start page.
  binary->serve("/", binary_page(), "application/octet-stream");
  binary->start();
  result_addresses_.push_back(host_of(*binary));
  sites_.push_back(std::move(binary));
}

void SampleWeb::start_search_service() {
  search_.routes().Get("/s", [this](const httplib::Request& req, httplib::Response& res) {
    SearchRequest request;
    request.target = req.target;
    for (const auto& [name, value] : req.params) request.params[name] = value;
    for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
    // -1 marks a search without "pn".
    int offset = -1;
    if (const auto it = req.params.find("pn"); it != req.params.end()) {
      // atoi gives 0 for a value that is not a number.
      offset = std::atoi(it->second.c_str());
    }
    {
      std::scoped_lock lock(mu_);
      searches_.push_back(std::move(request));
    }
    res.set_content(result_page_for(offset), "text/html; charset=utf-8");
  });
  search_.start();
}

std::string SampleWeb::result_page_for(int offset) const {
  // The full list comes back only for offsets in options_.result_offsets; any other offset gets an
  // empty result page.
  for (const int shown : options_.result_offsets) {
    if (shown == offset) {
      // Every site twice on its page, so that the collector must drop the repeat.
      std::vector<std::string> addresses = result_addresses_;
      // The list is appended to itself, so each address appears twice.
      addresses.insert(addresses.end(), result_addresses_.begin(), result_addresses_.end());
      return result_page(addresses);
    }
  }
  return result_page({});
}

std::string SampleWeb::search_host() const { return "127.0.0.1:" + std::to_string(search_.port()); }

std::vector<std::string> SampleWeb::expected_articles() const { return expected_; }

std::vector<std::string> SampleWeb::site_names() const {
  std::vector<std::string> names;
  for (const std::string& address : result_addresses_) {
    // Addresses of 50 characters or more, such as the long path from add_good_site, are skipped.
    if (address.size() >= 50) continue;
    // Everything from the first '/' is cut; an address with no '/' is kept whole.
    const std::string name = address.substr(0, address.find('/'));
    // Duplicates are dropped and first-seen order is kept, so a good site's three addresses give
    // one name.
    if (names.empty() || std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<SearchRequest> SampleWeb::search_requests() const {
  std::scoped_lock lock(mu_);
  return searches_;
}

std::vector<std::string> SampleWeb::page_requests() const {
  std::scoped_lock lock(mu_);
  return page_paths_;
}

}  // namespace quill::sample_web
