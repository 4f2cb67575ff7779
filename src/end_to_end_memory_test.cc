// End-to-end: session memory. Real jobs that need the host to reach what C
// points at (a zlib stream, bsearch's index, strtol's end, bytes in base64,
// texts read from inside a callback), done with the memory requests alone,
// and their faults, which leave the session going.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "end_to_end.h"

namespace end_to_end {
namespace {

// The integer after `key` in `document`, as a number.
unsigned long long Number(const std::string& document,
                          const std::string& key = "result") {
  // Unsigned 64-bit, so that an address fits whole. std::stoull throws when the text does not
  // start with a number, so the test fails here and does not go on with a made-up address.
  return std::stoull(NumberAfter(document, key));
}

std::string Text(unsigned long long n) { return std::to_string(n); }

// The description goes in as raw JSON and must be a complete object. The newline ends the request,
// since a session takes one request a line, so these helpers can be joined end to end. The
// answer's "result" is the address, which callers take out with Number.
std::string Alloc(const std::string& description) {
  return R"({"alloc": )" + description + "}\n";
}
// ReadAs(8, R"({"data_type": "int"})") makes {"read": 8, "as": {"data_type": "int"}}. The address
// may lie inside an allocation, as with a field's offset added to a structure's address.
std::string ReadAs(unsigned long long address, const std::string& as) {
  return R"({"read": )" + Text(address) + R"(, "as": )" + as + "}\n";
}
// The value to write travels inside `as`, beside its type, and not as a member of the request
// itself.
std::string WriteAs(unsigned long long address, const std::string& as) {
  return R"({"write": )" + Text(address) + R"(, "as": )" + as + "}\n";
}
// Takes the address an alloc answered, and takes it once: another address, or one already freed,
// is answered with an error document.
std::string Free(unsigned long long address) {
  return R"({"free": )" + Text(address) + "}\n";
}

// Passes the address by value as a plain integer, so the C function gets it as its pointer
// argument. This holds where pointers and unsigned long have the same width, as on LP64.
std::string Address(unsigned long long address) {
  return Param("unsigned long", Text(address));
}

// zlib's z_stream as the LP64 C compiler lays it out: addresses as unsigned
// longs.
const std::string kZStream = Struct({
    FieldOf("next_in", R"("unsigned long")"),
    FieldOf("avail_in", R"("unsigned int")"),
    FieldOf("total_in", R"("unsigned long")"),
    FieldOf("next_out", R"("unsigned long")"),
    FieldOf("avail_out", R"("unsigned int")"),
    FieldOf("total_out", R"("unsigned long")"),
    FieldOf("msg", R"("unsigned long")"),
    FieldOf("state", R"("unsigned long")"),
    FieldOf("zalloc", R"("unsigned long")"),
    FieldOf("zfree", R"("unsigned long")"),
    FieldOf("opaque", R"("unsigned long")"),
    FieldOf("data_type", R"("int")"),
    FieldOf("adler", R"("unsigned long")"),
    FieldOf("reserved", R"("unsigned long")"),
});

// A stream deflated and inflated through a z_stream that lives in session
// memory, its fields written at the offsets the layout gives; the bytes
// travel in base64.
TEST(EndToEndMemoryTest, ZlibStreamsThroughSessionMemory) {
  LiveSession session;
  // Size and offsets are asked for and not written down here, so the writes below land where the
  // session itself places the fields.
  std::string layout = session.Ask(R"({"layout": )" + kZStream + "}\n");
  unsigned long long size = Number(layout, "size");
  // Eleven fields of 8 bytes make 88, and the three ints, each padded to 8 because an 8-byte field
  // follows, add 24.
  EXPECT_EQ(size, 112u);  // sizeof(z_stream) on LP64.
  std::map<std::string, unsigned long long> offset;
  for (const char* field :
       {"next_in", "avail_in", "next_out", "avail_out", "total_out"}) {
    // The closing quote is part of the search, so a name that only begins with this one does not
    // match.
    size_t at = layout.find("\"name\": \"" + std::string(field) + "\"");
    // An assertion that stops the test, because substr below would throw if given npos.
    ASSERT_NE(at, std::string::npos) << field;
    // The search starts at the field's own name, so the first "offset" after it is this field's;
    // for total_out that is 40.
    offset[field] = Number(layout.substr(at), "offset");
  }
  // zlib's init functions compare the version text and the structure size they are given with
  // their own and refuse a mismatch, so the version is asked of the very library under test.
  std::string version =
      session.Ask(Request(kLibz, "zlibVersion", "[]", TextReturn()));
  // `{"result": ` is 11 characters long and the closing brace with its newline 2. The quotes stay
  // on, so the text can be put straight into a parameter as its JSON value.
  version = version.substr(11, version.size() - 11 - 2);  // The text's JSON.
  // 35 bytes, repetitive enough for deflate to make them shorter, which the size checks below
  // depend on.
  const std::string text = "hello hello hello hello hello hello";
  const std::string text_base64 =
      "aGVsbG8gaGVsbG8gaGVsbG8gaGVsbG8gaGVsbG8gaGVsbG8=";
  // An empty `value` leaves the member out and asks for room alone; otherwise `value` is base64
  // that must decode to `count` bytes.
  auto bytes = [&](const std::string& count, const std::string& value) {
    return Alloc(R"({"data_type": "unsigned char", "count": )" + count +
                 (value.empty() ? "" : R"(, "value": ")" + value + "\"") +
                 R"(, "encoding": "base64"})");
  };
  // Works only for the fields gathered in `offset` above: for another name the map's operator[]
  // gives 0, and the write would land on next_in.
  auto set = [&](unsigned long long stream, const std::string& field,
                 const std::string& type, unsigned long long value) {
    EXPECT_EQ(session.Ask(WriteAs(stream + offset[field],
                                  R"({"data_type": ")" + type +
                                      R"(", "value": )" + Text(value) + "}")),
              Response("null"));
  };
  auto total_out = [&](unsigned long long stream) {
    return Number(session.Ask(ReadAs(stream + offset["total_out"],
                                     R"({"data_type": "unsigned long"})")));
  };
  auto call = [&](const std::string& func, const std::string& params) {
    return session.Ask(Request(kLibz, func, params, Return("int")));
  };
  // Deflate.
  unsigned long long input =
      Number(session.Ask(bytes(Text(text.size()), text_base64)));
  // Enough for deflate to finish in one call: even stored without compression, 35 bytes need 2 of
  // header, 5 of block header and 4 of checksum besides, 46 in all.
  unsigned long long packed = Number(session.Ask(bytes("64", "")));
  // The writes below leave zalloc, zfree and opaque alone, so the test relies on this memory
  // starting as zeros: null there makes zlib use its own allocator.
  unsigned long long stream =
      Number(session.Ask(Alloc(R"({"data_type": )" + kZStream + "}")));
  set(stream, "next_in", "unsigned long", input);
  set(stream, "avail_in", "unsigned int", text.size());
  set(stream, "next_out", "unsigned long", packed);
  set(stream, "avail_out", "unsigned int", 64);
  // From here to deflateEnd the stream must stay at one address, because zlib's internal state
  // points back at it. That is why it lives in session memory and is not sent along with each
  // call. The -1 asks for the default compression level.
  EXPECT_EQ(call("deflateInit_",
                 List({Address(stream), Param("int", "-1"),
                       Param("char", version), Param("int", Text(size))})),
            Response("0"));
  EXPECT_EQ(call("deflate", List({Address(stream), Param("int", "4")})),
            Response("1"));  // Z_FINISH: Z_STREAM_END.
  // Read before the structure is zeroed below; it becomes avail_in for the inflating half.
  unsigned long long packed_size = total_out(stream);
  EXPECT_GT(packed_size, 0u);
  EXPECT_LT(packed_size, text.size());
  // Must come before the zeroing, which wipes the `state` pointer through which zlib frees what it
  // allocated.
  EXPECT_EQ(call("deflateEnd", List({Address(stream)})), Response("0"));
  // Inflate what was deflated, through the same room zeroed again.
  EXPECT_EQ(session.Ask(
                WriteAs(stream, R"({"data_type": "unsigned char", "count": )" +
                                    Text(size) + R"(, "value": []})")),
            Response("null"));
  unsigned long long unpacked = Number(session.Ask(bytes("64", "")));
  set(stream, "next_in", "unsigned long", packed);
  set(stream, "avail_in", "unsigned int", packed_size);
  set(stream, "next_out", "unsigned long", unpacked);
  set(stream, "avail_out", "unsigned int", 64);
  EXPECT_EQ(call("inflateInit_", List({Address(stream), Param("char", version),
                                       Param("int", Text(size))})),
            Response("0"));
  // The 1 is Z_STREAM_END again, which inflate gives only after the checksum at the end of the
  // stream has matched.
  EXPECT_EQ(call("inflate", List({Address(stream), Param("int", "4")})),
            Response("1"));
  EXPECT_EQ(total_out(stream), text.size());
  EXPECT_EQ(call("inflateEnd", List({Address(stream)})), Response("0"));
  // Reads the 35 bytes of the text, not the whole room of 64, so the base64 can be compared in
  // full.
  EXPECT_EQ(
      session.Ask(ReadAs(unpacked,
                         R"({"data_type": "unsigned char", "count": )" +
                             Text(text.size()) + R"(, "encoding": "base64"})")),
      Response("\"" + text_base64 + "\""));
  // The stream may go only after inflateEnd, which still reads it.
  for (unsigned long long address : {input, packed, unpacked, stream}) {
    EXPECT_EQ(session.Ask(Free(address)), Response("null"));
  }
}

