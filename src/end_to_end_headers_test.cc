// Libraries declared from their headers and from C prototypes, end to
// end: glibc's strerror_r as string.h binds it, answering as the C
// library answers this test; callback pointers marked _In_reads_, which
// arrive as a JSON count naming a parameter makes them arrive.

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "end_to_end.h"

#if defined(__GLIBC__)
// The XSI strerror_r, which string.h binds strerror_r to unless
// _GNU_SOURCE asks for the GNU one (as this C++ test's own is).
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);
#endif

namespace {

using namespace end_to_end;

// `text` as a JSON string; the texts here need no other escapes.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CallLine(int handle, const std::string& args) {
  return R"({"call": )" + std::to_string(handle) + R"(, "args": )" + args +
         "}\n";
}

#if defined(__GLIBC__)
// string.h declared whole, with and without _GNU_SOURCE: strerror_r is
// bound where its asm label says, and answers what the C library's own
// answers here, the result and the buffer as C leaves them.
TEST(EndToEndHeadersTest, StrerrorRAsStringHBindsIt) {
  if (!std::string(LIBCALL_EMULATOR).empty()) {
    GTEST_SKIP() << "the host's headers describe the host's C library";
  }
  const std::string filler(63, 'x');
  std::string xsi_buffer = filler;
  int xsi = __xpg_strerror_r(ENOENT, xsi_buffer.data(), filler.size() + 1);
  std::string gnu_buffer = filler;
  const char* gnu = strerror_r(ENOENT, gnu_buffer.data(), filler.size() + 1);
  struct Row {
    std::string defines;  // The request's "defines" member, or none.
    std::string symbol;   // What the answer binds strerror_r to.
    std::string result;
    std::string buffer;
  };
  const std::vector<Row> rows = {
      {"", "__xpg_strerror_r", std::to_string(xsi), xsi_buffer.c_str()},
      {R"(, "defines": {"_GNU_SOURCE": 1})", "", Quoted(gnu),
       gnu_buffer.c_str()},
  };
  const std::regex entry(
      R"re(\{"id": ([0-9]+), "func_name": "strerror_r"(, "symbol": "([^"]*)")?)re");
  for (const Row& row : rows) {
    LiveSession session;
    std::string answer =
        session.Ask(R"({"declare": {"lib_path": ")" + kLibc +
                    R"(", "include": "string.h")" + row.defines + "}}\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(answer, found, entry)) << answer;
    EXPECT_EQ(found[3].str(), row.symbol) << row.defines;
    EXPECT_EQ(session.Ask(CallLine(std::stoi(found[1].str()),
                                   "[" + std::to_string(ENOENT) + ", " +
                                       Quoted(filler) + ", 64]")),
              Response(row.result +
                       R"(, "out_params": [{"name": "__buf", "data_type": )"
                       R"("char", "value": )" +
                       Quoted(row.buffer) + "}]"))
        << row.defines;
  }
}
#endif

// A callback's pointer parameter marked _In_reads_(len) in C arrives as
// the JSON count "len" makes it (the same lines as the declarations test
// CallbackPointersCountedByAParameter): texts and bytes of that many, not
// ended by a NUL; _In_reads_(2) two of them; a name that is no parameter
// and a mark on what points at no values are the declaration's faults.
TEST(EndToEndHeadersTest, CallbackPointersMarkedInReads) {
  struct Row {
    std::string pointer;  // The callback's first parameter, in C.
    std::string answer;   // Its calls and the call's answer, or the fault.
  };
  const std::vector<Row> rows = {
      {"_In_reads_(len) const char *s",
       CallbackLine("f", R"(["hell", 4])") +
           CallbackLine("f", R"(["o wo", 4])") +
           CallbackLine("f", R"(["rld", 3])") + Response("3")},
      {"_In_reads_(len) const unsigned char *s",
       CallbackLine("f", R"(["aGVsbA==", 4])") +
           CallbackLine("f", R"(["byB3bw==", 4])") +
           CallbackLine("f", R"(["cmxk", 3])") + Response("3")},
      {"_In_reads_(len) const void *s",
       CallbackLine("f", R"(["aGVsbA==", 4])") +
           CallbackLine("f", R"(["byB3bw==", 4])") +
           CallbackLine("f", R"(["cmxk", 3])") + Response("3")},
      {"_In_reads_(2) const char *s",
       CallbackLine("f", R"(["he", 4])") + CallbackLine("f", R"(["o ", 4])") +
           CallbackLine("f", R"(["rl", 3])") + Response("3")},
      {"_In_reads_(size) const char *s",
       ErrorDocument("c: _In_reads_(size) of a callback's parameter "
                     "1 names none of its parameters")},
      {"_In_reads_(len) const char **s",
       ErrorDocument("c: a callback's parameter 1 is marked "
                     "_In_reads_, which counts the values a pointer points "
                     "at, and it points at none")},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) {
    bool fails = row.answer.rfind("{\"error\"", 0) == 0;
    std::string requests = R"({"declare": {"lib_path": ")" + kFixture +
                           R"x(", "c": "int pf_pieces(void (*f)()x" +
                           row.pointer +
                           R"x(, int len), const char *text, int piece)"}})x"
                           "\n";
    if (!fails) {
      requests += CallLine(1, R"([true, "hello world", 4])") +
                  "{\"return\": null}\n{\"return\": null}\n"
                  "{\"return\": null}\n";
    }
    cases.push_back(
        Session(requests, 0, fails ? row.answer : "<any>\n" + row.answer));
  }
  RunCases(cases);
}

}  // namespace
