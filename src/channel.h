#ifndef LIBCALL_CHANNEL_H_
#define LIBCALL_CHANNEL_H_

// The channels the drivers talk through: outputs for documents, an input of
// request lines. The process's own descriptors stand behind them in the
// program; strings stand behind them in tests and fuzzers.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ProcessControl;

// Where a document goes.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `text`; false when it could not be delivered.
  virtual bool Write(std::string_view text) = 0;
  // Whether the channel still leads where it led when the run began: false
  // when called code closed it or put something else in its place. The
  // drivers ask before a response and before a session waits for requests.
  virtual bool Confirm() { return true; }
  // Why the last Write or Confirm failed, when more is known than that it
  // did.
  virtual std::string_view failure() const { return {}; }
  // Where it leads, as a message names it.
  virtual std::string_view name() const { return "standard output"; }
};

// "cannot write the WHAT to NAME", and why when `out` knows.
std::string CannotWrite(std::string_view what, const Output& out);

// Collects what is written.
class StringOutput : public Output {
 public:
  bool Write(std::string_view text) override {
    text_.append(text);
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Where requests come from.
class Input {
 public:
  virtual ~Input() = default;
  // Reads at most `size` bytes into `buffer`: the number read, 0 at the end
  // of the input, -1 when it cannot be read.
  virtual ssize_t Read(char* buffer, size_t size) = 0;
  // Whether a Read would not wait; with `wait`, returns once it would not.
  // An input that cannot tell says it would not. Does not throw.
  virtual bool Readable(bool wait) {
    (void)wait;
    return true;
  }
  // Ends a Readable that waits, on another thread, or the next one. Does
  // not throw.
  virtual void Wake() {}
  // Where it comes from, as a message names it, and why the last Read
  // failed, when more is known than that it did.
  virtual std::string_view name() const { return "standard input"; }
  virtual std::string_view failure() const { return {}; }
};

// "cannot read requests from NAME", and why when `in` knows.
std::string CannotRead(const Input& in);

// Gives `text` in pieces of at most `piece` bytes, as a pipe may.
class StringInput : public Input {
 public:
  explicit StringInput(std::string text, size_t piece = 4096)
      : text_(std::move(text)), piece_(piece) {}
  ssize_t Read(char* buffer, size_t size) override;

 private:
  std::string text_;
  size_t piece_;
  size_t next_ = 0;
};

// Splits an input into lines (LF ends a line; a last line without one
// counts), reading it in large blocks. Memory is bounded by the longest
// line kept, not by the input's length.
class LineReader {
 public:
  enum class Status {
    kLine,     // The next line, without its LF.
    kTooLong,  // A line longer than the limit, skipped to its end.
    kEnd,      // The input has ended.
    kFailed,   // The input cannot be read.
  };

  LineReader(Input& input, size_t max_line)
      : input_(input), max_line_(max_line) {}

  // The next line in `line`, valid until the next call. Throws
  // std::bad_alloc only.
  Status Next(std::string_view* line);

  // Whether Next will have to read (and may wait) before it has a line.
  bool NeedsInput() const;

  // Makes `line`, the last line Next gave (a whole one), the next it gives
  // again. Does not throw.
  void PutBack(std::string_view line) {
    start_ = static_cast<size_t>(line.data() - buffer_.get());
    next_lf_ = kNone;
  }

 private:
  // Reads more after what is buffered; false at the end or on a failure
  // (recorded in `status_`).
  bool Fill();
  // The line from start_ to `end` (its LF, if any, there), past which the
  // next one starts.
  Status Take(size_t end, bool skipping, std::string_view* line);

  Input& input_;
  size_t max_line_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;  // Of buffer_.
  size_t start_ = 0;     // The next line's first byte in buffer_.
  size_t end_ = 0;       // The end of what has been read into buffer_.
  // Where NeedsInput found the next line's LF, so that Next need not look
  // again; kNone when it has not looked.
  static constexpr size_t kNone = ~size_t{0};
  mutable size_t next_lf_ = kNone;
  Status status_ = Status::kLine;
};

// What the driver reads and writes.
struct Channels {
  Output& out;  // Responses, help, and a session's answers.
  Output& err;  // Error documents of a one-shot run, usage lines.
  Input& in;    // A session's requests.
  // Set by the driver while called code may run before an answer is
  // written: where that answer goes. An exit by the called code then
  // answers there with an error document (the program's exit watch reads
  // it); null between a session's requests.
  Output* owed = nullptr;
  // The tag of the session's request whose answer is owed, which that
  // error document carries too.
  bool owed_tagged = false;
  uint64_t owed_tag = 0;
  // Ends the process with status 1 and the error document for `message` on
  // `err`, where no answer can be given and the driver cannot return (a
  // callback of a session whose host went away). Given by the program.
  void (*abandon)(std::string_view message) = nullptr;
  // What the program does to the whole process for a run's containment
  // (containment.h); null where there is none to do it.
  ProcessControl* process = nullptr;
  // Room for session memory that the host reads and writes in place (a
  // shared channel's), or null.
  char* shared_memory = nullptr;
  size_t shared_memory_size = 0;
  // Two words where a call in bulk tells the row it reached and its rows,
  // which the host reads (a shared channel's header), or null.
  std::atomic<uint64_t>* shared_batch = nullptr;
};

// The error document for `message`: {"error": MESSAGE} and a line feed; a
// message longer than 1 MiB is cut there, "..." after it. Throws
// std::bad_alloc only.
std::string ErrorDocument(std::string_view message);

// Puts the member "tag": `tag` first in the answer object `answer`, as a
// session's answer carries its request's tag. Throws std::bad_alloc only.
void InsertTag(uint64_t tag, std::string* answer);

#endif  // LIBCALL_CHANNEL_H_