// bsearch's result and strtol's end pointer, told as addresses of memory
// the host allocated: an index and a length.
TEST(EndToEndMemoryTest, AddressesIntoAllocationsTellIndexesAndEnds) {
  LiveSession session;
  unsigned long long sorted = Number(session.Ask(
      Alloc(R"({"data_type": "int", "count": 5, "value": [1, 3, 5, 7, 9]})")));
  // A pointer parameter of a callback reaches the host as the int it points at, so the comparator
  // below gets numbers and not addresses.
  const std::string pointer = R"({"data_type": "int", "is_pointer": true})";
  const std::string cmp =
      R"({"data_type": {"function": {"params": [)" + pointer + ", " + pointer +
      R"(], "return_type": {"data_type": "int", "is_pointer": false}}}, )"
      R"("is_pointer": false, "name": "cmp"})";
  // Sent without waiting for an answer, since callback lines come first. The array goes by
  // address, and the result is asked for as an unsigned long, so that bsearch's pointer comes back
  // as a number comparable with `sorted`.
  session.Send(Request(
      kLibc, "bsearch",
      List({Pointer("int", "7"), Address(sorted), Param("unsigned long", "5"),
            Param("unsigned long", "4"), cmp}),
      Return("unsigned long")));
  std::string line;
  while ((line = session.Read()).rfind("{\"callback\"", 0) == 0) {
    // The callback's name holds no bracket, so the first one opens the arguments. In `[7, 5]` the
    // first number stops at the comma, and the second is looked for from `at` on, past the comma
    // that comes before "args".
    size_t at = line.find('[') + 1;
    long long a = std::stoll(line.substr(at));
    long long b = std::stoll(line.substr(line.find(", ", at) + 2));
    // Text takes an unsigned number, so -1 goes out as 18446744073709551615, whose low 32 bits are
    // the int -1.
    session.Send("{\"return\": " + Text((a > b) - (a < b)) + "}\n");
  }
  // An int takes 4 bytes, so a match 12 bytes in is index 3. A null result would wrap to a huge
  // number and fail the check.
  EXPECT_EQ((Number(line) - sorted) / 4, 3u);  // 7 is sorted[3].
  unsigned long long digits = Number(session.Ask(
      Alloc(R"({"data_type": "char", "count": 16, "value": "123abc"})")));
  // strtol's second argument is a box of 8 bytes holding 0, into which it writes the end pointer;
  // the answer reports it as the out-parameter's "value".
  std::string parsed = session.Ask(
      Request(kLibc, "strtol",
              List({Address(digits), Out("unsigned long", "0", "\"end\""),
                    Param("int", "10")}),
              Return("long")));
  EXPECT_EQ(Number(parsed), 123u);
  // Parsing stops at the 'a', three characters in.
  EXPECT_EQ(Number(parsed, "value") - digits, 3u);
  for (unsigned long long address : {sorted, digits}) {
    EXPECT_EQ(session.Ask(Free(address)), Response("null"));
  }
}

