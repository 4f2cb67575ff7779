#include "json_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "decimal.h"
#include "error.h"
#include "json_scan.h"
#include "utf8.h"

namespace json {
namespace {

using namespace scan;
using utf8::IsDigit;

// Objects with more members than this get a hash index while being read, so
// that the repeated-key rule stays linear on large hostile inputs.
constexpr size_t kIndexedObjectSize = 16;

}  // namespace

// The reading of texts, one at a time; its stacks are kept from one text
// to the next.
//
// The reading position is a local of each function and passed along, not a
// member: a member would be written back to memory at each step, since the
// compiler cannot tell it apart from the pointers that the members and
// elements being stored hold. Inline steps take it by reference, calls that
// stay calls take it by value and return where they stopped.
class TextReader {
  // Positions of an object's members by key, kept once the object is large.
  using KeyIndex = std::unordered_map<std::string_view, size_t>;

 public:
  TextReader() {
    values_.reserve(16);
    members_.reserve(16);
  }

  // Reads exactly one JSON value from `text`, as Parse does.
  Value Read(std::string_view text, std::string_view source, Arena* arena) {
    source_ = source;
    arena_ = arena;
    char* copy = static_cast<char*>(arena->Allocate(text.size() + kPadding));
    std::memcpy(copy, text.data(), text.size());
    std::memset(copy + text.size(), 0, kPadding);
    begin_ = copy;
    end_ = copy + text.size();
    next_look_ =
        stack_ != nullptr ? Reader::kLevelsBetweenLooks : kMaxDepth + 1;
    // A failed reading leaves what it had gathered.
    values_.clear();
    members_.clear();
    indexes_.clear();
    return ReadDocument();
  }

  // As Reader::set_stack.
  void set_stack(const StackRoom* stack) { stack_ = stack; }

 private:
  Value ReadDocument() {
    const char* p = begin_;
    SkipBlanks(p);
    Value v;
    p = ReadValue(p, 0, &v);
    SkipBlanks(p);
    if (p != end_) Fail(p, "unexpected text after the JSON value");
    return v;
  }

