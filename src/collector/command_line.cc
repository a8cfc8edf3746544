/*
 * Turns the program's arguments into settings. parse_command_line walks the list once, takes a
 * value from "--name=value" or from the next argument, checks it, and stops at the first error
 * with a one-line message. A later repeat of an option overwrites the earlier value.
 * handle_command_line copies argv past the program name, reports an error (code 2) or prints the
 * usage (code 0), and otherwise hands the settings to set_search_host and set_extra_ca_file.
 */
#include "collector/command_line.h"

#include <fstream>
#include <ostream>

#include "collector/collection_thread.h"
#include "collector/link_harvesting_support.h"

namespace quill::collector {

namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

bool is_valid_port(const std::string& port) {
  // The cap of 5 digits keeps std::stoi within int range before the numeric check; "00080" passes
  // as 80, while "0" and "65536" fail.
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const int value = std::stoi(port);
  return value >= 1 && value <= 65535;
}

}  // namespace

bool is_valid_search_host(const std::string& host) {
  // Splits at the first colon, so "a:b:c" leaves port "b:c", which fails the digit check, and any
  // IPv6 form is rejected.
  const std::size_t colon = host.find(':');
  const std::string name = host.substr(0, colon);
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') {
    return false;
  }
  for (const char c : name) {
    if (!is_host_char(c)) return false;
  }
  // A trailing colon with no port, as in "host:", gives an empty port and fails.
  return colon == std::string::npos || is_valid_port(host.substr(colon + 1));
}

std::string command_line_usage() {
  return "Usage: quillmere [--search-host HOST[:PORT]] [--ca-file FILE] [--help]\n"
         "\n"
         "  --search-host HOST[:PORT]  host that the search requests go to over HTTPS\n"
         "                             (default www.baidu.com)\n"
         "  --ca-file FILE             extra PEM bundle of certificate authorities trusted\n"
         "                             for HTTPS, beside the system's own\n"
         "  --help                     show this text and exit\n";
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine options;
  auto fail = [](std::string message) {
    return ParsedCommandLine{std::nullopt, std::move(message)};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only arguments starting with "--" are split, at their first '=': "--search-host=a=b" gives
    // value "a=b", while "-h=x" stays whole and is reported as unknown.
    if (const std::size_t eq = name.find('=');
        name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help" || name == "-h") {
      // "--help=" still carries a value (the empty text), so it fails here too.
      if (value) return fail("option --help takes no value");
      options.show_help = true;
      continue;
    }
    if (name != "--search-host" && name != "--ca-file") {
      return fail("unknown option '" + args[i] + "' (see --help)");
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
      // The next argument is taken as the value even when it starts with "--": "--ca-file --help"
      // names a file called "--help".
      value = args[++i];
    }
    if (name == "--search-host") {
      if (!is_valid_search_host(*value)) {
        return fail("bad --search-host '" + *value + "': expected HOST or HOST:PORT");
      }
      options.search_host = *value;
    } else {
      // Readability is checked by opening the file; the empty path is rejected before any open.
      if (value->empty() || !std::ifstream(*value).good()) {
        return fail("cannot read --ca-file '" + *value + "'");
      }
      options.ca_file = *value;
    }
  }
  return ParsedCommandLine{options, {}};
}

std::optional<int> handle_command_line(int argc, char** argv, std::ostream& out,
                                       std::ostream& err) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.options) {
    err << "quillmere: " << parsed.error << "\n";
    return 2;
  }
  if (parsed.options->show_help) {
    out << command_line_usage();
    return 0;
  }
  // Each setting is applied only when it was given, so the defaults stay otherwise.
  if (parsed.options->search_host) set_search_host(*parsed.options->search_host);
  if (parsed.options->ca_file) support::set_extra_ca_file(*parsed.options->ca_file);
  return std::nullopt;
}

}  // namespace quill::collector
