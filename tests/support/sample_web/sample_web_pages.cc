/*
 * Builds the sample web's pages as strings. These are result pages that list site addresses,
 * article pages, the texts a run should write for those articles, and GBK start pages that link to
 * given paths. article_page and expected_article_text both start from article_paragraphs, so the
 * served page and the expected text stay in step. For a contact article, the page gets the full
 * phone and address strings, while the expected text gets only the words kept before them. Pages
 * are put together in UTF-8 and converted with platform::utf8_to_gbk where GBK is wanted.
 */
#include "sample_web_pages.h"

#include "platform/gbk.h"

namespace quill::sample_web {

namespace {

const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// A number in Chinese digits, so that the article holds no digit runs the contact filter
// would take.
std::string chinese_number(int n) {
  std::string out;
  const std::string digits = std::to_string(n);
  // Each decimal digit maps to its own character, read digit by digit: 12 gives "一二", not a spoken
  // form, and 305 gives "三零五".
  for (const char c : digits) out += kDigits[c - '0'];
  return out;
}

// There are six sentences, and article_paragraphs picks them modulo 6, so that divisor has to
// change with the table's size.
const char* const kSentences[] = {
    "清晨的村庄笼罩在薄雾之中，河边的柳树轻轻摇动，早起的农民已经走向田野，开始一天的劳作。",
    "老师走进教室，翻开课本，认真讲解每一个问题，孩子们专心听讲，不时举手提出自己的想法。",
    "城市的街道上车来车往，商店陆续开门营业，人们匆忙赶路，脸上带着对新生活的期待与憧憬。",
    "秋天的果园里果实累累，苹果、梨子和柿子挂满枝头，果农们一边采摘，一边谈论今年的好收成。",
    "图书馆里安静而明亮，读者们埋头阅读，有人记录笔记，有人查找资料，书香弥漫在每一个角落。",
    "傍晚时分，夕阳把天空染成金色，远处的山峦连绵起伏，归巢的鸟儿在林间欢快地鸣叫着。",
};

// Non-UTF-8 pages are declared gb2312, so the caller must encode the whole page as GBK to match.
std::string html_head(const std::string& title, bool utf8) {
  return std::string(
             "<!DOCTYPE html>\n<html><head><meta http-equiv=\"Content-Type\" "
             "content=\"text/html; charset=") +
         (utf8 ? "utf-8" : "gb2312") + "\">\n<title>" + title + "</title></head>\n<body>\n";
}

// Short lines above and below the article: navigation and footer.
// The blank lines end the runs of short lines right at the article, so that the block the
// extraction finds holds the article's lines and nothing of the navigation.
const char* const kNavigation =
    "<div>首页</div>\n<div>新闻</div>\n<div>体育</div>\n<div>财经</div>\n<div>科技</div>\n"
    "<div> </div>\n<div> </div>\n<div> </div>\n";
const char* const kFooter =
    "<div> </div>\n<div> </div>\n<div> </div>\n"
    "<div>关于</div>\n<div>帮助</div>\n<div>地图</div>\n<div>招聘</div>\n<div>留言</div>\n";

// Contact details that the filter takes out, leaving the words before them.
const char* const kPhone = "联系电话13812345678";
const char* const kPhoneKept = "联系电话";
const char* const kAddress = "欢迎访问www.example.com";
const char* const kAddressKept = "欢迎访问";

}  // namespace

std::string result_page(const std::vector<std::string>& addresses) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>搜索结果</title></head><body>\n";
  for (const std::string& address : addresses) {
    page += "<div class=\"result\"><h3><a href=\"http://" + address +
            "\">标题</a></h3><div class=\"f13\"><a target=\"_blank\" href=\"http://" + address +
            "\" class=\"c-showurl\" style=\"text-decoration:none;\">" + address +
            "&nbsp;</a><div class=\"c-tools\" data-tools=\"{}\"></div></div></div>\n";
  }
  return page + "</body></html>\n";
}

