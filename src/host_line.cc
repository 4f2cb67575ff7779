#include "host_line.h"

#include "error.h"
#include "members.h"
#include "utf8.h"

namespace {

// Reads the decimal integer at `*at` in `line` into `value`, moving `at`
// past it: at most 19 digits, which 64 bits hold, none led by a 0. False
// for anything else, which the general reading reads.
bool ReadPlainNumber(std::string_view line, size_t* at, uint64_t* value) {
  size_t start = *at;
  uint64_t number = 0;
  size_t end = start;
  for (; end < line.size() && utf8::IsDigit(line[end]); ++end) {
    number = number * 10 + static_cast<uint64_t>(line[end] - '0');
  }
  size_t digits = end - start;
  if (digits == 0 || digits > 19 || (digits > 1 && line[start] == '0')) {
    return false;
  }
  *at = end;
  *value = number;
  return true;
}

// Reads a call by handle written as hosts write it, {"call": N, "args":
// [...]}, into `out`: its arguments alone are read, without the general
// reading of the object around them, which would cost most of such a short
// line; plainly, straight into C values, when `declarations` can, else as
// JSON. False for anything else (other spacing, other members, a fault),
// which is read the general way, and its faults found there.
bool ReadCallByHandle(std::string_view line, const Declarations& declarations,
                      json::Reader& reader, Arena* arena, HostLine* out) {
  constexpr std::string_view kTag = "{\"tag\": ";
  constexpr std::string_view kCall = "\"call\": ";
  constexpr std::string_view kArgs = ", \"args\": ";
  // Told by its third byte from the usual lines ({"lib_path"...) before
  // anything is compared.
  if (line.size() < kTag.size() || (line[2] != 'c' && line[2] != 't')) {
    return false;
  }
  size_t at = 1;
  uint64_t tag = 0;
  bool tagged = line[2] == 't';
  if (tagged) {
    if (!line.starts_with(kTag)) return false;
    at = kTag.size();
    if (!ReadPlainNumber(line, &at, &tag) || line.substr(at, 2) != ", ") {
      return false;
    }
    at += 2;
  }
  if (line.substr(at, kCall.size()) != kCall) return false;
  at += kCall.size();
  uint64_t handle = 0;
  if (!ReadPlainNumber(line, &at, &handle) ||
      line.substr(at, kArgs.size()) != kArgs || line.back() != '}') {
    return false;
  }
  at += kArgs.size();
  std::string_view args = line.substr(at, line.size() - 1 - at);
  if (args.empty() || args.front() != '[') return false;
  out->kind = HostLine::Kind::kCallByHandle;
  out->handle = handle;
  out->tagged = tagged;
  out->tag = tag;
  // The usual call's arguments go straight into C values.
  out->arguments = declarations.ReadPlainCall(handle, args, arena);
  if (out->arguments != nullptr) return true;
  try {
    out->message = reader.Parse(args, "request", arena);
  } catch (const Error&) {
    out->kind = HostLine::Kind::kRequest;
    out->tagged = false;
    return false;
  }
  return true;
}

}  // namespace

HostLine ReadHostLine(std::string_view line, const Declarations& declarations,
                      json::Reader& reader, Arena* arena) {
  HostLine host_line;
  host_line.kind = HostLine::Kind::kRequest;
  if (ReadCallByHandle(line, declarations, reader, arena, &host_line)) {
    return host_line;
  }
  try {
    host_line.message = reader.Parse(line, "request", arena);
  } catch (const Error& e) {
    host_line.kind = HostLine::Kind::kUnreadable;
    host_line.fault = e.message();
    return host_line;
  }
  if (!host_line.message.is_object()) {
    host_line.kind = HostLine::Kind::kNotObject;
    return host_line;
  }
  if (host_line.message.Find("return") != nullptr) {
    host_line.kind = HostLine::Kind::kReturn;
  }
  return host_line;
}

std::string ReadReturn(const json::Value& message, ReturnLine* out) {
  for (const json::Member& member : message.object()) {
    if (member.key == "return") {
      out->value = &member.value;
    } else if (member.key == "id") {
      out->id = &member.value;
    } else if (member.key == "error") {
      out->error = &member.value;
    } else {
      return UnknownMember(member.key, {"return", "id", "error"},
                           Place("return"));
    }
  }
  if (out->error != nullptr &&
      (!out->error->is_string() || !out->value->is_null())) {
    return "return: a return that fails its callback holds null and the "
           "error's text";
  }
  return "";
}
