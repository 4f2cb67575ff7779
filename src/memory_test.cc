/*
 * Sends JSON requests to a SessionMemory in this process and compares the answer texts, and the
 * running total, with what is expected. A small wrapper parses a request, serves it and turns a
 * thrown Error into text, so that successes and faults are both checked as strings. Its session
 * memory and shape cache outlast each request, which lets an address answered by one request be
 * written, read or freed by later ones. The tests go from plain use and type layouts to refused
 * requests, the bounds of allocations and the accounting behind the cap.
 */
#include "memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "error.h"
#include "json_reader.h"

namespace {

// A session's memory served request by request, in this process.
class Memory {
 public:
  // The answer line to `request`, without its line feed, or "error: " and
  // the fault.
  std::string Ask(const std::string& request) {
    // Lives for one request: the parsed values are kept here, so what leaves Ask must be a string
    // of its own.
    Arena arena;
    try {
      json::Value value = json::Parse(request, "request", &arena);
      // Serve picks the request by this member's key, and gets the whole object too, since a read
      // or a write looks up its "as" there. The object must have a member, or front() has nothing
      // to refer to.
      const json::Member* member = &value.object().front();
      std::string answer;
      memory_.Serve(*member, value, &shapes_, &arena, &answer);
      // Serve ends the answer with "}" and a line feed; dropping the last character leaves the
      // bare document.
      return answer.substr(0, answer.size() - 1);
    } catch (const Error& e) {
      // Only Error becomes text; another exception, such as std::bad_alloc, leaves Ask and fails
      // the test.
      return "error: " + e.message();
    }
  }

  // (The memory member comes first in the tests' requests.)

  // The address an alloc request answers with.
  uintptr_t Alloc(const std::string& description) {
    // The description is pasted in as it stands, so it must be a JSON text.
    std::string answer = Ask(R"({"alloc": )" + description + "}");
    // In {"result": 4096} the first colon is at index 9, so parsing starts at 11 and stops at the
    // brace. For a fault, "error: alloc: ...", it starts at a letter and std::stoull throws, so a
    // test does not go on with a made-up address.
    return std::stoull(answer.substr(answer.find(':') + 2));
  }

  const SessionMemory& memory() const { return memory_; }