std::vector<std::string> article_paragraphs(int site, int number, ArticleKind kind) {
  std::vector<std::string> paragraphs;
  // The tag makes every paragraph unique per site and article; for example, site 2, article 3
  // gives "第二站第三篇".
  const std::string tag = "第" + chinese_number(site) + "站第" + chinese_number(number) + "篇";
  // A short article gets a single paragraph, and every other kind gets four, which article_page
  // relies on when it indexes paragraphs 1 and 2.
  const int count = kind == ArticleKind::kShort ? 1 : 4;
  for (int k = 0; k < count; ++k) {
    std::string text = tag + "第" + chinese_number(k + 1) + "段：";
    if (kind == ArticleKind::kMember && k == 0) text = "会员登录：" + text;
    if (kind == ArticleKind::kShort) {
      text += "短讯，";  // far below the minimum length
    } else {
      // Each paragraph takes two consecutive sentences, wrapping from the last back to the first:
      // site 1, article 2, paragraph k=0 uses sentences 3 and 4, and k=2 uses sentences 5 and 0.
      text += kSentences[(site + number + k) % 6];
      text += kSentences[(site + number + k + 1) % 6];
    }
    paragraphs.push_back(text);
  }
  return paragraphs;
}

std::string article_page(int site, int number, ArticleKind kind, bool utf8) {
  // An error page keeps the same four paragraphs as a good one and differs only in its title.
  const std::string title =
      kind == ArticleKind::kError ? "404" : "文章" + chinese_number(number) + "_样例站";
  std::string page = html_head(title, utf8) + kNavigation;
  std::vector<std::string> paragraphs = article_paragraphs(site, number, kind);
  if (kind == ArticleKind::kContact) {
    paragraphs[1] += kPhone;
    paragraphs[2] += kAddress;
  }
  for (const std::string& paragraph : paragraphs) page += "<p>" + paragraph + "</p>\n";
  page += std::string(kFooter) + "</body></html>\n";
  // The conversion covers the whole page, head and navigation included, so every byte of a
  // non-UTF-8 page is GBK.
  return utf8 ? page : platform::utf8_to_gbk(page);
}

// The paragraphs are joined with "\r\n" and no trailing line break, and each is converted to GBK
// on its own. A contact article ends paragraphs 1 and 2 with the kept prefixes instead of the full
// details.
std::string expected_article_text(int site, int number, ArticleKind kind) {
  std::vector<std::string> paragraphs = article_paragraphs(site, number, kind);
  if (kind == ArticleKind::kContact) {
    paragraphs[1] += kPhoneKept;
    paragraphs[2] += kAddressKept;
  }
  std::string text;
  for (const std::string& paragraph : paragraphs) {
    if (!text.empty()) text += "\r\n";
    text += platform::utf8_to_gbk(paragraph);
  }
  return text;
}

// The link forms cycle by index modulo 6. For example, the fifth path (i=4) is written as an
// upper-case absolute link on site_host, and the seventh path returns to a plain double-quoted
// href.
std::string start_page(const std::string& site_host, const std::vector<std::string>& paths) {
  std::string page = html_head("样例站首页", false);
  page += "<table background=\"/img/bg.gif\"><tr><td>\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    switch (i % 6) {
      case 0:
        page += "<a href=\"" + path + "\">链接</a>\n";
        break;
      case 1:
        page += "<iframe src=\"" + path + "\"></iframe>\n";
        break;
      case 2:
        page += "<td background=\"" + path + "\">格</td>\n";
        break;
      case 3:
        page += "<a href='" + path + "'>链接</a>\n";
        break;
      case 4:
        page += "<A HREF=\"http://" + site_host + path + "\">链接</A>\n";
        break;
      default:
        page += "<a class=x href=\"" + path + "\" title=\"t\">链接</a>\n";
        break;
    }
  }
  // Links the harvester drops: images, "..", other hosts, relative names, queries, scripts.
  page +=
      "<img src=\"/img/logo.jpg\"><img src=\"/img/a.png\">\n"
      "<a href=\"/news/../secret.html\">上级</a>\n"
      "<a href=\"http://other.invalid/news/1.html\">外站</a>\n"
      "<a href=\"relative.html\">相对</a>\n"
      "<a href=\"/list.html?page=2\">列表</a>\n"
      "<a href=\"/download/file.zip\">下载</a>\n"
      "<a href=\"javascript:void(0)\">脚本</a>\n"
      "</td></tr></table>\n</body></html>\n";
  // The start page is always GBK, which matches the gb2312 declared by html_head(…, false).
  return platform::utf8_to_gbk(page);
}

}  // namespace quill::sample_web
