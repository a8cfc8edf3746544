// Times the article extraction computation on every page of a corpus folder and prints,
// per page, the median of repeated runs; then the median and the worst over all pages.
//
// usage: extract_bench CORPUS_DIR [RUNS]
// Pages that declare a charset without "gb" are decoded from UTF-8 first, as the page
// fetch does; the decoding is not timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collector/article_extraction.h"
#include "collector/text/text_ops.h"
#include "platform/gbk.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool declares_utf8(const std::string& page) {
  const int at = quill::collector::locate_text(page, "charset=", 1, true);
  if (at < 0) return false;
  const std::string charset = page.substr(at + 7, page.find('>', at) - at - 7);
  return quill::collector::locate_text(charset, "gb", 1, true) < 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  std::vector<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file()) pages.push_back(entry.path());
  }
  std::sort(pages.begin(), pages.end());

  std::vector<double> medians;
  std::printf("%-28s %8s %10s %8s\n", "page", "KB", "median ms", "content");
  for (const auto& path : pages) {
    std::string page = read_file(path);
    const size_t raw_size = page.size();
    if (declares_utf8(page)) page = quill::platform::utf8_to_gbk(page);
    std::vector<double> times;
    size_t content_size = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const quill::collector::ArticleInfo article = quill::collector::compute_article(page);
      const auto end = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      content_size = article.article_content.size();
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double median = times[times.size() / 2];
    medians.push_back(median);
    std::printf("%-28s %8.1f %10.3f %8zu\n", path.filename().c_str(), raw_size / 1024.0, median,
                content_size);
  }
  if (medians.empty()) return 1;
  std::vector<double> sorted = medians;
  std::sort(sorted.begin(), sorted.end());
  std::printf("pages %zu  median %.3f ms  worst %.3f ms\n", sorted.size(),
              sorted[sorted.size() / 2], sorted.back());
  return 0;
}