 private:
  ShapeCache shapes_;
  // Its destructor frees what a test leaves allocated.
  SessionMemory memory_;
};

// Addresses are decimal integers both in requests and in error messages.
std::string At(uintptr_t address) { return std::to_string(address); }

TEST(MemoryTest, AllocatesWritesReadsAndFrees) {
  Memory m;
  uintptr_t ints =
      m.Alloc(R"({"data_type": "int", "count": 4, "value": [7, -1]})");
  // Alloc raises the alignment to that of std::max_align_t, even for an int.
  EXPECT_EQ(ints % alignof(std::max_align_t), 0u);
  EXPECT_EQ(m.Ask(R"({"read": )" + At(ints) +
                  R"(, "as": {"data_type": "int", "count": 4}})"),
            R"({"result": [7, -1, 0, 0]})");
  // One element, written and read without a count; a counted write fills
  // the rest of its count with zeros, as a box does.
  EXPECT_EQ(m.Ask(R"({"write": )" + At(ints + 4) +
                  R"(, "as": {"data_type": "int", "value": 9}})"),
            R"({"result": null})");
  // Without a count the answer is a bare value, not an array of one.
  EXPECT_EQ(
      m.Ask(R"({"read": )" + At(ints + 4) + R"(, "as": {"data_type": "int"}})"),
      R"({"result": 9})");
  EXPECT_EQ(m.Ask(R"({"write": )" + At(ints) +
                  R"(, "as": {"data_type": "int", "count": 3, "value": [5]}})"),
            R"({"result": null})");
  // The counted write covered 12 bytes, so its zeros replaced the 9 in the second element; the
  // fourth was zero since the allocation.
  EXPECT_EQ(m.Ask(R"({"read": )" + At(ints) +
                  R"(, "as": {"data_type": "int", "count": 4}})"),
            R"({"result": [5, 0, 0, 0]})");
  // Bytes as base64, texts, and a structure.
  uintptr_t bytes = m.Alloc(
      R"({"data_type": "unsigned char", "count": 6, "value": "aGVsbG8=", "encoding": "base64"})");
  // The base64 text decodes to the five bytes of "hello"; the sixth keeps the zero it was
  // allocated with and is the NUL that ends the text.
  EXPECT_EQ(m.Ask(R"({"read": )" + At(bytes) +
                  R"(, "as": {"data_type": "char", "is_text": true}})"),
            R"({"result": "hello"})");
  // The same six bytes, NUL included, make eight base64 characters without padding.
  EXPECT_EQ(
      m.Ask(
          R"({"read": )" + At(bytes) +
          R"(, "as": {"data_type": "signed char", "count": 6, "encoding": "base64"}})"),
      R"({"result": "aGVsbG8A"})");
  const std::string pair =
      R"({"struct": [{"name": "c", "data_type": "char"}, {"name": "d", "data_type": "double"}]})";
  uintptr_t structure =
      m.Alloc(R"({"data_type": )" + pair + R"(, "value": {"d": 2.5}})");
  // A write replaces the whole structure: it is built in zeroed bytes first, so the member left
  // out, d, goes from 2.5 to 0.
  EXPECT_EQ(
      m.Ask(R"({"write": )" + At(structure) + R"(, "as": {"data_type": )" +
            pair + R"(, "value": {"c": 65}}})"),
      R"({"result": null})");
  EXPECT_EQ(m.Ask(R"({"read": )" + At(structure) + R"(, "as": {"data_type": )" +
                  pair + "}}"),
            R"({"result": {"c": 65, "d": 0.0}})");
  // Exact texts, every bit through memory, a long double's padding written
  // zero (x87's six bytes past its ten).
  uintptr_t exact = m.Alloc(
      R"x({"data_type": "long double", "count": 2, "value": ["-snan(0x5)", )x"
      R"("0x1.8p+1"]})");
  EXPECT_EQ(m.Ask(R"({"read": )" + At(exact) +
                  R"(, "as": {"data_type": "long double", "count": 2, )"
                  R"("exact": true}})"),
            R"x({"result": ["-snan(0x5)", "0x1.8p+1"]})x");
  // Only the format with 64 digits has these padding bytes; they are bytes 10 to 15 of the first
  // element.
  if (std::numeric_limits<long double>::digits == 64) {
    EXPECT_EQ(m.Ask(R"({"read": )" + At(exact + 10) +
                    R"(, "as": {"data_type": "unsigned char", "count": 6}})"),
              R"({"result": [0, 0, 0, 0, 0, 0]})");
  }
  // The number 1 does not pass for true here.
  EXPECT_EQ(m.Ask(R"({"read": )" + At(exact) +
                  R"(, "as": {"data_type": "long double", "exact": 1}})"),
            "error: read: exact must be true or false");
  // No elements: a valid address of its own.
  uintptr_t none = m.Alloc(R"({"data_type": "double", "count": 0})");
  EXPECT_NE(none, 0u);
  // The second empty allocation must not share the first one's address. No request frees it, so it
  // stays live until the wrapper is destroyed.
  EXPECT_NE(none, m.Alloc(R"({"data_type": "double", "count": 0})"));
  EXPECT_GT(m.memory().total(), 0u);
  for (uintptr_t address : {ints, bytes, structure, exact, none}) {
    EXPECT_EQ(m.Ask(R"({"free": )" + At(address) + "}"), R"({"result": null})");
  }
  // The first free erased the entry, so the lookup fails before anything is given back a second
  // time.
  EXPECT_EQ(m.Ask(R"({"free": )" + At(ints) + "}"),
            "error: free: " + At(ints) +
                " is no allocation of this session's (or it was freed "
                "already)");
}

// The layout libffi tells is the compiler's.
TEST(MemoryTest, LayoutIsTheCompilers) {
  // These structures mirror the JSON description below, member for member; a change to one needs
  // the same change in the other.
  struct Inner {
    short s;
    double x;
  };
  // The double after a char needs padding, the array must answer with a count, and the nested
  // structure with fields of its own.
  struct Outer {
    char c;
    double d;
    int t[3];
    Inner in;
  };
  Memory m;
  // The offsets inside "in" count from the start of Inner, not of Outer, because a named
  // structure's layout is made afresh from 0. The size of "t" is that of the whole array, 3 * 4 =
  // 12.
  EXPECT_EQ(
      m.Ask(R"({"layout": {"struct": [{"name": "c", "data_type": "char"}, )"
            R"({"name": "d", "data_type": "double"}, )"
            R"({"name": "t", "data_type": "int", "count": 3}, )"
            R"({"name": "in", "data_type": {"struct": [)"
            R"({"name": "s", "data_type": "short"}, )"
            R"({"name": "x", "data_type": "double"}]}}]}})"),
      "{\"result\": {\"size\": " + std::to_string(sizeof(Outer)) +
          ", \"align\": " + std::to_string(alignof(Outer)) +
          ", \"fields\": [{\"name\": \"c\", \"offset\": 0, \"size\": 1}, "
          "{\"name\": \"d\", \"offset\": " +
          std::to_string(offsetof(Outer, d)) +
          ", \"size\": 8}, {\"name\": \"t\", \"offset\": " +
          std::to_string(offsetof(Outer, t)) +
          ", \"size\": 12, \"count\": 3}, {\"name\": \"in\", \"offset\": " +
          std::to_string(offsetof(Outer, in)) +
          ", \"size\": " + std::to_string(sizeof(Inner)) +
          ", \"fields\": [{\"name\": \"s\", \"offset\": 0, \"size\": 2}, "
          "{\"name\": \"x\", \"offset\": " +
          std::to_string(offsetof(Inner, x)) + ", \"size\": 8}]}]}}");
  // A scalar has no "fields" member.
  EXPECT_EQ(m.Ask(R"({"layout": "uint16_t"})"),
            R"({"result": {"size": 2, "align": 2}})");
}

// Every fault is an error document, and nothing is allocated, written or
// freed by the request that made it.
TEST(MemoryTest, FaultsChangeNothing) {
  Memory m;
  uintptr_t ints =
      m.Alloc(R"({"data_type": "int", "count": 2, "value": [1, 2]})");
  // Compared again after all the faults: an allocation is counted only once its value has been
  // converted.
  size_t total = m.memory().total();
  const std::string at = At(ints);
  // Each request with its message, less the "error: " that Ask puts before it. The limit for alloc
  // is in bytes, so the greatest count depends on the type: 1073741824 / 4 = 268435456 for int. A
  // read has a fixed limit of its own on the count. Freeing ints + 4 fails because only the start
  // of an allocation is looked up.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"alloc": {"data_type": "void"}})",
       "alloc: void has no values to hold"},
      {R"({"alloc": {"data_type": "time_t"}})",
       "alloc: unknown type \"time_t\""},
      {R"({"alloc": {"count": 2}})", "alloc: 'data_type'"},
      {R"({"alloc": 5})",
       "alloc: a description must be an object with data_type"},
      {R"({"alloc": {"data_type": "int", "count": -1}})",
       "alloc: count must be an integer from 0 to 268435456 (1073741824 "
       "bytes of int)"},
      {R"({"alloc": {"data_type": "int", "count": 1.5}})",
       "alloc: count must be an integer from 0 to 268435456 (1073741824 "
       "bytes of int)"},
      {R"({"alloc": {"data_type": "char", "count": 1073741825}})",
       "alloc: count must be an integer from 0 to 1073741824 (1073741824 "
       "bytes of char)"},
      {R"({"alloc": {"data_type": "int", "count": 2, "value": [1, 2, 3]}})",
       "alloc: 3 values do not fit a count of 2"},
      {R"({"alloc": {"data_type": "int", "count": 2, "encoding": "base64"}})",
       "alloc: base64 is only for a count of char, signed char or unsigned "
       "char"},
      {R"({"alloc": {"data_type": "char", "count": 2, "value": "!!", "encoding": "base64"}})",
       "alloc: the value is not a base64 text"},
      {R"({"alloc": {"data_type": "char", "count": 2, "encoding": "hex"}})",
       "alloc: the only encoding is \"base64\""},
      {R"({"read": 0, "as": {"data_type": "int"}})",
       "read: the null address holds nothing"},
      {R"({"read": -8, "as": {"data_type": "int"}})",
       "read: an address is an integer from 0 to 18446744073709551615"},
      {R"({"read": "8", "as": {"data_type": "int"}})",
       "read: an address is an integer from 0 to 18446744073709551615"},
      {R"({"read": )" + at + "}", "read: 'as'"},
      {R"({"read": )" + at + R"(, "as": {"data_type": "int", "count": -1}})",
       "read: count must be an integer from 0 to 1048576"},
      {R"({"read": )" + at +
           R"(, "as": {"data_type": "int", "is_text": true}})",
       "read: is_text is only for a char, without count"},
      {R"({"write": )" + at + R"(, "as": {"data_type": "int"}})",
       "write: 'value'"},
      {R"({"write": )" + at +
           R"(, "as": {"data_type": "int", "count": 2, "value": [7, "x"]}})",
       "write: cannot convert \"x\" to int: an integer is required"},
      {R"({"free": 1.5})",
       "free: an address is an integer from 0 to 18446744073709551615"},
      {R"({"free": )" + std::to_string(ints + 4) + "}",
       "free: " + std::to_string(ints + 4) +
           " is no allocation of this session's (or it was freed already)"},
      {R"({"layout": "void"})", "layout: void has no values to hold"},
      {R"({"layout": ["int"]})",
       "layout: data_type must be a type name, not an array"},
  };
  for (const auto& [request, message] : cases) {
    EXPECT_EQ(m.Ask(request), "error: " + message) << request;
  }
  // Some of the refused allocs had already taken memory when their value failed to convert; they
  // must leave the total alone.
  EXPECT_EQ(m.memory().total(), total);
  // The faulty write left what was there.
  EXPECT_EQ(m.Ask(R"({"read": )" + at +
                  R"(, "as": {"data_type": "int", "count": 2}})"),
            R"({"result": [1, 2]})");
}

