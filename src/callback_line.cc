#include "callback_line.h"

#include <cstring>

#include "answer.h"
#include "arrays.h"
#include "error.h"
#include "json_writer.h"
#include "types.h"
#include "values.h"

namespace {

// Appends to `line` the argument `i` of a call of `slot`, whose elements
// another argument counts: as many as it says, read where the pointer
// points (null for the null pointer). Throws Error for a count below 0 or
// past kMaxCount, and for a line past the limit.
void AppendCounted(const CallbackSignature& slot, size_t i, void** args,
                   Arena* arena, std::string* line) {
  const ResultSpec& argument = slot.params[i];
  size_t j = static_cast<size_t>(slot.count_from[i]);
  CType count_type = slot.params[j].shape->scalar->type;
  uint64_t bits = WidenBits(args[j], count_type);
  bool negative = IsSignedType(count_type) && static_cast<int64_t>(bits) < 0;
  if (negative || bits > kMaxCount) {
    throw Error("argument " + std::to_string(i + 1) + " is counted by " +
                std::to_string(j + 1) + ", whose value is " +
                (negative ? std::to_string(static_cast<int64_t>(bits))
                          : std::to_string(bits)) +
                ": a count is from 0 to " + std::to_string(kMaxCount));
  }
  void* address;
  std::memcpy(&address, args[i], sizeof address);
  json::Value value;
  if (address != nullptr) {
    value = ReadElements(address, *argument.shape, static_cast<size_t>(bits),
                         argument.encoding, arena, argument.exact);
  }
  if (!json::AppendTextWithin(value, kMaxAnswer, line)) {
    FailTooLong("callback line");
  }
}

}  // namespace

void WriteCallbackLine(const CallbackSignature& signature, void** args,
                       uint64_t id, Arena* arena, std::string* line) {
  const CallbackSignature& slot = signature;
  line->assign("{\"callback\": ")
      .append(slot.name_json)
      .append(", \"args\": [");
  for (size_t i = 0; i < slot.params.size(); ++i) {
    const ResultSpec& argument = slot.params[i];
    if (!slot.count_from.empty() && slot.count_from[i] >= 0) [[unlikely]] {
      if (i > 0) line->append(", ");
      AppendCounted(slot, i, args, arena, line);
      continue;
    }
    RawResult raw;
    if (argument.returns_address()) {
      std::memcpy(&raw.address, args[i], sizeof raw.address);
      // Read as a result would be, but it is no result that is null.
      if (raw.address == nullptr && !argument.is_text && argument.count == 0) {
        throw Error("argument " + std::to_string(i + 1) +
                    " is a null pointer, which has no value to read");
      }
    } else {
      raw.value = args[i];
    }
    if (i > 0) line->append(", ");
    if (!json::AppendTextWithin(ReadResult(raw, argument, arena), kMaxAnswer,
                                line)) {
      FailTooLong("callback line");
    }
  }
  line->append("]");
  if (id != 0) line->append(", \"id\": ").append(std::to_string(id));
  line->append("}\n");
}

// Stores the host's return value `value` as the callback's result: an
// integer narrower than ffi_arg widened to it, as libffi wants.
void StoreCallbackResult(const json::Value& value,
                         const ResultSpec& description, void* result) {
  if (description.is_void()) {
    if (!value.is_null()) throw Error("a void callback returns null");
    return;
  }
  if (description.returns_address()) {
    if (value.is_null()) return;  // The null pointer.
    if (value.kind() != json::Value::Kind::kInteger) {
      throw Error("an address is returned as an unsigned long");
    }
    uintptr_t address = static_cast<uintptr_t>(value.LowBits());
    std::memcpy(result, &address, sizeof address);
    return;
  }
  ConvertInto(value, *description.shape, result, Place());
  const TypeEntry* scalar = description.shape->scalar;
  if (scalar == nullptr || scalar->type == CType::kFloat ||
      scalar->type == CType::kDouble || scalar->size >= sizeof(ffi_arg) ||
      IsWideType(scalar->type)) {
    return;
  }
  auto widened = static_cast<ffi_arg>(WidenBits(result, scalar->type));
  std::memcpy(result, &widened, sizeof widened);
}
