#include "c_directive.h"

#include "error.h"

namespace c {
namespace {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         (c >= '0' && c <= '9');
}

// A line's words and punctuation, read from `at` on.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // Backslashes and newlines count as blanks, so a directive continued over several lines reads as
  // one.
  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' ||
            text_[at_] == '\\' || text_[at_] == '\n')) {
      ++at_;
    }
  }
  // Digits are word bytes, so a number is a word too. Empty when the next byte after blanks is
  // punctuation or the text has ended.
  std::string_view Word() {
    SkipBlanks();
    size_t start = at_;
    while (at_ < text_.size() && IsWordByte(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  bool TakeIf(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    SkipBlanks();
    return at_ >= text_.size();
  }
  // Looks at the very next byte without skipping blanks, unlike the other readers; telling the two
  // sorts of macro apart depends on this.
  char Next() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  std::string_view Rest() {
    SkipBlanks();
    return text_.substr(at_);
  }
  // A quoted file name, without its quotes.
  std::string_view Quoted() {
    SkipBlanks();
    if (Next() != '"') return {};
    size_t start = ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      // A backslash takes the next byte with it, so an escaped quote does not end the name. The
      // escapes stay in the result.
      at_ += text_[at_] == '\\' ? 2 : 1;
    }
    std::string_view quoted = text_.substr(start, at_ - start);
    ++at_;
    return quoted;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

[[noreturn]] void Fail(const Directive& directive, const std::string& what) {
  throw Error("c: " + std::to_string(directive.line) + ":1: " + what);
}

DirectiveLine ReadPack(LineReader* line, const Directive& directive) {
  DirectiveLine pack;
  pack.kind = DirectiveLine::Kind::kPack;
  pack.name = "set";
  auto fail = [&] {
    Fail(directive,
         "a #pragma pack this reader does not read: pack(N), pack(), "
         "pack(push[, ID][, N]) or pack(pop[, ID | N])");
  };
  if (!line->TakeIf('(')) fail();
  // Refuses a written 0, although 0 is the value that stands for no packing: that is asked for by
  // pack() with no number.
  auto number = [&](std::string_view digits) {
    size_t value = 0;
    for (char c : digits) {
      // Testing value before it grows bounds it at 1000 * 10 + 9 = 10009, so a long run of digits
      // fails rather than overflows.
      if (c < '0' || c > '9' || value > 1000) fail();
      value = value * 10 + static_cast<size_t>(c - '0');
    }
    // GCC's packings: 1, 2, 4, 8 and 16.
    if (value == 0 || value > 16 || (value & (value - 1)) != 0) fail();
    return value;
  };
  std::string_view word = line->Word();
  if (word == "push" || word == "pop") {
    pack.name = std::string(word);
    while (line->TakeIf(',')) {
      std::string_view item = line->Word();
      if (item.empty()) fail();
      // The first byte decides, as an identifier cannot begin with a digit: in (push, outer, 2),
      // "outer" becomes the label and 2 the value.
      if (item[0] >= '0' && item[0] <= '9') {
        pack.value = number(item);
      } else {
        pack.label = std::string(item);
      }
    }
  } else if (word == "show") {
    pack.name = "show";
  } else if (!word.empty()) {
    pack.value = number(word);
  }
  if (!line->TakeIf(')')) fail();
  return pack;
}

}  // namespace

DirectiveLine ReadDirective(const Directive& directive) {
  LineReader line(directive.text);
  DirectiveLine read;
  if (line.AtEnd()) return read;
  // AtEnd has already skipped the blanks, so Next sees the line's first real byte. Flags after the
  // file name are not read.
  if (line.Next() >= '0' && line.Next() <= '9') {
    line.Word();
    read.kind = DirectiveLine::Kind::kLineMarker;
    read.name = std::string(line.Quoted());
    return read;
  }
  std::string_view keyword = line.Word();
  if (keyword == "line") {
    line.Word();
    read.kind = DirectiveLine::Kind::kLineMarker;
    read.name = std::string(line.Quoted());
    return read;
  }
  if (keyword == "pragma") {
    if (line.Word() == "pack") return ReadPack(&line, directive);
    return read;  // Other pragmas mean nothing to a call.
  }
  if (keyword == "define" || keyword == "undef") {
    read.name = std::string(line.Word());
    if (read.name.empty()) Fail(directive, "a macro's name");
    if (keyword == "undef") {
      // Next must directly follow Word here: F(x) has its parenthesis against the name and takes
      // parameters, while LONG (1 << 3) has a blank between and is an object-like macro with that
      // body.
      read.kind = DirectiveLine::Kind::kUndef;
    } else if (line.Next() == '(') {
      read.kind = DirectiveLine::Kind::kFunctionMacro;
    } else {
      read.kind = DirectiveLine::Kind::kDefine;
      // A view into directive.text, not a copy like the name, so that text must outlive the use of
      // body. Trailing blanks are kept.
      read.body = line.Rest();
    }
    return read;
  }
  if (keyword == "ident" || keyword == "sccs" || keyword == "assert" ||
      keyword == "unassert") {
    return read;
  }
  Fail(directive, "#" + std::string(keyword) +
                      " is a preprocessor line this reader does not follow: "
                      "preprocess the text first (an include request does)");
}

// A "show" line matches no branch and changes nothing.
void Packing::Follow(const DirectiveLine& line, size_t line_number) {
  if (line.name == "push") {
    // Saves the packing before any new one is set, so the matching pop brings back what was in
    // force ahead of the push.
    pushed_.emplace_back(line.label, current_);
    if (line.value != 0) current_ = line.value;
  } else if (line.name == "pop") {
    if (pushed_.empty()) {
      throw Error("c: " + std::to_string(line_number) +
                  ":1: #pragma pack(pop) with nothing pushed");
    }
    // With 4 in force, push(mark, 8) saves 4 and push(16) saves 8; pop(mark) discards the saved 8,
    // then restores the 4 saved under mark.
    if (!line.label.empty()) {
      // Popped to the push of that label, as GCC does.
      while (pushed_.size() > 1 && pushed_.back().first != line.label) {
        pushed_.pop_back();
      }
    }
    current_ = pushed_.back().second;
    pushed_.pop_back();
    // A number given to pop overrides the packing just restored.
    if (line.value != 0) current_ = line.value;
  } else if (line.name == "set") {
    current_ = line.value;
  }
}

}  // namespace c
