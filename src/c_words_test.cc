#include "c_words.h"

#include <gtest/gtest.h>

#include <string>

namespace c {
namespace {

// Each word, and which kinds it is of: keyword, qualifier, const, storage.
TEST(CWordsTest, KindsOfWords) {
  struct Case {
    std::string word;
    bool keyword, qualifier, is_const, storage;
  };
  const Case cases[] = {
      {"const", true, true, true, false},
      {"__const", true, true, true, false},
      {"__restrict__", true, true, false, false},
      {"_Nullable", true, true, false, false},
      {"volatile", true, true, false, false},
      {"static", true, false, false, true},
      {"__inline", true, false, false, true},
      {"_Noreturn", true, false, false, true},
      {"__extension__", true, false, false, true},
      {"thread_local", false, false, false, true},
      {"__attribute__", true, false, false, false},
      {"struct", true, false, false, false},
      {"size_t", false, false, false, false},
      {"x", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKeyword(c.word), c.keyword) << c.word;
    EXPECT_EQ(IsQualifier(c.word), c.qualifier) << c.word;
    EXPECT_EQ(IsConst(c.word), c.is_const) << c.word;
    EXPECT_EQ(IsStorageWord(c.word), c.storage) << c.word;
  }
}

}  // namespace
}  // namespace c