// Bytes in base64 in a one-shot run: crc32 over "hello"; and a box of no
// elements, a valid address reported as an empty array.
TEST(EndToEndMemoryTest, BytesTravelInBase64) {
  const std::string hello =
      R"({"data_type": "unsigned char", "is_pointer": true, "count": 5, )"
      R"("value": "aGVsbG8=", "encoding": "base64"})";
  // The memcpy of 3 out of 5 bytes shows one result both ways: as base64 in the result and as the
  // numbers 104, 101, 108 in the out-parameter. With counts of 0 memcpy is still called, with a
  // length of 0. The last case is refused for its type, int, before the base64 matters.
  RunCases({
      Ok(CallArgs(kLibz, "crc32",
                  List({Param("unsigned long", "0"), hello,
                        Param("unsigned int", "5")}),
                  Return("unsigned long")),
         "907060870"),
      // A counted result read back in base64.
      Ok(CallArgs(kLibc, "memcpy",
                  List({Counted("unsigned char", "3", "[]", "\"d\""), hello,
                        Param("unsigned long", "3")}),
                  R"({"data_type": "unsigned char", "is_pointer": true, )"
                  R"("count": 3, "encoding": "base64"})"),
         "\"aGVs\", \"out_params\": [{\"name\": \"d\", \"data_type\": "
         "\"unsigned char\", \"value\": [104, 101, 108]}]"),
      Ok(CallArgs(kLibc, "memcpy",
                  List({Counted("unsigned char", "0", "[]", "\"d\""),
                        Counted("int", "0", "[]", "\"s\""),
                        Param("unsigned long", "0")}),
                  ""),
         "null, \"out_params\": [{\"name\": \"d\", \"data_type\": "
         "\"unsigned char\", \"value\": []}, {\"name\": \"s\", "
         "\"data_type\": \"int\", \"value\": []}]"),
      Fails(CallArgs(kLibz, "crc32",
                     List({Param("unsigned long", "0"),
                           R"({"data_type": "int", "is_pointer": true, )"
                           R"("count": 2, "value": "AAAA", "encoding": )"
                           R"("base64"})",
                           Param("unsigned int", "5")}),
                     Return("unsigned long")),
            "parameter 2: base64 is only for a count of char, signed char or "
            "unsigned char"),
  });
}

