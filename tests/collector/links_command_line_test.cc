/*
 * Covers the command line. It checks search host validation and parse_command_line's "--opt value"
 * and "--opt=value" forms and help. It checks that every parse error is a single line. It also
 * covers handle_command_line's results: 0 after help, 2 after an error, and nullopt when the
 * program should go on with the parsed settings applied.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "collector/collection_thread.h"
#include "collector/command_line.h"

namespace quill::collector {
namespace {

TEST(SearchHost, Validation) {
  // A host may carry a port, which must be all digits in 1..65535; scheme, path, query, fragment,
  // user part, spaces and a leading '-' or ':' are rejected.
  for (const char* good : {"www.baidu.com", "127.0.0.1:8443", "localhost", "a-b.c:1", "h:65535"}) {
    EXPECT_TRUE(is_valid_search_host(good)) << good;
  }
  for (const char* bad : {"", ":80", "h:0", "h:65536", "h:", "h:8a", "h/s?x", "a@b", "h:80/x", "-h",
                          "h#x", "h?x", "a b", "http://h"}) {
    EXPECT_FALSE(is_valid_search_host(bad)) << bad;
  }
}

TEST(ParseCommandLine, AcceptsBothFormsAndHelp) {
  const char* path = "links_command_line_test_ca.pem";
  // --ca-file must name an existing file, as the nonexistent path case shows, so a one-byte file
  // is written first and removed at the end.
  std::ofstream(path) << "x";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--search-host", "127.0.0.1:9", "--ca-file", path},
        std::vector<std::string>{"--search-host=127.0.0.1:9", std::string("--ca-file=") + path}}) {
    const ParsedCommandLine parsed = parse_command_line(args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->search_host, "127.0.0.1:9");
    EXPECT_EQ(parsed.options->ca_file, path);
    EXPECT_FALSE(parsed.options->show_help);
  }
  EXPECT_TRUE(parse_command_line({"--help"}).options->show_help);
  // No arguments at all is a successful parse that leaves search_host unset.
  EXPECT_FALSE(parse_command_line({}).options->search_host.has_value());
  std::remove(path);
}

TEST(ParseCommandLine, ErrorsAreOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},       {"extra"},
      {"--search-host"}, {"--search-host", "a/b"},
      {"--ca-file"},     {"--ca-file", "/nonexistent/ca.pem"},
      {"--help=1"},      {"-platform", "offscreen"}};
  for (const auto& args : cases) {
    const ParsedCommandLine parsed = parse_command_line(args);
    EXPECT_FALSE(parsed.options) << args[0];
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

TEST(HandleCommandLine, ExitCodesOutputAndSettings) {
  std::ostringstream out, err;
  char prog[] = "quillmere", help[] = "--help", bad[] = "--nope", host[] = "--search-host=h:7";
  char* help_argv[] = {prog, help};
  EXPECT_EQ(handle_command_line(2, help_argv, out, err), 0);
  EXPECT_NE(out.str().find("--search-host"), std::string::npos);

  char* bad_argv[] = {prog, bad};
  EXPECT_EQ(handle_command_line(2, bad_argv, out, err), 2);
  // out and err are shared across calls; this exact match also shows the help call wrote nothing
  // to err.
  EXPECT_EQ(err.str(), "quillmere: unknown option '--nope' (see --help)\n");

  // handle_command_line sets the process-wide search host, so the old value is restored to keep it
  // from leaking into later tests.
  const std::string before = search_host();
  char* host_argv[] = {prog, host};
  EXPECT_EQ(handle_command_line(2, host_argv, out, err), std::nullopt);
  EXPECT_EQ(search_host(), "h:7");
  set_search_host(before);
}

}  // namespace
}  // namespace quill::collector
