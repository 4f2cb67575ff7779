/*
 * Checks ReadContainment through two tables, one for time and resource limits and one for sandbox
 * policies. Each row gives option texts and either the exact refusal line or the values expected.
 * Both loops read into a fresh Containment, compare the outcome and the fault, and go on to the
 * values only for rows that should be read.
 */
#include "containment.h"

#include <gtest/gtest.h>

namespace {

// The values of the containment options, read or refused with the line
// the command line's refusal carries.
TEST(ContainmentTest, ReadsTheOptionsValues) {
  // Rows are filled by position, so the order of the fields matters. A field left out expects the
  // unset state: 0 for the timeout, no value for a limit.
  struct Case {
    ProcessOptions options;
    std::string fault;  // Empty: read.
    double timeout = 0;
    std::optional<uint64_t> memory = {}, cpu = {}, files = {}, fsize = {};
  };
  // The options stand in the order timeout, ulimit, sandbox. Rows come in pairs around a bound
  // where there is one: 31536000 seconds is read and 31536001 refused, 8388608T is 2^63 and
  // 8388609T is past it.
  const Case cases[] = {
      {{"2.5", "", ""}, "", 2.5},
      {{"1e-3", "", ""}, "", 0.001},
      {{"31536000", "", ""}, "", 31536000},
      {{"31536001", "", ""},
       "argument --timeout: a time limit is a positive number of seconds, at "
       "most a year, not '31536001'"},
      {{"0", "", ""},
       "argument --timeout: a time limit is a positive number of seconds, at "
       "most a year, not '0'"},
      {{".5", "", ""},
       "argument --timeout: a time limit is a positive number of seconds, at "
       "most a year, not '.5'"},
      {{"", "memory=1G,cpu=5,files=64,fsize=10K", ""},
       "",
       0,
       uint64_t{1} << 30,
       5,
       64,
       10240},
      // The last of a repeated limit holds.
      {{"", "files=3,files=4", ""}, "", 0, {}, {}, 4},
      {{"", "memory=8T", ""}, "", 0, uint64_t{8} << 40},
      // 2^63 at most, however written.
      {{"", "memory=9223372036854775808", ""}, "", 0, uint64_t{1} << 63},
      {{"", "memory=8388608T", ""}, "", 0, uint64_t{1} << 63},
      {{"", "memory=9223372036854775809", ""},
       "argument --ulimit: memory takes a number of bytes (K, M, G or T after "
       "it: 1024s), not '9223372036854775809'"},
      {{"", "memory=8388609T", ""},
       "argument --ulimit: memory takes a number of bytes (K, M, G or T after "
       "it: 1024s), not '8388609T'"},
      {{"", "cpu=0", ""},
       "argument --ulimit: cpu takes a positive number of seconds, not '0'"},
      {{"", "files=1K", ""},
       "argument --ulimit: files takes a number, not '1K'"},
      {{"", "cpu", ""},
       "argument --ulimit: cpu takes a positive number of seconds, not ''"},
      {{"", "memory=1G,", ""}, "", 0, uint64_t{1} << 30},
      {{"", "nproc=5", ""},
       "argument --ulimit: 'nproc' is no limit: memory, cpu, files, fsize or "
       "core"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure's output, since the expectations are shared by the whole table.
    SCOPED_TRACE(std::string(c.options.timeout) + " " +
                 std::string(c.options.ulimit));
    Containment read;
    std::string fault;
    EXPECT_EQ(ReadContainment(c.options, &read, &fault), c.fault.empty());
    // Compared for rows that are read as well, where the fault must stay empty.
    EXPECT_EQ(fault, c.fault);
    // A refused row may leave some values already stored, so they are not compared.
    if (!c.fault.empty()) continue;
    EXPECT_EQ(read.timeout, c.timeout);
    EXPECT_EQ(read.limits.memory, c.memory);
    EXPECT_EQ(read.limits.cpu, c.cpu);
    EXPECT_EQ(read.limits.files, c.files);
    EXPECT_EQ(read.limits.fsize, c.fsize);
  }
}

TEST(ContainmentTest, ReadsASandboxPolicy) {
  struct Case {
    std::string_view policy;
    std::string fault;  // Empty: read.
    // Defaults to a default policy, which is what "{}" and a null "read" must give.
    SandboxPolicy read = {};
  };
  // An expected policy lists network, read_everything, read, write, exec and fork, in that order.
  // The row with an empty "read" list differs from the defaults in read_everything alone.
  const Case cases[] = {
      {"{}", ""},
      {R"({"network": true, "exec": true, "fork": true, "read": ["/usr"],
           "write": ["/tmp"]})",
       "",
       {true, false, {"/usr"}, {"/tmp"}, true, true}},
      {R"({"read": null})", ""},
      {R"({"read": []})", "", {false, false, {}, {}, false, false}},
      {"[]", "argument --sandbox: a policy is a JSON object"},
      {R"({"read": "/usr"})",
       "argument --sandbox: read is a list of paths (read: null for "
       "everything)"},
      {R"({"write": [""]})",
       "argument --sandbox: write is a list of paths (read: null for "
       "everything)"},
      {R"({"exec": 1})", "argument --sandbox: exec is true or false"},
      {R"({"net": false})",
       "argument --sandbox: 'net' is not in a policy: network, read, write, "
       "exec, fork"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    Containment read;
    std::string fault;
    EXPECT_EQ(ReadContainment({"", "", c.policy}, &read, &fault),
              c.fault.empty());
    EXPECT_EQ(fault, c.fault);
    if (!c.fault.empty()) continue;
    // Has to stop the test on failure, because the lines below dereference the optional.
    ASSERT_TRUE(read.sandbox.has_value());
    EXPECT_EQ(read.sandbox->network, c.read.network);
    EXPECT_EQ(read.sandbox->read_everything, c.read.read_everything);
    // The policy keeps its paths as they were written; resolved ones go into `readable`.
    EXPECT_EQ(read.sandbox->read, c.read.read);
    EXPECT_EQ(read.sandbox->write, c.read.write);
    EXPECT_EQ(read.sandbox->exec, c.read.exec);
    EXPECT_EQ(read.sandbox->fork, c.read.fork);
    // `readable` must be set exactly when reading is restricted. Its contents are not compared
    // here: they depend on the links of the machine that runs the test.
    EXPECT_EQ(read.readable.has_value(), !c.read.read_everything);
  }
}

}  // namespace
