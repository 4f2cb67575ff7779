#include "arrays.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base64.h"
#include "error.h"
#include "values.h"

void CountBudget::Take(size_t count, const Shape& shape, const Place& where,
                       Encoding encoding) {
  // Texts and base64 are bytes on the wire as in memory.
  if (shape.is_char() || encoding == Encoding::kBase64) {
    if (count > bytes_left) {
      throw Error(where.Message("the counted boxes of one call hold at most " +
                                std::to_string(kBytes) +
                                " bytes of texts and base64 together"));
    }
    bytes_left -= count;
    return;
  }
  // A structure counts each of its values; count <= kMaxCount and
  // shape.values <= kMaxStructValues, so the product fits.
  size_t values = count * shape.values;
  if (values > values_left) {
    throw Error(where.Message("the counted boxes of one call hold at most " +
                              std::to_string(kValues) + " values together"));
  }
  values_left -= values;
}

Encoding ReadEncoding(const json::Value* encoding, const Shape& shape,
                      bool counted, const Place& where) {
  if (encoding == nullptr) return Encoding::kJson;
  if (!encoding->is_string() || encoding->text() != "base64") {
    throw Error(where.Message("the only encoding is \"base64\""));
  }
  bool bytes =
      shape.scalar != nullptr && (shape.scalar->type == CType::kChar ||
                                  shape.scalar->type == CType::kSignedChar ||
                                  shape.scalar->type == CType::kUnsignedChar);
  if (!bytes || !counted) {
    throw Error(where.Message(
        "base64 is only for a count of char, signed char or unsigned char"));
  }
  return Encoding::kBase64;
}

void ConvertElements(const json::Value& value, const Shape& shape, size_t count,
                     Encoding encoding, void* out, const Place& where) {
  if (encoding == Encoding::kJson) {
    ConvertArrayInto(value, shape, count, out, where);
    return;
  }
  std::string bytes;
  if (!value.is_string() || !base64::Decode(value.text(), &bytes)) {
    throw Error(where.Message("the value is not a base64 text"));
  }
  // Fewer bytes than `count` are accepted, and the rest of `out` keeps its zeros: "AP+A" gives 3
  // bytes, so with a count of 4 it reads back as "AP+AAA==".
  if (bytes.size() > count) {
    throw Error(where.Message(std::to_string(bytes.size()) +
                              " bytes do not fit a count of " +
                              std::to_string(count)));
  }
  std::memcpy(out, bytes.data(), bytes.size());
}

json::Value ReadElements(const void* bytes, const Shape& shape, size_t count,
                         Encoding encoding, Arena* arena, bool exact) {
  if (encoding == Encoding::kJson) {
    return ReadArray(bytes, shape, count, arena, exact);
  }
  std::string text;
  base64::Append(std::string_view(static_cast<const char*>(bytes), count),
                 &text);
  return json::Value::PlainString(arena->CopyText(text));
}

json::Value ReadText(const char* address, Arena* arena) {
  if (address == nullptr) return json::Value();
  // Looking one byte past the limit is enough to tell a text of exactly kBytes, which is accepted,
  // from a longer one.
  size_t length = strnlen(address, CountBudget::kBytes + 1);
  if (length > CountBudget::kBytes) {
    throw Error("the text result is longer than " +
                std::to_string(CountBudget::kBytes) + " bytes");
  }
  return ReadArray(address, ScalarShape(CType::kChar), length, arena);
}