// A structure written to session memory, filled by a function that gets
// its address, and read back.
TEST(EndToEndMemoryTest, StructuresInSessionMemory) {
  // Must match the structure that outer_fill writes. Alignment puts `b` 8 bytes into `in`, and
  // `in` itself 8 bytes after the start.
  const std::string outer = Struct({
      FieldOf("tag", R"("char")"),
      FieldOf("in", Struct({FieldOf("a", R"("short")"),
                            FieldOf("b", R"("double")")})),
      FieldOf("tail", R"("int")", 3),
      FieldOf("name", R"("char")", 5),
  });
  LiveSession session;
  // Only `tag` is given a value; the first read below checks that the remaining fields are zero.
  unsigned long long room = Number(session.Ask(
      Alloc(R"({"data_type": )" + outer + R"(, "value": {"tag": 1}})")));
  EXPECT_EQ(
      session.Ask(ReadAs(room, R"({"data_type": )" + outer + "}")),
      Response(
          R"({"tag": 1, "in": {"a": 0, "b": 0.0}, "tail": [0, 0, 0], "name": ""})"));
  EXPECT_EQ(session.Ask(
                Request(kFixture, "outer_fill", List({Address(room)}), "\"\"")),
            Response("null"));
  // "abcde" fills all five chars of `name` and leaves no terminating zero, so the read has to stop
  // at the field's count.
  EXPECT_EQ(
      session.Ask(ReadAs(room, R"({"data_type": )" + outer + "}")),
      Response(
          R"({"tag": 84, "in": {"a": -7, "b": 0.25}, "tail": [10, 20, 30], "name": "abcde"})"));
  EXPECT_EQ(session.Ask(Free(room)), Response("null"));
}

