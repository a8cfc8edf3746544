/*
 * Writes collected articles to disk. output_folder picks the override or a folder under the
 * program directory. write_new_file creates a file that must not exist yet. write_numbered_file
 * tries numbers upward until one is free. write_whole_article runs that search under a lock,
 * advances article_counter and then logs the count.
 */
#include "collector/article_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/files.h"
#include "platform/gbk.h"

namespace quill::collector {

// Next number to try for a whole-article file. It is read and advanced only under
// whole_article_lock in write_whole_article.
std::atomic<int32_t> article_counter{0};
std::atomic<int32_t> combined_counter{0};

namespace {

std::mutex folder_mutex;
std::string folder_override;  // GUARDED_BY(folder_mutex)

// Taking a whole article's number, writing its file and advancing the counter form one
// step with respect to every other worker.
std::mutex whole_article_lock;

}  // namespace

std::string output_folder() {
  {
    std::scoped_lock lock(folder_mutex);
    if (!folder_override.empty()) return folder_override;
  }
  return platform::get_program_directory() + "/QQ5730628/";
}

void set_output_folder(std::string folder) {
  // A trailing slash lets callers append file names directly.
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  std::scoped_lock lock(folder_mutex);
  folder_override = std::move(folder);
}

NewFileResult write_new_file(const std::string& path, std::string_view bytes) {
  // O_EXCL never overwrites. An existing file gives kExists, so the caller moves on to the next
  // number.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? NewFileResult::kExists : NewFileResult::kFailed;
  const char* data = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      // An interrupted write is retried, and a partial write only advances data and left.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    return NewFileResult::kFailed;
  }
  return NewFileResult::kWritten;
}

int32_t write_numbered_file(int32_t first, std::string_view bytes) {
  const std::string folder = output_folder();
  // A negative first returns -1 at once, and the walk stops before INT32_MAX. For example, with
  // 5.txt and 6.txt present and first 5, the article goes to 7.txt and 7 is returned.
  for (int32_t number = first; number >= 0 && number < INT32_MAX; ++number) {
    switch (write_new_file(folder + std::to_string(number) + ".txt", bytes)) {
      case NewFileResult::kWritten:
        return number;
      case NewFileResult::kExists:
        continue;
      case NewFileResult::kFailed:
        return -1;
    }
  }
  return -1;
}

bool write_whole_article(std::string_view text) {
  // Never destroyed: threads and exit routines may use it during static teardown.
  static const std::string& kLabel = *new std::string(platform::gbk("已采集文章:"));
  int32_t used = -1;
  {
    std::scoped_lock lock(whole_article_lock);
    used = write_numbered_file(article_counter.load(), text);
    if (used < 0) return false;
    // The counter goes one past the number used, so the next search starts at the first number
    // that may be free.
    article_counter.store(used + 1);
  }
  // Logged outside the lock. After writing 7.txt, the count shown is 8.
  log_written_article(kLabel, used + 1);
  return true;
}

}  // namespace quill::collector
