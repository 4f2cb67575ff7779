#ifndef LIBCALL_ERROR_H_
#define LIBCALL_ERROR_H_

#include <exception>
#include <string>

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

#endif  // LIBCALL_ERROR_H_
