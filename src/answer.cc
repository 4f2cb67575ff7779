#include "answer.h"

#include <vector>

#include "arrays.h"
#include "error.h"
#include "json_writer.h"
#include "scalars.h"
#include "values.h"

void FailTooLong(std::string_view what) {
  throw Error("the " + std::string(what) + " would be longer than " +
              std::to_string(kMaxAnswer) + " bytes, the most an answer holds");
}

json::Value ReadResult(const RawResult& raw, const ResultSpec& result,
                       Arena* arena) {
  if (result.is_void()) return json::Value();
  if (result.is_text) {
    return ReadText(static_cast<const char*>(raw.address), arena);
  }
  if (!result.is_pointer) {
    return ReadValue(raw.value, *result.shape, arena, result.exact);
  }
  if (!result.in_table) {
    throw Error(
        "cannot read through the result: a data_type outside the type table "
        "makes it a C int, not a pointer");
  }
  if (result.count != 0) {
    // As with a text, a null address is an answer of its own.
    if (raw.address == nullptr) return json::Value();
    return ReadElements(raw.address, *result.shape, result.count,
                        result.encoding, arena, result.exact);
  }
  if (raw.address == nullptr) {
    if (result.null_is_null) return json::Value();
    throw Error("the function returned a null pointer");
  }
  return ReadValue(raw.address, *result.shape, arena, result.exact);
}

namespace {

// Writes `value`'s text; fails once the line would pass the limit.
void Put(const json::Value& value, json::TextWriter& text) {
  if (!text.PutValueWithin(value, kMaxAnswer)) FailTooLong("response");
}

// A name, or a type's name, which is mostly a plain string, written at once.
void PutName(const json::Value& name, json::TextWriter& text) {
  if (name.is_string() && name.is_plain()) {
    text.Put('"');
    text.Put(name.text());
    text.Put('"');
    return;
  }
  Put(name, text);
}

// The report of AppendReport, written to `text`.
void PutReport(std::span<const Argument> arguments, Arena* arena,
               json::TextWriter& text) {
  text.Put('[');
  std::string_view separator = "{\"name\": ";
  for (const Argument& arg : arguments) {
    // What the host gave as an address is the host's: nothing of it is
    // read back.
    if (!arg.is_out || arg.borrowed) continue;
    text.Put(separator);
    separator = ", {\"name\": ";
    if (arg.name != nullptr) {
      PutName(*arg.name, text);
    } else {
      text.Put("\"\"");
    }
    text.Put(", \"data_type\": ");
    PutName(*arg.data_type, text);
    text.Put(", \"value\": ");
    // A scalar box, the usual one, read without a call of its own.
    Put(arg.counted ? ReadElements(arg.data, *arg.shape, arg.count,
                                   arg.encoding, arena, arg.exact)
        : arg.shape->is_struct()
            ? ReadValue(arg.data, *arg.shape, arena, arg.exact)
            : ReadScalar(arg.data, arg.shape->scalar->type, arena, arg.exact),
        text);
    text.Put('}');
  }
  text.Put(']');
}

}  // namespace

void AppendReport(std::span<const Argument> arguments, Arena* arena,
                  std::string* out) {
  json::TextWriter text(out);
  PutReport(arguments, arena, text);
  text.Flush();
}

void WriteAnswer(const RawResult& raw, const ResultSpec& result,
                 std::span<const Argument> arguments, Arena* arena,
                 std::string* out) {
  out->clear();
  json::TextWriter text(out);
  text.Put("{\"result\": ");
  if (result.plain_scalar) {
    // A scalar, the usual result, read back at once: its text is short.
    text.PutValue(ReadBack(raw.value, result.shape->scalar->type));
  } else {
    Put(ReadResult(raw, result, arena), text);
  }
  if (result.wants_errno) {
    text.Put(", \"errno\": ");
    Put(json::Value::Integer(int64_t{raw.error_number}), text);
  }
  for (const Argument& arg : arguments) {
    if (arg.is_out && !arg.borrowed) {
      text.Put(", \"out_params\": ");
      PutReport(arguments, arena, text);
      break;
    }
  }
  text.Put("}\n");
  text.Flush();
  if (out->size() > kMaxAnswer) FailTooLong("response");
}