// A read or a write that starts inside a live allocation stays inside it:
// one that would run past its end is refused, and writes nothing. Memory
// outside every allocation is the host's to vouch for.
TEST(MemoryTest, ReadsAndWritesStayInsideTheirAllocation) {
  // The allocations differ in what they probe: "first" is written up to its end, "second" shows
  // whether anything spilled over, "none" has room but no bytes, and "text" holds "ab" and its NUL
  // in exactly three bytes.
  Memory m;
  uintptr_t first = m.Alloc(R"({"data_type": "int", "count": 4})");
  uintptr_t second =
      m.Alloc(R"({"data_type": "int", "count": 4, "value": [1, 2, 3, 4]})");
  uintptr_t none = m.Alloc(R"({"data_type": "int", "count": 0})");
  uintptr_t text =
      m.Alloc(R"({"data_type": "char", "count": 3, "value": "ab"})");
  // Writes `count` ints, each 9; a count of 0 sends an empty list.
  auto write = [&](uintptr_t address, int count) {
    std::string values = "[";
    for (int i = 0; i < count; ++i)
      values += (i ? ", " : "") + std::to_string(9);
    return m.Ask(R"({"write": )" + At(address) +
                 R"(, "as": {"data_type": "int", "count": )" +
                 std::to_string(count) + R"(, "value": )" + values + "]}}");
  };
  auto read = [&](uintptr_t address, const std::string& as) {
    return m.Ask(R"({"read": )" + At(address) + R"(, "as": )" + as + "}");
  };
  const std::string past = " run past the end of its allocation, ";
  // The requests run while this list is built, in the order written, so the later ones see what
  // the earlier writes left. At first + 8, 16 - 8 = 8 bytes remain: two ints fit, three need 12
  // and are refused. At "none" 0 bytes remain, so one int is refused, but a count of 0 passes.
  const std::pair<std::string, std::string> cases[] = {
      {write(first, 4), R"({"result": null})"},
      {write(first + 8, 2), R"({"result": null})"},
      {write(first, 12),
       "error: write: 48 bytes at " + At(first) + past + "16 bytes from there"},
      {write(first + 8, 3), "error: write: 12 bytes at " + At(first + 8) +
                                past + "8 bytes from there"},
      {write(none, 1),
       "error: write: 4 bytes at " + At(none) + past + "0 bytes from there"},
      {write(none, 0), R"({"result": null})"},
      {read(first + 12, R"({"data_type": "long"})"),
       "error: read: 8 bytes at " + At(first + 12) + past +
           "4 bytes from there"},
      {read(first, R"({"data_type": "int", "count": 5})"),
       "error: read: 20 bytes at " + At(first) + past + "16 bytes from there"},
      {read(text, R"({"data_type": "char", "is_text": true})"),
       R"({"result": "ab"})"},
      {write(text, 0), R"({"result": null})"},
      // No elements are read as nothing, an empty array or text.
      {read(first, R"({"data_type": "int", "count": 0})"), R"({"result": []})"},
      {read(none, R"({"data_type": "char", "count": 0})"), R"({"result": ""})"},
      {read(none, R"({"data_type": "unsigned char", "count": 0, )"
                  R"("encoding": "base64"})"),
       R"({"result": ""})"},
  };
  // By now all the requests have been served; this only compares their answers.
  for (const auto& [answer, expected] : cases) EXPECT_EQ(answer, expected);
  // The room an allocation keeps past its bytes is no part of them.
  uintptr_t four =
      m.Alloc(R"({"data_type": "char", "count": 4, "value": "abc"})");
  // Four bytes are held in a room of 16, so four + 4 still counts as inside, with 0 bytes to
  // reach. Were it taken for outside, the write could go on up to the next allocation.
  EXPECT_EQ(
      m.Ask(R"({"write": )" + At(four + 4) +
            R"(, "as": {"data_type": "unsigned char", "count": 8, )"
            R"("value": [255]}})"),
      "error: write: 8 bytes at " + At(four + 4) + past + "0 bytes from there");
  EXPECT_EQ(
      read(four + 4, R"({"data_type": "int"})"),
      "error: read: 4 bytes at " + At(four + 4) + past + "0 bytes from there");
  EXPECT_EQ(m.Ask(R"({"free": )" + At(four) + "}"), R"({"result": null})");
  // A text without its NUL inside the allocation is not read past it.
  EXPECT_EQ(m.Ask(R"({"write": )" + At(text) +
                  R"(, "as": {"data_type": "unsigned char", "count": 3, )"
                  R"("value": [97, 98, 99]}})"),
            R"({"result": null})");
  // From text + 1 only "b" and "c" are searched. The zeroed room after them would supply a NUL,
  // but it is not part of the allocation's bytes.
  EXPECT_EQ(read(text + 1, R"({"data_type": "char", "is_text": true})"),
            "error: read: the text at " + At(text + 1) +
                " has no NUL before the end of its allocation, 2 bytes from "
                "there");
  // The refused writes wrote nothing: the second allocation is whole.
  EXPECT_EQ(read(second, R"({"data_type": "int", "count": 4})"),
            R"({"result": [1, 2, 3, 4]})");
  // Four nines from the accepted writes, and nothing from the refused ones.
  EXPECT_EQ(read(first, R"({"data_type": "int", "count": 4})"),
            R"({"result": [9, 9, 9, 9]})");
  for (uintptr_t address : {first, second, none, text}) {
    EXPECT_EQ(m.Ask(R"({"free": )" + At(address) + "}"), R"({"result": null})");
  }
}

