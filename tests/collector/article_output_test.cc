/*
 * Tests the numbered article writer against the temporary folder that OutputFolderTest provides.
 * write_whole_article takes the next free number from article_counter and skips names already
 * present. write_new_file creates a file only when none exists. A failed write, whether from a
 * missing folder or a file size limit, leaves the counter and the folder as they were.
 */
#include "collector/article_output.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "output_fixture.h"

namespace quill::collector {
namespace {

using Files = std::map<std::string, std::string>;

class ArticleOutputTest : public OutputFolderTest {};

TEST_F(ArticleOutputTest, WholeArticlesAreNumberedFromZero) {
  EXPECT_TRUE(write_whole_article("first"));
  EXPECT_TRUE(write_whole_article(""));
  EXPECT_EQ(files(), (Files{{"0.txt", "first"}, {"1.txt", ""}}));
  EXPECT_EQ(article_counter, 2);
}

// The counter walks past taken names. With 0, 1 and 3 present, "new" lands at 2 and leaves the
// counter at 3. "newer" then finds 3 taken, lands at 4 and leaves 5.
TEST_F(ArticleOutputTest, ExistingFilesAreNeverOverwritten) {
  put_file("0.txt", "old0");
  put_file("1.txt", "old1");
  put_file("3.txt", "old3");
  EXPECT_TRUE(write_whole_article("new"));
  EXPECT_EQ(article_counter, 3);
  EXPECT_TRUE(write_whole_article("newer"));
  EXPECT_EQ(files(), (Files{{"0.txt", "old0"},
                            {"1.txt", "old1"},
                            {"2.txt", "new"},
                            {"3.txt", "old3"},
                            {"4.txt", "newer"}}));
  EXPECT_EQ(article_counter, 5);
}

TEST_F(ArticleOutputTest, FailedWriteLeavesTheCounter) {
  article_counter = 7;
  // Every create fails in a folder that does not exist, so the whole-article writer returns false
  // and write_numbered_file returns -1.
  set_output_folder(folder_ + "/missing");
  EXPECT_FALSE(write_whole_article("lost"));
  EXPECT_EQ(article_counter, 7);
  EXPECT_EQ(write_numbered_file(1, "x"), -1);
}

// Limits the size of files this process writes, with SIGXFSZ ignored, so that a write past
// the limit fails (EFBIG) after the bytes that fit; both are restored on destruction.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit is lowered, so a write past the limit returns an error
  // instead of ending the test process with the signal's default action.
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

TEST_F(ArticleOutputTest, WriteThatFailsMidwayLeavesNoFile) {
  article_counter = 3;
  NewFileResult result;
  bool whole_written = true;
  {
    // The limit lives only inside this block, so the checks below, and the fixture's listing, run
    // with the previous limit and handler back in place.
    const FileSizeLimit limit(4);  // the first four bytes go in, the rest fails
    result = write_new_file(folder_ + "/f.txt", "longer than four bytes");
    whole_written = write_whole_article("another long article");
  }
  EXPECT_EQ(result, NewFileResult::kFailed);
  EXPECT_FALSE(whole_written);
  EXPECT_EQ(article_counter, 3);
  // An empty folder shows that the four bytes that fit were not left behind, either in f.txt or in
  // a numbered file.
  EXPECT_EQ(files(), Files{});
}

TEST_F(ArticleOutputTest, NewFileIsCreatedExclusively) {
  const std::string path = folder_ + "/f.txt";
  EXPECT_EQ(write_new_file(path, "a"), NewFileResult::kWritten);
  // The second call finds f.txt present and reports kExists, and "a" stays in the file.
  EXPECT_EQ(write_new_file(path, "b"), NewFileResult::kExists);
  EXPECT_EQ(files(), (Files{{"f.txt", "a"}}));
}

}  // namespace
}  // namespace quill::collector
