/*
 * Tests directory and file helpers against a scratch folder under the system temp directory, which
 * each test creates fresh and removes. The cases cover the executable's folder, creating nested
 * directories, replacing a file's whole content with concatenated pieces, and failures that must
 * return false rather than throw.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs apart. The remove_all call clears anything left by
    // an earlier run that died.
    root_ = fs::temp_directory_path() / ("quill-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_;
};

TEST_F(FilesTest, ProgramDirectoryIsTheExecutablesFolder) {
  std::string dir = get_program_directory();
  // The result is the resolved executable's folder with no trailing slash.
  EXPECT_EQ(dir, fs::canonical("/proc/self/exe").parent_path().string());
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(directory_exists(dir));
}

TEST_F(FilesTest, MakeDirectoryPathCreatesEveryLevel) {
  // A trailing slash is accepted.
  std::string deep = (root_ / "a" / "b" / "QQ5730628").string() + "/";
  EXPECT_FALSE(directory_exists(deep));
  EXPECT_TRUE(make_directory_path(deep));
  EXPECT_TRUE(directory_exists(deep));
  EXPECT_TRUE(make_directory_path(deep));  // already there
  // An empty path fails rather than creating anything.
  EXPECT_FALSE(make_directory_path(""));
  EXPECT_FALSE(directory_exists(""));
  // A file in the way.
  std::ofstream(root_ / "file") << "x";
  // A regular file on the path makes creation fail, and directory_exists is false for a plain
  // file.
  EXPECT_FALSE(make_directory_path((root_ / "file" / "sub").string()));
  EXPECT_FALSE(directory_exists((root_ / "file").string()));
}

TEST_F(FilesTest, WriteBytesReplacesTheWholeFile) {
  fs::path file = root_ / "0.txt";
  std::ofstream(file) << "a much longer old content";
  using namespace std::string_literals;
  // The pieces are concatenated, and an empty piece adds nothing. The std::string literal keeps
  // the embedded NUL byte.
  EXPECT_TRUE(write_bytes_to_file(file.string(), {"new", "", "\0bytes"s}));
  EXPECT_EQ(read(file), "new\0bytes"s);
  // A single empty piece truncates the file to zero bytes.
  EXPECT_TRUE(write_bytes_to_file(file.string(), {""}));
  EXPECT_EQ(read(file), "");
}

TEST_F(FilesTest, WriteBytesFailuresAreFalse) {
  EXPECT_FALSE(write_bytes_to_file("", {"x"}));
  EXPECT_FALSE(write_bytes_to_file((root_ / "missing" / "f.txt").string(), {"x"}));
  EXPECT_FALSE(write_bytes_to_file(root_.string(), {"x"}));  // a folder
  // Opening /dev/full for writing succeeds, but every write to it fails. The check skips systems
  // without it.
  if (::access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(write_bytes_to_file("/dev/full", {"x"}));
  }
}

}  // namespace
}  // namespace quill::platform
