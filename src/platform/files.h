// Files and folders. Paths are file-system bytes, passed through unchanged, with "/" between
// folders; a "\" is an ordinary byte of a name. Safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quill::platform {

// The folder of the running executable (from /proc/self/exe), without a trailing "/";
// "." when it cannot be read.
std::string get_program_directory();

// True when `path` names an existing folder.
bool directory_exists(std::string_view path);

// Creates `path` and every missing folder above it (mode 0755 before umask). True when the
// folder exists afterwards. A trailing "/" is allowed.
bool make_directory_path(std::string_view path);

// Creates the file, or empties it when it exists, writes the pieces one after the other
// (empty ones skipped) and closes it. An empty name gives false without touching anything;
// any failure to open or write gives false. Never throws.
bool write_bytes_to_file(std::string_view file_name,
                         std::initializer_list<std::string_view> pieces);

}  // namespace quill::platform