// Every fault is an error document, and the session goes on.
TEST(EndToEndMemoryTest, FaultsLeaveTheSessionGoing) {
  // A counting call follows each fault. Its answers rise from 1 to 6 without a gap, which shows
  // that one process served them all and that no fault was taken for a call. The largest count
  // allowed for int is 268435456, since 4 bytes each make 1073741824.
  RunCases({
      Session(Alloc(R"({"data_type": "void"})") + kCountCall +
                  R"({"read": 0, "as": {"data_type": "int"}})"
                  "\n" +
                  kCountCall + Free(8) + kCountCall +
                  R"({"free": 8, "read": 8})"
                  "\n" +
                  kCountCall +
                  Alloc(R"({"data_type": "int", "count": 1073741824})") +
                  kCountCall +
                  R"({"lib_path": "x", "alloc": {"data_type": "int"}})"
                  "\n" +
                  kCountCall,
              0,
              ErrorDocument("alloc: void has no values to hold") +
                  Response("1") +
                  ErrorDocument("read: the null address holds nothing") +
                  Response("2") +
                  ErrorDocument("free: 8 is no allocation of this session's "
                                "(or it was freed already)") +
                  Response("3") +
                  ErrorDocument("a request holds both free and read: one "
                                "memory request a line") +
                  Response("4") +
                  ErrorDocument("alloc: count must be an integer from 0 to "
                                "268435456 (1073741824 bytes of int)") +
                  Response("5") +
                  ErrorDocument("a request holds alloc beside a call's "
                                "members: a line is a call or a memory "
                                "request") +
                  Response("6")),
  });
}

// A write of twelve ints into the first of two allocations of four ints
// once answered success and corrupted the heap, so that a later free ended
// the session: it is refused, and the session's memory stays sound.
TEST(EndToEndMemoryTest, AWritePastAnAllocationIsRefused) {
  LiveSession session;
  auto alloc = [&] {
    return std::stoull(NumberAfter(
        session.Ask(Alloc(R"({"data_type": "int", "count": 4})")), "result"));
  };
  // The two are made in this order, one after the other, so the second may lie right behind the
  // first, where an overlong write would reach.
  uint64_t first = alloc(), second = alloc();
  std::string twelve = "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]";
  // Twelve ints are 48 bytes, against the 16 the allocation has.
  EXPECT_EQ(session.Ask(R"({"write": )" + std::to_string(first) +
                        R"(, "as": {"data_type": "int", "count": 12, )"
                        R"("value": )" +
                        twelve + "}}\n"),
            ErrorDocument("write: 48 bytes at " + std::to_string(first) +
                          " run past the end of its allocation, 16 bytes "
                          "from there"));
  // Both frees must succeed: they would show damage to the allocator's own records, which a
  // refused write must not cause.
  EXPECT_EQ(session.Ask(Free(first)), Response("null"));
  EXPECT_EQ(session.Ask(Free(second)), Response("null"));
  EXPECT_EQ(session.Ask(kCountCall), Response("1"));
}

