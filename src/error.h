#ifndef LIBCALL_ERROR_H_
#define LIBCALL_ERROR_H_

// The program's one failure type, and the place a fault names.

#include <cstddef>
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

// Where a fault lies, as messages name it: "parameter 2", "return_type",
// "parameter 1: callback 'f': parameter 2". Cheap to make on every path:
// its text is built only for a message. The names, and an outer place,
// must outlive it.
class Place {
 public:
  // Nowhere: messages stand alone.
  constexpr Place() = default;
  // `name`, and `number` after it unless 0, inside `outer` if any.
  constexpr explicit Place(std::string_view name, size_t number = 0,
                           const Place* outer = nullptr)
      : outer_(outer), name_(name), number_(number) {}

  // Whether this place is the outermost one.
  bool is_outermost() const { return outer_ == nullptr; }

  // "parameter 2", "return_type", ...; empty for nowhere.
  std::string Text() const {
    std::string text = outer_ != nullptr ? outer_->Text() : std::string();
    if (name_.empty()) return text;
    if (!text.empty()) text.append(": ");
    text.append(name_);
    if (number_ != 0) text.append(" ").append(std::to_string(number_));
    return text;
  }

  // `what` with the place before it ("parameter 2: ..."), or alone.
  std::string Message(std::string_view what) const {
    std::string message = Text();
    if (!message.empty()) message.append(": ");
    return message.append(what);
  }

 private:
  const Place* outer_ = nullptr;
  std::string_view name_;
  size_t number_ = 0;
};

#endif  // LIBCALL_ERROR_H_
