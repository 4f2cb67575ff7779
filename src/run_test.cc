#include "run.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class FailingOutput : public Output {
 public:
  bool Write(std::string_view) override { return false; }
};

struct Case {
  std::vector<std::string_view> args;
  int status;
  std::string out;
  std::string err;  // Exact, or a prefix when it ends in "...".
};

TEST(RunTest, StatusAndDocuments) {
  const std::string usage =
      "usage: libcall [-h] --lib_path LIB_PATH --func_name FUNC_NAME "
      "--params PARAMS --return_type RETURN_TYPE\n";
  const Case cases[] = {
      {{"--lib_path", "libm.so.6", "--func_name", "cos", "--params",
        R"([{"data_type": "double", "is_pointer": false, "value": 0}])",
        "--return_type", R"({"data_type": "double", "is_pointer": false})"},
       0,
       "{\"result\": 1.0}\n",
       ""},
      {{"--lib_path", "libm.so.6", "--func_name", "cos", "--params", "{}",
        "--return_type", ""},
       1,
       "",
       "{\"error\": \"params must be a list of parameter objects\"}\n"},
      {{"--lib_path", "libm.so.6", "--func_name", "cos", "--params", "[]"},
       2,
       "",
       usage + "libcall: error: the following arguments are required: "
               "--return_type\n"},
      {{"--params", "[]", "-h"}, 0, usage + "...", ""},
  };
  for (const Case& c : cases) {
    StringOutput out, err;
    EXPECT_EQ(RunMain(c.args, out, err), c.status);
    if (c.out.ends_with("...")) {
      EXPECT_EQ(out.text().substr(0, c.out.size() - 3),
                c.out.substr(0, c.out.size() - 3));
    } else {
      EXPECT_EQ(out.text(), c.out);
    }
    EXPECT_EQ(err.text(), c.err);
  }
}

TEST(RunTest, UndeliveredResponseIsStatusOne) {
  const std::vector<std::string_view> args = {
      "--lib_path", "libm.so.6", "--func_name",   "cos",
      "--params",   "[]",        "--return_type", ""};
  FailingOutput out;
  StringOutput err;
  EXPECT_EQ(RunMain(args, out, err), 1);
  EXPECT_EQ(err.text(),
            "{\"error\": \"cannot write the response to standard output\"}\n");
}

}  // namespace
