#include "arrays.h"

#include <cstring>
#include <string>

#include "error.h"

void CountBudget::Take(size_t count, const Shape& shape, const Place& where) {
  // A structure counts each of its values; count <= kMaxCount and
  // shape.values <= kMaxStructValues, so the product fits.
  size_t values = count * shape.values;
  if (values > values_left) {
    throw Error(where.Message("the counted boxes of one call hold at most " +
                              std::to_string(kValues) + " values together"));
  }
  values_left -= values;
}

CountedBox MakeCountedBox(const json::Value& count, const json::Value& value,
                          const Shape& shape, bool is_pointer,
                          const Place& where, CountBudget* budget,
                          Arena* arena) {
  if (!is_pointer) {
    throw Error(where.Message("count is only for pointer parameters"));
  }
  if (shape.is_void()) {
    throw Error(where.Message("cannot make a value of type void"));
  }
  CountedBox box;
  box.count = ReadCount(count, where);
  budget->Take(box.count, shape, where);
  box.elements = arena->AllocateZeroed(box.count * shape.size);
  ConvertArrayInto(value, shape, box.count, box.elements, where);
  return box;
}

json::Value ReadText(const char* address, Arena* arena) {
  if (address == nullptr) return json::Value();
  size_t length = strnlen(address, CountBudget::kBytes + 1);
  if (length > CountBudget::kBytes) {
    throw Error("the text result is longer than " +
                std::to_string(CountBudget::kBytes) + " bytes");
  }
  return ReadArray(address, ScalarShape(CType::kChar), length, arena);
}
