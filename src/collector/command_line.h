// The command line of `quillmere`: where the search requests go and which extra CA bundle
// HTTPS trusts. Read once on the main thread before the window opens.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quill::collector {

struct CommandLine {
  std::optional<std::string> search_host;  // HOST or HOST:PORT
  std::optional<std::string> ca_file;      // a PEM bundle trusted beside the system's
  bool show_help = false;
};

struct ParsedCommandLine {
  std::optional<CommandLine> options;  // empty on an error
  std::string error;                   // one line, without the program name
};

// Parses the arguments after the program name. Accepts "--name value" and "--name=value".
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// True for HOST or HOST:PORT: a host name or IPv4 address (letters, digits, ".", "-") and
// a port of 1 to 65535; nothing that could change the rest of a request address.
bool is_valid_search_host(const std::string& host);

std::string command_line_usage();

// Parses `argv`, prints the usage or a one-line error, and applies the settings. Returns the
// exit code when the program should end now (0 after --help, 2 after an error), or nothing
// when it should go on to open the window.
std::optional<int> handle_command_line(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace quill::collector
