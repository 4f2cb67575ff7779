#include "native_call.h"

#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "libraries.h"

namespace {

// However many spellings of its path reach a library, it is one entry, and
// the spellings kept stay few.
TEST(NativeCallTest, LibrariesAreKeptOnceEach) {
  const std::string path = FIXTURE_LIBRARY;
  const size_t slash = path.rfind('/');
  ASSERT_NE(slash, std::string::npos);
  Libraries libraries;
  void* first = libraries.Open(path);
  std::string dots;
  for (int i = 0; i < 200; ++i) {
    dots += "./";
    std::string spelling =
        path.substr(0, slash + 1) + dots + path.substr(slash + 1);
    EXPECT_EQ(libraries.Open(spelling), first) << spelling;
  }
  EXPECT_EQ(libraries.libraries(), 1u);
  EXPECT_LE(libraries.spellings(), Libraries::kSpellings);
  void* function = libraries.Find(first, "count_call");
  EXPECT_EQ(libraries.Find(libraries.Open(path), "count_call"), function);
  EXPECT_THROW(libraries.Open(path + ".missing"), Error);
  EXPECT_EQ(libraries.libraries(), 1u);
}

// A function is kept by its library and its name together: the same name
// found in another library is that library's function, however the
// look-ups alternate.
TEST(NativeCallTest, OneNameInTwoLibrariesIsTwoFunctions) {
  Libraries libraries;
  void* a = libraries.Open(WHICH_A_LIBRARY);
  void* b = libraries.Open(WHICH_B_LIBRARY);
  ASSERT_NE(a, b);
  using Which = int (*)();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(reinterpret_cast<Which>(libraries.Find(a, "which"))(), 1);
    EXPECT_EQ(reinterpret_cast<Which>(libraries.Find(b, "which"))(), 2);
  }
  EXPECT_EQ(libraries.libraries(), 2u);
}

}  // namespace