// A comparator that reads the texts its arguments point at, with memory
// requests made while qsort waits for it.
TEST(EndToEndMemoryTest, MemoryRequestsInsideACallback) {
  LiveSession session;
  std::vector<std::string> words = {"pear", "apple", "fig"};
  // Lets the test check a text read through the session against the word it put at that address.
  std::map<unsigned long long, std::string> word_at;
  std::string addresses;
  for (const std::string& word : words) {
    // Eight chars hold the longest word, "apple", with its terminating zero.
    unsigned long long at = Number(session.Ask(Alloc(
        R"({"data_type": "char", "count": 8, "value": ")" + word + "\"}")));
    word_at[at] = word;
    addresses += (addresses.empty() ? "" : ", ") + Text(at);
  }
  unsigned long long array = Number(session.Ask(
      Alloc(R"({"data_type": "unsigned long", "count": 3, "value": [)" +
            addresses + "]}")));
  // The array's elements are addresses, so qsort hands the comparator pointers to addresses.
  // Declared as a pointer to unsigned long, each argument arrives as the address of a text.
  const std::string element =
      R"({"data_type": "unsigned long", "is_pointer": true})";
  session.Send(Request(
      kLibc, "qsort",
      List(
          {Address(array), Param("unsigned long", "3"),
           Param("unsigned long", "8"),
           R"({"data_type": {"function": {"params": [)" + element + ", " +
               element +
               R"(], "return_type": {"data_type": "int", "is_pointer": false}}}, )"
               R"("is_pointer": false, "name": "cmp"})"}),
      "\"\""));
  std::string line;
  int calls = 0;
  while ((line = session.Read()).rfind("{\"callback\"", 0) == 0) {
    ++calls;
    size_t at = line.find('[') + 1;
    unsigned long long a = std::stoull(line.substr(at));
    unsigned long long b = std::stoull(line.substr(line.find(", ", at) + 2));
    auto text = [&](unsigned long long address) {
      // Asked while qsort waits: the session serves this read before it gets the comparator's
      // return, so the next line is the read's answer.
      std::string answer = session.Ask(
          ReadAs(address, R"({"data_type": "char", "is_text": true})"));
      // Cuts `{"result": "` (12 characters) and `"}` with its newline (3). The words have nothing
      // that JSON escapes, so what is left is the text itself.
      return answer.substr(12, answer.size() - 12 - 3);
    };
    std::string x = text(a), y = text(b);
    EXPECT_EQ(x, word_at[a]);
    session.Send("{\"return\": " + Text(x < y ? -1 : x > y) + "}\n");
  }
  EXPECT_EQ(line, Response("null"));
  // Without a call the checks inside the loop would have tested nothing.
  EXPECT_GT(calls, 0);
  std::string sorted = session.Ask(
      ReadAs(array, R"({"data_type": "unsigned long", "count": 3})"));
  std::vector<std::string> order;
  // After the third address find gives npos, and adding 2 wraps to 1, but the size check ends the
  // loop before that position is used.
  for (size_t at = sorted.find('[') + 1; order.size() < 3;
       at = sorted.find(", ", at) + 2) {
    // An address that is none of the three words' gives an empty string, which the comparison
    // below catches.
    order.push_back(word_at[std::stoull(sorted.substr(at))]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"apple", "fig", "pear"}));
}

// Many allocations freed again leave the session's memory where it was.
TEST(EndToEndMemoryTest, MemoryStaysFlatOverManyAllocations) {
  // Each measure needs a session of its own, because a peak never goes down within one process.
  auto peak_after = [](int pairs) {
    // Under AddressSanitizer freed memory is given back at once for this
    // measure. (Other builds ignore the variable.)
    LiveSession session({"ASAN_OPTIONS=handle_segv=0:quarantine_size_mb=0"});
    // `pairs` should be a multiple of this, as the loop runs whole batches: 10000 pairs are 20 of
    // them. At most 500 blocks of 256 bytes are held at a time, whatever the number of pairs.
    const int kBatch = 500;
    const std::string alloc =
        Alloc(R"({"data_type": "double", "count": 32, "value": [1.5]})");
    for (int done = 0; done < pairs; done += kBatch) {
      std::string requests;
      for (int i = 0; i < kBatch; ++i) requests += alloc;
      session.Send(requests);
      std::string frees;
      // Answers come in the order of the requests, so each line read here is the address of one
      // allocation of this batch.
      for (int i = 0; i < kBatch; ++i) frees += Free(Number(session.Read()));
      session.Send(frees);
      // The frees' answers must all be read before the next batch, or Number would meet a null
      // where it expects an address.
      for (int i = 0; i < kBatch; ++i) {
        EXPECT_EQ(session.Read(), Response("null"));
      }
    }
    return std::stol(
        NumberAfter(session.Ask(Request(kFixture, "peak_resident_kib", "[]",
                                        Return("long"))),
                    "result"));
  };
  // Past the allocator's own warming up (AddressSanitizer's takes some
  // thousand pairs), more pairs hold no more.
  long few = peak_after(10000);
  // If blocks were not given back, the 30000 further pairs would add 7500 KiB (256 bytes each),
  // far above the 1024 KiB of slack allowed below.
  long many = peak_after(40000);
  if (few < 0) GTEST_SKIP() << "no peak memory figure here";
  EXPECT_LT(many, few + 1024)
      << "KiB after 10000 pairs: " << few << ", after 40000: " << many;
}

}  // namespace
}  // namespace end_to_end
