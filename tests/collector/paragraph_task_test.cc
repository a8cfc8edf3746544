/*
 * Tests paragraph recombination. Each paragraph is added to paragraph_group; a group counts as
 * full once it reaches bytes_per_group, and the paragraph after a full group closes it with
 * "</p>". After groups_per_article closed groups the article is written to a file numbered by
 * combined_counter, starting at 1. Names of existing files are skipped, and a failed write still
 * uses up its number. Each case starts from the fixture's fresh folder and counters.
 */
#include "collector/paragraph_task.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "output_fixture.h"

namespace quill::collector {
namespace {

using Files = std::map<std::string, std::string>;

class ParagraphTaskTest : public OutputFolderTest {};

// Runs of n identical bytes, used to land exactly on or just under a byte limit.
std::string A(int n) { return std::string(n, 'a'); }
std::string B(int n) { return std::string(n, 'b'); }
std::string C(int n) { return std::string(n, 'c'); }
std::string D(int n) { return std::string(n, 'd'); }

// Trace of "two groups of two": "<p>AAAAA" is 8 bytes, so BBBBB joins it and makes 17, which is
// full. CCCCC closes that group and starts the next, DDDDD fills it, and EEEEE closes the second
// group, which writes the article and leaves "<p>EEEEE" open.
TEST_F(ParagraphTaskTest, RecombinationSequences) {
  struct Case {
    const char* name;
    int32_t bytes_per_group, groups_per_article;
    std::vector<std::string> paragraphs;
    Files files;
    std::string group_left;
  } cases[] = {
      {"two groups of two",
       10,
       2,
       {"AAAAA", "BBBBB", "CCCCC", "DDDDD", "EEEEE"},
       {{"1.txt", "<p>AAAAA</p>BBBBB</p><p>CCCCC</p>DDDDD</p>"}},
       "<p>EEEEE"},
      {"one group an article",
       10,
       1,
       {"p1xxxxxx", "p2xxxxxx", "p3xxxxxx"},
       {{"1.txt", "<p>p1xxxxxx</p>"}, {"2.txt", "<p>p2xxxxxx</p>"}},
       "<p>p3xxxxxx"},
      {"no groups: every task closes an article",
       300,
       0,
       {"a", "b", "c"},
       {{"1.txt", "</p>"}, {"2.txt", "</p>"}, {"3.txt", "</p>"}},
       ""},
      {"groups of one paragraph",
       0,
       2,
       {"p1", "p2", "p3", "p4"},
       {{"1.txt", "<p>p1</p><p>p2</p>"}},
       "<p>p4"},
      // "<p>" + 147 + "</p>" + 146 is 300 bytes: full, so the next paragraph closes it.
      {"defaults: a group of 300 bytes is full",
       300,
       3,
       {A(147), B(146), C(297), D(297), "e"},
       {{"1.txt",
         "<p>" + A(147) + "</p>" + B(146) + "</p><p>" + C(297) + "</p><p>" + D(297) + "</p>"}},
       "<p>e"},
      {"a group of 299 bytes takes one more",
       300,
       1,
       {A(147), B(145), "c", "d"},
       {{"1.txt", "<p>" + A(147) + "</p>" + B(145) + "</p>c</p>"}},
       "<p>d"},
  };
  for (const Case& c : cases) {
    // TearDown and SetUp are called by hand so every case gets an empty folder and zeroed
    // counters.
    TearDown();  // a fresh folder and state for every case
    SetUp();
    collector_settings.update([&](CollectorSettings& s) {
      s.bytes_per_group = c.bytes_per_group;
      s.groups_per_article = c.groups_per_article;
    });
    for (const std::string& paragraph : c.paragraphs) process_paragraph_task(paragraph);
    EXPECT_EQ(files(), c.files) << c.name;
    // paragraph_group keeps the open group that no later paragraph has closed.
    EXPECT_EQ(paragraph_group, c.group_left) << c.name;
  }
}

TEST_F(ParagraphTaskTest, SpentNumbersAndExistingFilesAreSkipped) {
  collector_settings.update([](CollectorSettings& s) {
    s.bytes_per_group = 0;
    s.groups_per_article = 1;
    s.write_files = 0;
  });
  // With writing off, "b" and "c" still close articles 1 and 2, so their numbers are used up.
  for (const char* p : {"a", "b", "c"}) process_paragraph_task(p);  // articles 1 and 2, unwritten
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(combined_counter, 2);

  collector_settings.update([](CollectorSettings& s) { s.write_files = 1; });
  put_file("3.txt", "earlier");
  put_file("4.txt", "earlier");
  // Number 3 is taken and so is 4, so this article becomes 5.txt; "e" then closes "<p>d" as 6.txt,
  // leaving combined_counter at 6.
  process_paragraph_task("d");  // closes "<p>c" as article 3, which goes to 5.txt
  process_paragraph_task("e");
  EXPECT_EQ(files(), (Files{{"3.txt", "earlier"},
                            {"4.txt", "earlier"},
                            {"5.txt", "<p>c</p>"},
                            {"6.txt", "<p>d</p>"}}));
  EXPECT_EQ(combined_counter, 6);
}

TEST_F(ParagraphTaskTest, FailedWriteSpendsTheNumber) {
  collector_settings.update([](CollectorSettings& s) {
    s.bytes_per_group = 0;
    s.groups_per_article = 1;
  });
  set_output_folder(folder_ + "/missing");
  // "b" closes "<p>a" as article 1, whose write into the missing folder fails, yet the number is
  // used up.
  process_paragraph_task("a");
  process_paragraph_task("b");
  EXPECT_EQ(combined_counter, 1);
  set_output_folder(folder_);
  process_paragraph_task("c");
  EXPECT_EQ(files(), (Files{{"2.txt", "<p>b</p>"}}));
}

TEST_F(ParagraphTaskTest, ManyWorkersLoseNoParagraphAndShareNoNumber) {
  // every file holds exactly one paragraph
  collector_settings.update([](CollectorSettings& s) {
    s.bytes_per_group = 0;
    s.groups_per_article = 1;
  });
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> workers;
  // Eight threads each send 40 paragraphs, and every fourth iteration also writes a whole article,
  // ten per thread. Whole and combined articles share the folder, so a name collision would lose a
  // file and break the counts below.
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        process_paragraph_task("p" + std::to_string(t) + "_" + std::to_string(i));
        if (i % 4 == 0) write_whole_article("whole" + std::to_string(t) + "_" + std::to_string(i));
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::multiset<std::string> paragraphs;
  int whole = 0;
  for (const auto& [name, bytes] : files()) {
    if (bytes.starts_with("whole")) {
      ++whole;
    } else {
      ASSERT_TRUE(bytes.starts_with("<p>") && bytes.ends_with("</p>")) << bytes;
      // Strips the leading "<p>" (3 bytes) and trailing "</p>" (4 bytes), 7 in all.
      paragraphs.insert(bytes.substr(3, bytes.size() - 7));
    }
  }
  // The last paragraph stays open in paragraph_group, so it is added back before counting.
  paragraphs.insert(paragraph_group.substr(3));
  EXPECT_EQ(whole, kThreads * kEach / 4);
  EXPECT_EQ(paragraphs.size(), static_cast<size_t>(kThreads * kEach));
  // 320 distinct paragraphs mean none was lost or written twice.
  EXPECT_EQ(std::set<std::string>(paragraphs.begin(), paragraphs.end()).size(), paragraphs.size());
}

}  // namespace
}  // namespace quill::collector
