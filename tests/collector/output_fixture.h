// A private output folder and fresh article counters and recombination state for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "collector/article_output.h"
#include "collector/collector_settings.h"
#include "collector/paragraph_task.h"

namespace quill::collector {

// Each test gets its own fresh temporary folder and starts with both article counters at zero, the
// recombination buffers empty and one fixed settings value.
class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quill_out_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern holds the real folder name
    // afterwards. A failed create stops the test here.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    set_output_folder(folder_);
    article_counter = 0;
    combined_counter = 0;
    // The buffers are cleared under recombination_lock, the same lock that guards them during
    // recombination.
    std::scoped_lock lock(recombination_lock);
    paragraph_group.clear();
    combined_article.clear();
    group_count = 0;
    collector_settings.store(CollectorSettings{1, 300, 1, 3, 300, 1});
  }
  void TearDown() override {
    // The output folder is unset before the folder is deleted, so nothing keeps pointing at a
    // removed path.
    set_output_folder("");
    std::filesystem::remove_all(folder_);
  }

  // Every file of the folder by name, with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      // Read in binary so CRLF pairs reach the comparisons unchanged; keys are bare file names.
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      found[entry.path().filename().string()] = bytes.str();
    }
    return found;
  }
  // Pre-creates a file, for tests that check existing names are skipped.
  void put_file(const std::string& name, const std::string& bytes) const {
    std::ofstream(std::filesystem::path(folder_) / name, std::ios::binary) << bytes;
  }

  std::string folder_;
};

}  // namespace quill::collector
