/*
 * Runs the collection thread's loop. For each keyword it fetches up to result_pages search result
 * pages and cuts each displayed result address to a site name. It then harvests each site's start
 * page for links and posts each link to the pool as a page task. Every wait goes through pause,
 * which also checks the thread's stop request. Every post and log line goes through
 * run_unless_stopped, so nothing more leaves the thread after force_terminate_thread returns.
 * Between sites the thread holds back while the pool's pending count is high.
 * install_collection_thread wires the thread into RunSteps at start-up, and the rest of the
 * program is reached through CollectionHooks.
 */
#include "collector/collection_thread.h"

#include <mutex>

#include "collector/article_task_hooks.h"
#include "collector/collection_control.h"
#include "collector/collection_thread_handles.h"
#include "collector/globals.h"
#include "collector/link_harvesting.h"
#include "collector/link_harvesting_support.h"
#include "collector/log_writer.h"
#include "collector/page_task.h"
#include "collector/pool_control.h"
#include "collector/pool_run_steps.h"
#include "platform/gbk.h"
#include "platform/thread_stop.h"

namespace quill::collector {

namespace {

// A result's displayed address lies between these two markers in the decoded page;
// fetch_result_domains takes every text between them.
constexpr std::string_view kResultStartMarker = "style=\"text-decoration:none;\">";
constexpr std::string_view kResultEndMarker = "&nbsp;</a><div class=\"c-tools\"";

std::mutex g_host_mu;
// Read under the lock for each search request, so a host set from another thread applies from the
// next request on.
std::string g_search_host = "www.baidu.com";  // guarded by g_host_mu

bool stopped() { return platform::stop_requested_for_this_thread(); }

// A wait of the thread's pacing; true when it may go on (no stop request).
bool pause(int ms) {
  support::wait_with_events(ms);
  return !stopped();
}

// With no log hook set this still returns true unless stopped, so an empty hook never ends a
// site's work.
bool log_unless_stopped(const std::string& message,
                        std::optional<std::uint32_t> colour = std::nullopt) {
  return run_unless_stopped([&] {
    if (collection_hooks().log) collection_hooks().log(message, colour);
  });
}

// Returns run_unless_stopped's result, not add_task's. A refused post does not end collection;
// only a stop request does.
bool post_unless_stopped(const std::string& link) {
  return run_unless_stopped([&] {
    if (collection_hooks().add_task) {
      collection_hooks().add_task(kPostedPageTaskType, kPostedPageTaskTag, link, true);
    }
  });
}

int pending_tasks() {
  return collection_hooks().pending_count ? collection_hooks().pending_count() : 0;
}

// Holds back while too many tasks wait; false when a stop request ended the wait.
bool wait_out_back_pressure() {
  // The wait has two thresholds. At 501 pending the thread logs the notice, then polls every
  // back_pressure_step_ms until the count drops to 49 or below, and logs the notice again.
  if (pending_tasks() <= kBackPressureStart) return true;
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const std::string& kNotice = *new std::string(platform::gbk("  软件定制QQ:5730628"));
  if (!log_unless_stopped(kNotice, kBackPressureColour)) return false;
  while (pending_tasks() >= kBackPressureEnd) {
    if (!pause(collection_pacing().back_pressure_step_ms)) return false;
  }
  return log_unless_stopped(kNotice, kBackPressureColour);
}

// For example, 12 links for keyword k on page 3 give the links label, 12, the keyword label, k,
// the separator and 3.
std::string links_line(std::size_t link_count, const std::string& keyword, int page) {
  static const std::string& kLinks = *new std::string(platform::gbk("已采集链接："));
  static const std::string& kKeyword = *new std::string(platform::gbk("／采集关键字："));
  static const std::string& kPage = *new std::string(platform::gbk("／"));
  return kLinks + std::to_string(link_count) + kKeyword + keyword + kPage + std::to_string(page);
}

std::string keyword_done_line(const std::string& keyword) {
  static const std::string& kKeyword = *new std::string(platform::gbk("关键字："));
  static const std::string& kDone = *new std::string(platform::gbk("采集完毕~~~~~"));
  return kKeyword + keyword + kDone;
}

// One site: harvest, post, hold back; false when a stop request ended it.
bool collect_site(const std::string& site_name, const std::string& keyword, int page,
                  bool link_mode) {
  const std::string site_url = "http://" + site_name;
  const std::vector<std::string> links =
      link_mode ? extract_links_by_regex(site_url) : extract_site_links(site_url);
  // A stop during harvesting drops the links before any is logged or posted.
  if (stopped()) return false;
  if (!links.empty()) {
    if (!log_unless_stopped(links_line(links.size(), keyword, page))) return false;
    for (const std::string& link : links) {
      // Empty links are skipped but still followed by the link wait.
      if (!link.empty() && !post_unless_stopped(link)) return false;
      if (!pause(collection_pacing().link_wait_ms)) return false;
    }
  }
  // Back pressure is checked once per site, after all its links are posted, so one site can push
  // the count past 500 before the wait starts.
  if (!wait_out_back_pressure()) return false;
  return pause(collection_pacing().site_wait_ms);
}

bool post_to_pool(int type, int tag, const std::string& text, bool unique) {
  return add_pool_task(type, tag, text, unique);
}
int pending_in_pool() { return get_pending_task_count(); }

// The real program's pool, log box and keyword list.
void reset_collection_hooks_into(CollectionHooks& hooks) {
  hooks = CollectionHooks{};
  hooks.add_task = post_to_pool;
  hooks.pending_count = pending_in_pool;
  hooks.log = [](const std::string& message, std::optional<std::uint32_t> colour) {
    append_log(message, colour.value_or(kColourLogDefault));
  };
  // The list is loaded once when collect_all_keywords begins, so a thread uses the list stored at
  // its own run's start.
  hooks.keywords = [] { return keyword_list.load(); };
}

}  // namespace

CollectionPacing& collection_pacing() {
  static CollectionPacing pacing;
  return pacing;
}

CollectionHooks& collection_hooks() {
  // Heap-allocated and never destroyed, for the same teardown reason as the notice strings, and
  // filled with the defaults on first use.
  static CollectionHooks& hooks = *[] {
    auto* defaults = new CollectionHooks;
    reset_collection_hooks_into(*defaults);
    return defaults;
  }();
  return hooks;
}

// Restores the defaults in place, so references taken earlier from collection_hooks see them.
void reset_collection_hooks() { reset_collection_hooks_into(collection_hooks()); }

void set_search_host(std::string host) {
  std::scoped_lock lock(g_host_mu);
  g_search_host = std::move(host);
}

std::string search_host() {
  std::scoped_lock lock(g_host_mu);
  return g_search_host;
}

// Converts to UTF-8 first, then writes each byte outside the unreserved set as %XX in upper-case
// hex. For example, a space becomes %20 and '&' becomes %26, so a keyword cannot add query keys.
std::string percent_encode_query_value(std::string_view gbk_text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = platform::gbk_to_utf8(gbk_text);
  std::string out;
  // At most three output bytes per input byte.
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                            byte == '.' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string make_search_url(std::string_view keyword, int result_offset) {
  return "https://" + search_host() + "/s?wd=" + percent_encode_query_value(keyword) +
         "&pn=" + std::to_string(result_offset) + "&rn=" + std::to_string(kResultsPerPage);
}

void install_collection_thread() {
  RunSteps& steps = run_steps();
  // The routine always gets 0, which it ignores.
  steps.create_collection_thread = [] { return create_thread(run_collection_thread, 0); };
  steps.force_terminate_thread = force_terminate_thread;
  steps.collection_thread_running = thread_is_running;
  // The pool's steps and the tasks' way to the pool, unless their modules set them already.
  install_pool_run_steps();
  ArticleTaskHooks& tasks = article_task_hooks();
  // Only empty article hooks are filled, so hooks set earlier elsewhere are kept; the article log
  // hook is not touched here.
  if (!tasks.add_task) tasks.add_task = post_to_pool;
  if (!tasks.pending_count) tasks.pending_count = pending_in_pool;
}

void run_collection_thread(std::int32_t) { collect_all_keywords(); }

void collect_all_keywords() {
  const std::vector<std::string> keywords =
      collection_hooks().keywords ? collection_hooks().keywords() : std::vector<std::string>{};
  for (const std::string& keyword : keywords) {
    collect_keyword(keyword);
    // The keyword wait follows every keyword, the last one included, and a stop during it ends the
    // run.
    if (!pause(collection_pacing().keyword_wait_ms)) return;
  }
}

// Always search service 1, site-link harvesting and no exclusions.
void collect_keyword(const std::string& keyword) { collect_keyword_pages(keyword, 1, false, ""); }

void collect_keyword_pages(const std::string& keyword, int search_service, bool link_mode,
                           std::string_view exclusions) {
  // A stop seen at a page's start ends the keyword without the done line.
  for (int page = 1; page <= collection_pacing().result_pages; ++page) {
    if (stopped()) return;
    std::vector<std::string> domains;
    if (search_service == 1) {
      // Page 1 reads from offset 0 and page n from n times 50; for example, page 3 reads from 150.
      domains = fetch_result_domains(keyword, page == 1 ? 0 : page * kResultsPerPage);
    }
    if (!domains.empty()) {
      // A false from collect_site means a stop, which ends the keyword without the done line.
      for (const std::string& site : filter_by_substrings(exclusions, domains)) {
        if (!collect_site(site, keyword, page, link_mode)) return;
      }
    }
    if (!pause(collection_pacing().page_wait_ms)) return;
  }
  // Logged only when every page ran; its result is not needed, since the keyword ends here either
  // way.
  log_unless_stopped(keyword_done_line(keyword));
}

std::vector<std::string> fetch_result_domains(const std::string& keyword, int result_offset) {
  const std::string body =
      support::http_get(make_search_url(keyword, result_offset), kSearchTimeoutSeconds);
  // An empty body, or a stop during the request, gives no sites for this page, and the page loop
  // goes on to its wait.
  if (body.empty() || stopped()) return {};
  const std::string page = support::decode_utf8(body);
  BetweenOptions options;
  options.length_limit = static_cast<int>(kMaxResultAddressBytes);
  std::vector<std::string> domains;
  for (const std::string& address :
       extract_all_between(page, kResultStartMarker, kResultEndMarker, options)) {
    const std::size_t slash = support::locate(address, "/");
    domains.push_back(slash == support::kNotFound ? address : address.substr(0, slash));
    // A stop during a per-address wait discards every site of the page, not only the rest.
    if (!pause(collection_pacing().address_wait_ms)) return {};
  }
  return domains;
}

}  // namespace quill::collector