  // Fails naming `what` and the place `at`: line and column count
  // characters (UTF-8 sequences) from 1, the offset counts them from 0.
  [[noreturn]] void Fail(const char* at, std::string_view what) {
    size_t line = 1, column = 1, chars = 0;
    for (const char* c = begin_; c < at && c < end_; ++c) {
      if ((*c & 0xC0) == 0x80) continue;
      ++chars;
      if (*c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string msg;
    msg.append(source_).append(": invalid JSON: ").append(what);
    msg.append(" at line ").append(std::to_string(line));
    msg.append(", column ").append(std::to_string(column));
    msg.append(" (char ").append(std::to_string(chars)).append(")");
    throw Error(std::move(msg));
  }

  // Writers put one space, or none, where blanks may go: those cases cost a
  // comparison or two, and only longer runs a loop.
  [[gnu::always_inline]] static void SkipBlanks(const char*& p) {
    if (*p == ' ') ++p;
    // Every blank is at most a space; so are only the controls, which are
    // no JSON, and the NUL past the end.
    if (static_cast<unsigned char>(*p) <= ' ') [[unlikely]] {
      while (IsBlank(*p)) ++p;
    }
  }

  // Takes `word` if the text goes on with it. The padding makes the
  // comparison safe near the end, and a NUL never matches a letter.
  template <size_t N>
  [[gnu::always_inline]] static bool Consume(const char*& p,
                                             const char (&word)[N]) {
    static_assert(N - 1 <= kPadding);
    if (std::memcmp(p, word, N - 1) != 0) return false;
    p += N - 1;
    return true;
  }

  // Reads the value at `p` into `out`; returns where it ends.
  [[gnu::always_inline]] const char* ReadValue(const char* p, int depth,
                                               Value* out) {
    switch (*p) {
      case '{':
        return ReadObject(p, depth + 1, out);
      case '[':
        return ReadArray(p, depth + 1, out);
      case '"':
        return ReadStringValue(p, out);
      case 't':
        if (Consume(p, "true")) {
          *out = Value::Bool(true);
          return p;
        }
        break;
      case 'f':
        if (Consume(p, "false")) {
          *out = Value::Bool(false);
          return p;
        }
        break;
      case 'n':
        if (Consume(p, "null")) {
          *out = Value();
          return p;
        }
        break;
      case 'N':
        if (Consume(p, "NaN")) {
          *out = Value::Double(std::nan(""));
          return p;
        }
        break;
      case 'I':
        if (Consume(p, "Infinity")) {
          *out = Value::Double(HUGE_VAL);
          return p;
        }
        break;
      default:
        if (*p == '-' || IsDigit(*p)) return ReadNumber(p, out);
    }
    if (p == end_) Fail(p, "expected a JSON value, found end of text");
    Fail(p, "unexpected character " + DescribeCharacter(p));
  }

  // The character at `p` as 'c' when printable ASCII, else as U+XXXX; fails
  // on invalid UTF-8 instead.
  std::string DescribeCharacter(const char* p) {
    unsigned char c = *p;
    if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
    std::string text = "U+";
    utf8::AppendHex(DecodeUtf8(p).code_point, 4, &text, true);
    return text;
  }

  // Past the opening bracket at `p` and the blanks after it.
  [[gnu::always_inline]] void EnterNesting(const char*& p, int depth) {
    if (depth >= next_look_) [[unlikely]]
      LookAtTheNesting(p, depth);
    ++p;
    SkipBlanks(p);
  }

  // Every so many levels, and past the deepest, whether a text may nest
  // deeper: the reading goes down the stack a frame a level.
  void LookAtTheNesting(const char* p, int depth) {
    if (depth > kMaxDepth) {
      Fail(p, "arrays and objects nested deeper than " +
                  std::to_string(kMaxDepth));
    }
    if (!stack_->Holds(Reader::kStackMargin)) {
      Fail(p, "arrays and objects nested deeper than the stack has room for");
    }
    next_look_ = std::min(depth + Reader::kLevelsBetweenLooks, kMaxDepth + 1);
  }

  // After an element or a member: true past a comma, false past `close`.
  // Writers put no blank before either, and one after a comma.
  [[gnu::always_inline]] bool MoreItems(const char*& p, char close,
                                        std::string_view expected) {
    if (*p != ',' && *p != close) [[unlikely]] {
      SkipBlanks(p);
    }
    if (*p == ',') {
      ++p;
      SkipBlanks(p);
      return true;
    }
    if (*p != close) Fail(p, expected);
    ++p;
    return false;
  }

  // Elements gather on a shared stack and move to the arena when the array
  // closes, so each array costs one allocation.
  const char* ReadArray(const char* p, int depth, Value* out) {
    const char* start = p;
    EnterNesting(p, depth);
    size_t base = values_.size();
    if (*p == ']') {
      ++p;
      Give(out, Value::Array({}), start, p);
      return p;
    }
    do {
      Value element;
      p = ReadValue(p, depth, &element);
      values_.push_back(element);
    } while (MoreItems(p, ']', "expected ',' or ']'"));
    std::span<const Value> elements =
        arena_->Copy(std::span<const Value>(values_).subspan(base));
    values_.resize(base);
    Give(out, Value::Array(elements), start, p);
    return p;
  }

  // Gives `out` the value `value`, read from `start` up to `end`, with that
  // text told. Set in place: a copy of a value costs more than its making.
  static void Give(Value* out, const Value& value, const char* start,
                   const char* end) {
    *out = value;
    out->set_source(std::string_view(start, end - start));
  }

  const char* ReadObject(const char* p, int depth, Value* out) {
    const char* start = p;
    EnterNesting(p, depth);
    if (*p == '}') {
      ++p;
      Give(out, Value::Object({}), start, p);
      return p;
    }
    // Most objects of a request are small and hold plain strings, numbers
    // and booleans, whose reading allocates nothing: their members are made
    // in the arena's room, where they stay. At anything else (an escape, a
    // nested value, a repeated key's bit, a fault, a full room) the members
    // so far move to the stack and the rest of the object is read there,
    // from the member at hand.
    auto* first = reinterpret_cast<Member*>(arena_->room());
    size_t room =
        std::min(arena_->room_size() / sizeof(Member), kIndexedObjectSize);
    size_t made = 0;
    uint64_t seen = 0;
    const char* member = p;       // Where the member being read starts,
    std::string_view key;         // its key, once read,
    const char* value = nullptr;  // and its value, once reached.
    while (made < room) {
      if (*p != '"') break;
      const char* key_start = ++p;
      p = ScanPlain(p);
      if (*p != '"') break;
      key = std::string_view(key_start, p - key_start);
      uint64_t bit = KeyBit(key);
      if ((seen & bit) != 0 || p[1] != ':') break;
      p += 2;
      SkipBlanks(p);
      value = p;
      // Made in its place at once; counted only once what follows it is
      // known.
      Member* slot = first + made;
      if (*p == '"') {
        const char* text = ++p;
        p = ScanPlain(p);
        if (*p != '"') break;
        new (slot)
            Member(key, Value::PlainString(std::string_view(text, p - text)));
        ++p;
      } else if (IsDigit(*p) || *p == '-') {
        Value number;
        p = ReadNumber(p, &number);
        new (slot) Member(key, number);
      } else if (*p == 'f' && Consume(p, "false")) {
        new (slot) Member(key, Value::Bool(false));
      } else if (*p == 't' && Consume(p, "true")) {
        new (slot) Member(key, Value::Bool(true));
      } else {
        break;
      }
      value = nullptr;  // Read: a fault after it is read again from its key.
      if (*p == ',') {
        ++made;
        seen |= bit;
        ++p;
        SkipBlanks(p);
        member = p;
        continue;
      }
      if (*p == '}') {
        ++made;
        ++p;
        arena_->Take(made * sizeof(Member));
        Give(out, Value::Object({first, made}), start, p);
        return p;
      }
      break;
    }
    // The rest on the stack, from the member that stopped the room's: from
    // its value when its key was read, else from its start.
    size_t base = members_.size();
    if (made > 0) members_.insert(members_.end(), first, first + made);
    Gathering object{base};
    object.seen = seen;
    object.count = made;
    bool more = true;
    if (value != nullptr) {
      p = ReadMemberValue(value, depth, object, key);
      more = MoreItems(p, '}', "expected ',' or '}'");
    } else {
      p = member;
    }
    while (more) {
      if (*p != '"') Fail(p, "expected a string as member name");
      p = ReadString(p, &key);
      if (*p != ':') [[unlikely]] {
        SkipBlanks(p);
        if (*p != ':') Fail(p, "expected ':'");
      }
      ++p;
      SkipBlanks(p);
      p = ReadMemberValue(p, depth, object, key);
      more = MoreItems(p, '}', "expected ',' or '}'");
    }
    std::span<const Member> members =
        arena_->Copy(std::span<const Member>(members_).subspan(base));
    members_.resize(base);
    Give(out, Value::Object(members), start, p);
    return p;
  }

  // An object's members as they are read: they gather on members_ from
  // `base` on.
  struct Gathering {
    size_t base;
    uint64_t seen = 0;  // KeyBit of each key so far.
    // Members added as new keys (StoreMember looks after the others),
    // counted here: taking members_'s size costs every member more.
    size_t count = 0;
    KeyIndex* index = nullptr;  // Once the object is large.
  };

  // Adds the member `key` with `value` to `object`.
  [[gnu::always_inline]] void AddMember(Gathering& object, std::string_view key,
                                        const Value& value) {
    uint64_t bit = KeyBit(key);
    if ((object.seen & bit) == 0 && object.index == nullptr) [[likely]] {
      // A new key for certain: no earlier key has its bit.
      members_.emplace_back(key, value);
      if (++object.count > kIndexedObjectSize) {
        object.index = IndexMembers(object.base);
      }
    } else {
      StoreMember(object.base, object.index, key, value);
    }
    object.seen |= bit;
  }

  // Reads the value at `p` of the member `key` and adds the member to
  // `object`; returns where the value ends.
  [[gnu::always_inline]] const char* ReadMemberValue(const char* p, int depth,
                                                     Gathering& object,
                                                     std::string_view key) {
    // Strings, numbers and false (a request's is_pointer), most values,
    // are read here without a call.
    if (*p == '"') {
      const char* text = ++p;
      p = ScanPlain(p);
      if (*p == '"') [[likely]] {
        AddMember(object, key,
                  Value::PlainString(std::string_view(text, p - text)));
        return p + 1;
      }
      std::string_view decoded;
      p = ReadStringRest(p, text, &decoded);
      AddMember(object, key, Value::String(decoded));
      return p;
    }
    Value value;
    if (IsDigit(*p)) {
      p = ReadNumber(p, &value);
    } else if (*p == 'f' && Consume(p, "false")) {
      value = Value::Bool(false);
    } else {
      p = ReadValue(p, depth, &value);
    }
    AddMember(object, key, value);
    return p;
  }

  // A repeated key keeps its first position and takes the last value.
  void StoreMember(size_t base, KeyIndex*& index, std::string_view key,
                   const Value& value) {
    if (index != nullptr) {
      auto [it, inserted] = index->emplace(key, members_.size());
      if (inserted) {
        members_.emplace_back(key, value);
      } else {
        members_[it->second].value = value;
      }
      return;
    }
    for (size_t i = base; i < members_.size(); ++i) {
      if (members_[i].key == key) {
        members_[i].value = value;
        return;
      }
    }
    members_.emplace_back(key, value);
    if (members_.size() - base > kIndexedObjectSize) index = IndexMembers(base);
  }

  // An index of the members from `base` on, kept until the reading ends.
  KeyIndex* IndexMembers(size_t base) {
    indexes_.push_back(std::make_unique<KeyIndex>());
    KeyIndex* index = indexes_.back().get();
    for (size_t i = base; i < members_.size(); ++i) {
      index->emplace(members_[i].key, i);
    }
    return index;
  }

  const char* ReadNumber(const char* p, Value* out) {
    const char* start = p;
    bool negative = *p == '-';
    if (negative) {
      ++p;
      if (Consume(p, "Infinity")) {
        *out = Value::Double(-HUGE_VAL);
        return p;
      }
    }
    const char* digits = p;
    if (!IsDigit(*p)) Fail(p, "expected a digit");
    uint64_t magnitude = 0;
    bool big = false;
    if (*p == '0') {
      ++p;
      if (IsDigit(*p)) Fail(p, "leading zeros are not allowed");
    } else {
      for (; IsDigit(*p); ++p) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
      }
      // Nineteen digits always fit 64 bits; twenty fit when they do not
      // wrap around (their value then exceeds what ten times the first
      // nineteen gave); more never do.
      size_t count = static_cast<size_t>(p - digits);
      if (count == 20) {
        uint64_t first = 0;
        for (const char* d = digits; d < p - 1; ++d) {
          first = first * 10 + static_cast<uint64_t>(*d - '0');
        }
        big = first > (UINT64_MAX - static_cast<uint64_t>(p[-1] - '0')) / 10;
      } else {
        big = count > 20;
      }
    }
    const char* digits_end = p;
    bool is_double = false;
    if (*p == '.') {
      ++p;
      if (!IsDigit(*p)) Fail(p, "expected a digit after the decimal point");
      p = SkipDigits(p);
      is_double = true;
    }
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!IsDigit(*p)) Fail(p, "expected a digit in the exponent");
      p = SkipDigits(p);
      is_double = true;
    }
    if (is_double) {
      std::string_view text(start, p - start);
      *out = Value::DoubleFromText(decimal::ParseDouble(text), text);
    } else if (big) {
      *out = Value::BigInteger(negative,
                               std::string_view(digits, digits_end - digits));
    } else {
      *out = Value::Integer(negative, magnitude);
    }
    return p;
  }

