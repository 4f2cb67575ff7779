#ifndef LIBCALL_ERROR_H_
#define LIBCALL_ERROR_H_

#include <exception>
#include <string>
#include <string_view>

// The one failure type of the program. Thrown where a fault is found, caught
// only by the run driver, which turns the message into the error document.
class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // The message text, as it appears in the error document.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A message with the place of its fault before it ("parameter 2: ..."), or
// alone when `where` is empty.
inline std::string WithPlace(std::string_view where, std::string_view what) {
  std::string message(where);
  if (!message.empty()) message.append(": ");
  return message.append(what);
}

#endif  // LIBCALL_ERROR_H_
