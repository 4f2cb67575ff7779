#include "channel.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json.h"
#include "json_writer.h"

ssize_t StringInput::Read(char* buffer, size_t size) {
  size_t n = std::min({size, piece_, text_.size() - next_});
  std::memcpy(buffer, text_.data() + next_, n);
  next_ += n;
  return static_cast<ssize_t>(n);
}

std::string ErrorDocument(std::string_view message) {
  // Escaped, a byte takes six at most: a message cut to 1 MiB keeps the
  // document within what an answer holds, whatever text it quotes.
  constexpr size_t kMaxMessage = size_t{1} << 20;
  std::string cut;
  if (message.size() > kMaxMessage) {
    // Cut where a character begins, not inside one.
    size_t end = kMaxMessage;
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80)
      --end;
    cut.assign(message.substr(0, end)).append("...");
    message = cut;
  }
  std::string document = "{\"error\": ";
  json::AppendText(json::Value::String(message), &document);
  document.append("}\n");
  return document;
}

std::string CannotWrite(std::string_view what, const Output& out) {
  std::string message = "cannot write the ";
  message.append(what).append(" to ").append(out.name());
  if (!out.failure().empty()) message.append(": ").append(out.failure());
  return message;
}

std::string CannotRead(const Input& in) {
  std::string message = "cannot read requests from ";
  message.append(in.name());
  if (!in.failure().empty()) message.append(": ").append(in.failure());
  return message;
}

namespace {

// What one read asks for at least, and the buffer's first size.
constexpr size_t kBlock = 64 * 1024;

}  // namespace

bool LineReader::Fill() {
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (capacity_ - end_ < kBlock) {
    // Doubling keeps the copies few; the limit keeps a long line from
    // asking for more than it may hold. The new room is left as it comes
    // (what is read fills it): zeroing it would cost a pass over it.
    size_t wanted = std::min(std::max(capacity_ * 2, end_ + kBlock),
                             max_line_ + 1 + kBlock);
    if (wanted > capacity_) {
      std::unique_ptr<char[]> grown(new char[wanted]);
      if (end_ > 0) std::memcpy(grown.get(), buffer_.get(), end_);
      buffer_ = std::move(grown);
      capacity_ = wanted;
    }
  }
  ssize_t n = input_.Read(buffer_.get() + end_, capacity_ - end_);
  if (n > 0) {
    end_ += static_cast<size_t>(n);
    return true;
  }
  status_ = n == 0 ? Status::kEnd : Status::kFailed;
  return false;
}

LineReader::Status LineReader::Take(size_t end, bool skipping,
                                    std::string_view* line) {
  *line = std::string_view(buffer_.get() + start_, end - start_);
  start_ = std::min(end + 1, end_);
  return skipping || line->size() > max_line_ ? Status::kTooLong
                                              : Status::kLine;
}

LineReader::Status LineReader::Next(std::string_view* line) {
  if (next_lf_ != kNone) {
    size_t lf = next_lf_;
    next_lf_ = kNone;
    return Take(lf, false, line);
  }
  if (status_ != Status::kLine && start_ == end_) return status_;
  size_t scanned = start_;
  bool skipping = false;  // Inside a line that is too long.
  for (;;) {
    const void* lf = scanned < end_ ? std::memchr(buffer_.get() + scanned, '\n',
                                                  end_ - scanned)
                                    : nullptr;
    if (lf != nullptr) {
      return Take(static_cast<const char*>(lf) - buffer_.get(), skipping, line);
    }
    if (end_ - start_ > max_line_) {
      // Nothing of this line is kept: only its end is looked for.
      skipping = true;
      start_ = end_;
    }
    scanned = end_ - start_;
    if (status_ != Status::kLine || !Fill()) {
      if (status_ == Status::kFailed) return status_;
      // A last line without LF counts.
      if (end_ == start_ && !skipping) return status_;
      return Take(end_, skipping, line);
    }
    // Fill moved what is kept to the buffer's start.
  }
}

bool LineReader::NeedsInput() const {
  if (status_ != Status::kLine) return false;
  if (next_lf_ != kNone) return false;
  const void* lf =
      start_ < end_ ? std::memchr(buffer_.get() + start_, '\n', end_ - start_)
                    : nullptr;
  if (lf == nullptr) return true;
  next_lf_ = static_cast<const char*>(lf) - buffer_.get();
  return false;
}

void InsertTag(uint64_t tag, std::string* answer) {
  char text[40] = "\"tag\": ";
  constexpr size_t kLead = sizeof "\"tag\": " - 1;
  char* end = std::to_chars(text + kLead, text + sizeof text - 2, tag).ptr;
  *end++ = ',';
  *end++ = ' ';
  // Every answer is an object: the tag goes right after its brace.
  answer->insert(1, text, static_cast<size_t>(end - text));
}