  static const char* SkipDigits(const char* p) {
    while (IsDigit(*p)) ++p;
    return p;
  }

  // The UTF-8 sequence at `p`; fails naming its place for invalid bytes,
  // overlong forms, encoded surrogates and a text that ends inside it.
  utf8::Sequence DecodeUtf8(const char* p) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    utf8::Sequence sequence = utf8::Decode(bytes, end_ - p, false);
    if (sequence.length != 0) return sequence;
    if (p + sequence.bad_byte >= end_) Fail(p, "truncated UTF-8 sequence");
    std::string what = "invalid UTF-8 byte 0x";
    utf8::AppendHex(bytes[sequence.bad_byte], 2, &what);
    Fail(p, what);
  }

  // Reads the string at its opening quote `p` into `out`. Without escapes
  // it is a view of the copied text; with them, a decoded copy in the
  // arena. The common case, plain ASCII up to the closing quote, stays
  // inline.
  [[gnu::always_inline]] const char* ReadString(const char* p,
                                                std::string_view* out) {
    const char* start = ++p;  // After the opening quote.
    p = ScanPlain(p);
    if (*p == '"') {
      *out = std::string_view(start, p - start);
      return p + 1;
    }
    return ReadStringRest(p, start, out);
  }

  // A string value, told plain when it is printable ASCII alone.
  [[gnu::always_inline]] const char* ReadStringValue(const char* p,
                                                     Value* out) {
    const char* start = ++p;  // After the opening quote.
    p = ScanPlain(p);
    if (*p == '"') {
      *out = Value::PlainString(std::string_view(start, p - start));
      return p + 1;
    }
    std::string_view text;
    p = ReadStringRest(p, start, &text);
    *out = Value::String(text);
    return p;
  }

  // The first byte from `p` on that ends a plain run.
  [[gnu::always_inline]] static const char* ScanPlain(const char* p) {
    for (;;) {
      unsigned stop = FirstStringStop(p);
      p += stop;
      if (stop < 16) return p;
    }
  }

  // The rest of a string that holds an escape, a multi-byte sequence or a
  // fault, from `start`; `p` is at the first such byte.
  const char* ReadStringRest(const char* p, const char* start,
                             std::string_view* out) {
    bool escaped = false;
    for (;;) {
      const char* run = p;
      while (!kStringStops[static_cast<unsigned char>(*p)]) ++p;
      unsigned char c = *p;
      if (c >= 0x7F) {  // DEL is text too, though not plain.
        p += c == 0x7F ? 1 : DecodeUtf8(p).length;
        if (escaped) decoded_.append(run, p - run);
        continue;
      }
      if (escaped) decoded_.append(run, p - run);
      if (c == '"') {
        *out = escaped ? arena_->CopyText(decoded_)
                       : std::string_view(start, p - start);
        return p + 1;
      }
      if (p == end_) Fail(p, "unterminated string");
      if (c != '\\') {
        Fail(p, "raw control character " + DescribeCharacter(p) + " in string");
      }
      if (!escaped) {
        escaped = true;
        decoded_.assign(start, p - start);
      }
      p = ReadEscape(p);
    }
  }

  // At a backslash: appends what the escape stands for to decoded_, and
  // returns where it ends.
  const char* ReadEscape(const char* p) {
    ++p;
    if (p == end_) Fail(p, "unterminated string");
    char e = *p++;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        decoded_.push_back(e);
        return p;
      case 'b':
        decoded_.push_back('\b');
        return p;
      case 'f':
        decoded_.push_back('\f');
        return p;
      case 'n':
        decoded_.push_back('\n');
        return p;
      case 'r':
        decoded_.push_back('\r');
        return p;
      case 't':
        decoded_.push_back('\t');
        return p;
      case 'u': {
        unsigned code_point;
        p = ReadEscapedCodePoint(p, &code_point);
        utf8::Append(code_point, &decoded_);
        return p;
      }
      default:
        Fail(p - 1, std::string("invalid escape '\\") + e + "'");
    }
  }

  // After "\u": one code point, joining a high and a low surrogate escape;
  // a lone surrogate is given as itself.
  const char* ReadEscapedCodePoint(const char* p, unsigned* code_point) {
    unsigned unit = ReadHex4(p);
    p += 4;
    *code_point = unit;
    if (unit < 0xD800 || unit > 0xDBFF) return p;
    if (p[0] != '\\' || p[1] != 'u') return p;
    unsigned next = ReadHex4(p + 2);
    if (next >= 0xDC00 && next <= 0xDFFF) {
      *code_point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      return p + 6;
    }
    return p;  // Not a pair: the next escape stands on its own.
  }

  // The four hexadecimal digits at `p`.
  unsigned ReadHex4(const char* p) {
    unsigned v = 0;
    for (const char* digit = p; digit < p + 4; ++digit) {
      char c = *digit;
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else if (digit == end_) {
        Fail(digit, "truncated \\u escape");
      } else {
        Fail(digit, "expected a hexadecimal digit in \\u escape");
      }
      v = v * 16 + d;
    }
    return v;
  }

  // The text being read.
  std::string_view source_;
  Arena* arena_ = nullptr;
  const StackRoom* stack_ = nullptr;  // Null: the depth alone bounds.
  int next_look_ = kMaxDepth + 1;     // The depth that is looked at next.
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  // The working storage, kept from one text to the next.
  std::vector<Value> values_;    // Elements of the arrays being read.
  std::vector<Member> members_;  // Members of the objects being read.
  std::string decoded_;          // The string being decoded.
  std::vector<std::unique_ptr<KeyIndex>> indexes_;  // Of large objects.
};

Reader::Reader() : text_reader_(std::make_unique<TextReader>()) {}

Reader::~Reader() = default;

void Reader::set_stack(const StackRoom* stack) {
  text_reader_->set_stack(stack);
}

Value Reader::Parse(std::string_view text, std::string_view source,
                    Arena* arena) {
  return text_reader_->Read(text, source, arena);
}

Value Parse(std::string_view text, std::string_view source, Arena* arena) {
  return Reader().Parse(text, source, arena);
}

}  // namespace json
