#include "collector/text/remove_duplicates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill::collector {
namespace {

using Texts = std::vector<std::string>;

TEST(RemoveDuplicatesTest, KeepsFirstOccurrenceInOrder) {
  struct Case {
    Texts input;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"x"}, {"x"}},
      {{"x", "y", "x", "z", "y"}, {"x", "y", "z"}},
      {{"a", "a", "a"}, {"a"}},
      {{"", "b", "", "b"}, {"", "b"}},
      // Byte-exact: case and trailing bytes matter; GBK bytes compare as bytes.
      {{"Ab", "ab", "ab ", "ab"}, {"Ab", "ab", "ab "}},
      {{"\xc4\xe3", "\xc4\xe3\xba\xc3", "\xc4\xe3"}, {"\xc4\xe3", "\xc4\xe3\xba\xc3"}},
      {{std::string("a\0b", 3), "a", std::string("a\0b", 3)}, {std::string("a\0b", 3), "a"}},
  };
  for (const Case& c : cases) {
    Texts texts = c.input;
    EXPECT_EQ(remove_duplicates(texts), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(texts, c.expected);
  }
}

TEST(RemoveDuplicatesTest, LongTextsThatShareAPrefixStayApart) {
  // Long texts are moved (not copied) while the list is compacted; make sure nothing is
  // mixed up when equal and unequal long texts interleave.
  const std::string base(200, 'p');
  Texts texts;
  for (int i = 0; i < 50; ++i) texts.push_back(base + std::to_string(i % 7));
  EXPECT_EQ(remove_duplicates(texts), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(texts[i], base + std::to_string(i));
}

}  // namespace
}  // namespace quill::collector