// Memory outside every allocation is the host's, but a read or a write
// that starts there never runs into an allocation.
TEST(MemoryTest, NothingRunsIntoAnAllocationFromOutside) {
  Memory m;
  uintptr_t only = m.Alloc(R"({"data_type": "long", "count": 2})");
  // The address lies 8 bytes before the allocation, so 8 of the 16 bytes would land in it. The
  // request is refused before the memory is touched, so the test itself never writes there.
  EXPECT_EQ(m.Ask(R"({"write": )" + At(only - 8) +
                  R"(, "as": {"data_type": "long", "count": 2, )"
                  R"("value": [1, 2]}})"),
            "error: write: 16 bytes at " + At(only - 8) +
                " run into an allocation, 8 bytes from there");
  EXPECT_EQ(m.Ask(R"({"read": )" + At(only - 8) +
                  R"(, "as": {"data_type": "long", "count": 2}})"),
            "error: read: 16 bytes at " + At(only - 8) +
                " run into an allocation, 8 bytes from there");
  EXPECT_EQ(m.Ask(R"({"free": )" + At(only) + "}"), R"({"result": null})");
}

// The cap counts what an allocation holds, not the bytes asked for: its
// room and its bookkeeping, so that allocations of no bytes count too.
TEST(MemoryTest, TheCapCountsWhatAllocationsHold) {
  Memory m;
  const size_t bookkeeping = SessionMemory::kBookkeeping;
  uintptr_t none = m.Alloc(R"({"data_type": "char", "count": 0})");
  // No bytes still take a room of one alignment, 16.
  EXPECT_EQ(m.memory().total(), 16 + bookkeeping);
  uintptr_t some = m.Alloc(R"({"data_type": "char", "count": 17})");
  // 17 bytes round up to a room of 32, and each of the two allocations adds its bookkeeping.
  EXPECT_EQ(m.memory().total(), 16 + 32 + 2 * bookkeeping);
  m.Ask(R"({"free": )" + At(none) + "}");
  m.Ask(R"({"free": )" + At(some) + "}");
  // Free must subtract exactly what Alloc added, room and bookkeeping, for this to come back to 0.
  EXPECT_EQ(m.memory().total(), 0u);
}

// Allocating and freeing many times holds nothing more than once.
TEST(MemoryTest, StaysFlatOverManyPairs) {
  Memory m;
  // If no free lowered the total, it would reach 10000 * (512 + 80) = 5920000 bytes, far below the
  // cap; so it is the check after the loop that would show it, not a refused alloc.
  for (int i = 0; i < 10000; ++i) {
    uintptr_t address =
        m.Alloc(R"({"data_type": "long", "count": 64, "value": [1]})");
    // ASSERT ends the test at the first failure instead of reporting it thousands of times.
    ASSERT_EQ(m.Ask(R"({"free": )" + At(address) + "}"), R"({"result": null})");
  }
  EXPECT_EQ(m.memory().total(), 0u);
}

}  // namespace
