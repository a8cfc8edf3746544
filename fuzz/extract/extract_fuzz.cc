// Fuzzes the article extraction computation and the page filters with arbitrary page bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "collector/article_extraction.h"
#include "collector/article_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quill::collector;
  const std::string page(reinterpret_cast<const char*>(data), size);
  ArticleInfo article = compute_article(page);
  if (article.article_content.empty()) __builtin_trap();  // never empty: at least " "
  keep_chinese_only(article.article_content);
  take_text_before(article.article_content, "\r\n");
  std::string text = article.article_content;
  trim_blank_lines(text);
  strip_contact_info(text);
  // The filters also see raw bytes, as a hostile page could shape them.
  std::string raw = page;
  trim_blank_lines(raw);
  strip_contact_info(raw);
  keep_chinese_only(page);
  return 0;
}
