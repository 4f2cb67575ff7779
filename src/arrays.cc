#include "arrays.h"

#include <cstring>
#include <string>

#include "error.h"
#include "utf8.h"

namespace {

// The count member as a number of elements within the call's budget.
size_t ReadCount(const json::Value& count, size_t elements_left) {
  bool in_range = count.kind() == json::Value::Kind::kInteger &&
                  !count.negative() && !count.is_big() &&
                  count.magnitude() >= 1 &&
                  count.magnitude() <= kMaxCountedElements;
  if (!in_range) {
    throw Error("count must be an integer from 1 to " +
                std::to_string(kMaxCountedElements));
  }
  if (count.magnitude() > elements_left) {
    throw Error("the counted boxes of one call hold at most " +
                std::to_string(kMaxCountedElements) + " elements together");
  }
  return count.magnitude();
}

// A text buffer: the UTF-8 bytes of `value` (lone surrogates U+DC80..U+DCFF
// standing for the bytes 0x80..0xFF) and a NUL, in `count` bytes.
void FillTextBuffer(const json::Value& value, size_t count, char* buffer) {
  if (!value.is_string()) {
    throw Error("a char box with a count takes a string value");
  }
  std::string bytes;
  if (!utf8::AppendUnescaped(value.text(), &bytes)) {
    throw Error("a char text holds a lone surrogate, which has no UTF-8 form");
  }
  if (bytes.size() + 1 > count) {
    throw Error("the text needs " + std::to_string(bytes.size() + 1) +
                " bytes with its NUL, more than the count of " +
                std::to_string(count));
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
}

void FillElements(const json::Value& value, const TypeEntry& entry,
                  size_t count, unsigned char* elements) {
  if (!value.is_array()) {
    throw Error("a box with a count takes an array value");
  }
  std::span<const json::Value> values = value.array();
  if (values.size() > count) {
    throw Error(std::to_string(values.size()) +
                " values do not fit a box of count " + std::to_string(count));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    CValue converted;
    ConvertIn(values[i], entry, &converted);
    std::memcpy(elements + i * entry.size, converted.bytes, entry.size);
  }
}

}  // namespace

CountedBox MakeCountedBox(const json::Value& count, const json::Value& value,
                          const TypeEntry& entry, bool is_pointer,
                          size_t* elements_left, json::Arena* arena) {
  if (!is_pointer) throw Error("count is only for pointer parameters");
  if (entry.type == CType::kVoid) {
    throw Error("cannot make a value of type void");
  }
  CountedBox box;
  box.count = ReadCount(count, *elements_left);
  *elements_left -= box.count;
  size_t bytes = box.count * entry.size;
  box.elements = arena->Allocate(bytes);
  std::memset(box.elements, 0, bytes);
  if (entry.type == CType::kChar) {
    FillTextBuffer(value, box.count, static_cast<char*>(box.elements));
  } else {
    FillElements(value, entry, box.count,
                 static_cast<unsigned char*>(box.elements));
  }
  return box;
}

namespace {

json::Value TextValue(std::string_view bytes, json::Arena* arena) {
  std::string wtf8;
  utf8::AppendEscapingInvalid(bytes, &wtf8);
  return json::Value::String(arena->CopyText(wtf8));
}

}  // namespace

json::Value ReadCountedBox(const CountedBox& box, CType type,
                           json::Arena* arena) {
  const auto* bytes = static_cast<const unsigned char*>(box.elements);
  if (type == CType::kChar) {
    size_t length = 0;
    while (length < box.count && bytes[length] != 0) ++length;
    return TextValue(
        std::string_view(reinterpret_cast<const char*>(bytes), length), arena);
  }
  size_t size = TypeEntryOf(type).size;
  auto* values = static_cast<json::Value*>(
      arena->Allocate(box.count * sizeof(json::Value)));
  for (size_t i = 0; i < box.count; ++i) {
    values[i] = ReadBack(bytes + i * size, type);
  }
  return json::Value::Array(std::span<const json::Value>(values, box.count));
}

json::Value ReadText(const char* address, json::Arena* arena) {
  if (address == nullptr) return json::Value();
  return TextValue(std::string_view(address), arena);
}
