#include "batch_call.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base64.h"
#include "callback.h"
#include "error.h"
#include "native_call.h"

namespace {

constexpr Place kBatch("batch");

size_t AlignUp(size_t value, size_t align) {
  return (value + align - 1) / align * align;
}

// The offsets of a row's arguments and the row's size, as a C structure of
// the parameters' types lays them out. Throws Error for a parameter that is
// no number or address by value.
size_t RowLayout(const DeclaredFunction& function,
                 std::vector<size_t>* offsets) {
  size_t at = 0, most = 1;
  for (size_t i = 0; i < function.params.size(); ++i) {
    const ParamPlan& plan = function.params[i];
    size_t size, align;
    if (plan.form == ParamPlan::Form::kAddress) {
      size = align = sizeof(void*);
    } else if (plan.form == ParamPlan::Form::kValue &&
               !plan.shape->is_struct()) {
      size = plan.shape->size;
      align = plan.shape->align;
    } else {
      throw Error(kBatch.Message(
          "parameter " + std::to_string(i + 1) +
          " is no number or address by value, which a batch passes alone"));
    }
    at = AlignUp(at, align);
    offsets->push_back(at);
    at += size;
    most = std::max(most, align);
  }
  return AlignUp(std::max<size_t>(at, 1), most);
}

// The bytes of one result, or 0 for void. Throws Error for a result that
// is read otherwise (a text, a counted or a record result).
size_t ResultBytes(const ResultSpec& result) {
  if (result.is_void()) return 0;
  if (result.returns_address() && !result.is_text && result.count == 0) {
    return sizeof(void*);
  }
  if (!result.returns_address() && !result.shape->is_struct()) {
    return result.shape->size;
  }
  throw Error(kBatch.Message(
      "the result is no number or address, which a batch packs alone"));
}

// The address of a request's member: a non-negative integer below 2^64.
uintptr_t AddressOf(const json::Value& value, std::string_view what) {
  if (value.kind() != json::Value::Kind::kInteger || value.negative() ||
      value.is_big() || value.magnitude() == 0) {
    throw Error(kBatch.Message(std::string(what) +
                               " is an address: a positive integer"));
  }
  return static_cast<uintptr_t>(value.magnitude());
}

// Refuses `bytes` at `address` when they run past the allocation of
// `memory`'s that they start in.
void RequireReach(const SessionMemory& memory, uintptr_t address, size_t bytes,
                  std::string_view what) {
  if (memory.ReachAt(address).bytes < bytes) {
    throw Error(kBatch.Message(std::string(what) +
                               " would run past the allocation it starts in"));
  }
}

}  // namespace

void CallBatch(DeclaredFunction& function, const json::Value& rows,
               const json::Value& args, const json::Value* results,
               const SessionMemory& memory, BatchProgress* progress,
               const CallContext& context, Arena* arena, std::string* answer) {
  if (function.variadic || !function.prepared) {
    throw Error(kBatch.Message(
        "a batch calls a function of fixed parameters, none a structure"));
  }
  if (rows.kind() != json::Value::Kind::kInteger || rows.negative() ||
      rows.is_big() || rows.magnitude() > (uint64_t{1} << 32)) {
    throw Error(kBatch.Message("rows is a count from 0 to 2^32"));
  }
  auto count = static_cast<size_t>(rows.magnitude());
  std::vector<size_t> offsets;
  size_t row_size = RowLayout(function, &offsets);
  size_t result_size = ResultBytes(function.result);
  const char* row_bytes;
  std::string decoded;
  if (args.is_string()) {
    if (!base64::Decode(args.text(), &decoded)) {
      throw Error(kBatch.Message("args is no base64 text"));
    }
    if (decoded.size() != count * row_size) {
      throw Error(kBatch.Message(
          "args holds " + std::to_string(decoded.size()) + " bytes, not " +
          std::to_string(count) + " rows of " + std::to_string(row_size)));
    }
    row_bytes = decoded.data();
  } else {
    uintptr_t at = AddressOf(args, "args");
    RequireReach(memory, at, count * row_size, "args");
    row_bytes = reinterpret_cast<const char*>(at);
  }
  char* out;
  std::string packed;
  if (results != nullptr) {
    uintptr_t at = AddressOf(*results, "results");
    RequireReach(memory, at, count * result_size, "results");
    out = reinterpret_cast<char*>(at);
  } else {
    packed.resize(count * result_size);
    out = packed.data();
  }
  struct UnderWay {
    DeclaredFunction& function;
    BatchProgress* progress;
    ~UnderWay() {
      --function.calls_under_way;
      progress->rows->store(0);
    }
  } under_way{function, progress};
  ++function.calls_under_way;
  progress->row->store(0);
  progress->rows->store(count);
  CallRows(function.function, function.signature, function.result, offsets,
           row_bytes, row_size, count, out, result_size, progress->row, arena,
           context.callbacks != nullptr ? &context.callbacks->gate() : nullptr);
  if (context.callbacks != nullptr) {
    const std::string& fault = context.callbacks->CallMade();
    if (!fault.empty()) throw Error(fault);
  }
  answer->assign("{\"result\": {\"rows\": ").append(std::to_string(count));
  if (results == nullptr) {
    answer->append(", \"results\": \"");
    base64::Append(packed, answer);
    answer->append("\"");
  }
  answer->append("}}\n");
}
