#ifndef LIBCALL_RUN_H_
#define LIBCALL_RUN_H_

// The run driver: one call from command line to exit status.

#include <span>
#include <string>
#include <string_view>

// Where a document goes.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `text`; false when it could not be delivered.
  virtual bool Write(std::string_view text) = 0;
  // Why the last Write failed, when more is known than that it did.
  virtual std::string_view failure() const { return {}; }
};

// Collects what is written, for tests and fuzzers.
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

// The error document for `message`: {"error": MESSAGE} and a line feed.
// Throws std::bad_alloc only.
std::string ErrorDocument(std::string_view message);

// Runs one call for the arguments after the program name and returns the exit
// status: 0 with the response (or help) on `out`, 1 with the error document
// on `err`, 2 with the usage and error lines on `err`. Never throws.
int RunMain(std::span<const std::string_view> args, Output& out, Output& err);

#endif  // LIBCALL_RUN_H_
