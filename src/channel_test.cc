#include "channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a LineReader makes of an input: each line as its text, "<too long>"
// for a skipped one, and "<failed>" when the input failed.
std::vector<std::string> Lines(Input& input, size_t max_line) {
  LineReader reader(input, max_line);
  std::vector<std::string> lines;
  for (;;) {
    std::string_view line;
    switch (reader.Next(&line)) {
      case LineReader::Status::kLine:
        lines.emplace_back(line);
        break;
      case LineReader::Status::kTooLong:
        lines.emplace_back("<too long>");
        break;
      case LineReader::Status::kEnd:
        return lines;
      case LineReader::Status::kFailed:
        lines.emplace_back("<failed>");
        return lines;
    }
  }
}

struct Case {
  std::string input;
  size_t piece;     // Bytes per read, as a pipe may hand them over.
  size_t max_line;  // The reader's limit.
  std::vector<std::string> lines;
};

TEST(ChannelTest, SplitsLinesWhateverThePieces) {
  const std::string long_line(200000, 'x');
  const Case cases[] = {
      {"", 4096, 100, {}},
      {"\n", 4096, 100, {""}},
      {"a\nb\n", 4096, 100, {"a", "b"}},
      // A last line without LF counts; an empty line is a line.
      {"a\n\nb", 4096, 100, {"a", "", "b"}},
      {"a\n\nb", 1, 100, {"a", "", "b"}},
      {"one\r\ntwo\n", 3, 100, {"one\r", "two"}},
      // A line longer than the limit is skipped to its end, and the next
      // one is read whole; the limit itself is allowed.
      {"12345\n123456\nok\n", 4096, 5, {"12345", "<too long>", "ok"}},
      {"12345\n123456\nok\n", 2, 5, {"12345", "<too long>", "ok"}},
      {"123456", 4096, 5, {"<too long>"}},
      {long_line + "\nafter\n" + long_line,
       65536,
       1000,
       {"<too long>", "after", "<too long>"}},
      {long_line + "\nafter", 7000, 300000, {long_line, "after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40) + " piece " + std::to_string(c.piece));
    StringInput input(c.input, c.piece);
    EXPECT_EQ(Lines(input, c.max_line), c.lines);
  }
}

// An input that gives some lines, then fails.
class FailingInput : public Input {
 public:
  ssize_t Read(char* buffer, size_t size) override {
    if (done_) return -1;
    done_ = true;
    std::string text = "a\nb";
    size_t n = std::min(size, text.size());
    text.copy(buffer, n);
    return static_cast<ssize_t>(n);
  }

 private:
  bool done_ = false;
};

TEST(ChannelTest, AFailedReadIsReportedAfterTheWholeLines) {
  FailingInput input;
  EXPECT_EQ(Lines(input, 100), (std::vector<std::string>{"a", "<failed>"}));
}

}  // namespace

namespace {

// An error document quotes its message whole, up to 1 MiB of it, and stays
// within an answer's limit past that: the message is cut where a character
// begins, "..." after it.
TEST(ChannelTest, ErrorDocumentsCutLongMessagesAtACharacter) {
  EXPECT_EQ(ErrorDocument("a \"b\"\n\xc3\xa9"),
            "{\"error\": \"a \\\"b\\\"\\n\\u00e9\"}\n");
  const size_t kMax = size_t{1} << 20;
  std::string whole(kMax, 'a');
  EXPECT_EQ(ErrorDocument(whole), "{\"error\": \"" + whole + "\"}\n");
  // Each "é" is two bytes: the cut falls inside the one that straddles it.
  std::string accents = "a";
  while (accents.size() < kMax + 10) accents += "\xc3\xa9";
  std::string expected = "{\"error\": \"a";
  for (size_t i = 0; i < (kMax - 1) / 2; ++i) expected += "\\u00e9";
  expected += "...\"}\n";
  EXPECT_EQ(ErrorDocument(accents), expected);
}

}  // namespace
