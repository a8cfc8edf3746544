/*
 * POSIX file helpers: find the running program's directory, test for and create directory paths,
 * and write a file from several pieces through one open descriptor.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quill::platform {
namespace {

// Writes all of `data`, retrying short writes and interrupted calls.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string get_program_directory() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink does not terminate its output. A length that fills the whole buffer may have been cut
  // short, so it is treated as failure.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return ".";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  if (slash == std::string::npos) return ".";
  // An executable directly under the root, such as /app, gives "/" rather than an empty string.
  if (slash == 0) return "/";
  buf.resize(slash);
  return buf;
}

bool directory_exists(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_directory_path(std::string_view path) {
  if (path.empty()) return false;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Create each prefix that ends before a "/", then the whole path.
  for (size_t i = 1; i <= p.size(); ++i) {
    // For "/x/y" the loop creates "/x" and then "/x/y". Because i starts at 1, the root itself is
    // never made.
    if (i < p.size() && p[i] != '/') continue;
    std::string prefix = p.substr(0, i);
    // EEXIST is accepted for every prefix, so a non-directory in the way is caught only by the
    // final check.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return directory_exists(p);
}

bool write_bytes_to_file(std::string_view file_name,
                         std::initializer_list<std::string_view> pieces) {
  if (file_name.empty()) return false;
  std::string name(file_name);
  // O_TRUNC discards any earlier content; a new file gets mode 0644 less the umask.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::string_view piece : pieces) {
    if (!piece.empty() && !write_all(fd, piece)) {
      ok = false;
      break;
    }
  }
  // A failing close also counts as failure, since deferred write errors can show up there. After
  // any failure the file may be left partly written.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace quill::platform
