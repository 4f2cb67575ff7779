#include "request_members.h"

#include "members.h"

namespace {

// Throws Error for a line with two memory members, or one and a call's.
[[noreturn]] void FailTwoMemoryMembers(const json::Member& first,
                                       const json::Member& second) {
  throw Error("a request holds both " + std::string(first.key) + " and " +
              std::string(second.key) + ": one memory request a line");
}

// Throws Error for "as" on a line that is neither a read nor a write.
void RefuseMisplacedAs(const RequestMembers& found) {
  if (found.as == nullptr) return;
  std::string_view memory = found.memory != nullptr ? found.memory->key : "";
  if (memory != "read" && memory != "write") {
    throw Error(kRequest.Message("\"as\" is only for read and write"));
  }
}

// What a member of a request line is.
enum class RequestKey {
  kUnknown,
  kLibPath,
  kFuncName,
  kParams,
  kReturnType,
  kMemory,  // alloc, read, write, free, layout.
  kAs,
  kReturn,
  kDeclare,
  kCall,
  kArgs,
  kVarargs,
  kUndeclare,
  kTag,
  kIn,
  kTimeout,
  kRows,
  kResults,
};

RequestKey KeyOf(std::string_view key) {
  switch (key.size()) {
    case 2:
      if (key == "as") return RequestKey::kAs;
      if (key == "in") return RequestKey::kIn;
      break;
    case 3:
      if (key == "tag") return RequestKey::kTag;
      break;
    case 4:
      if (key == "read" || key == "free") return RequestKey::kMemory;
      if (key == "call") return RequestKey::kCall;
      if (key == "args") return RequestKey::kArgs;
      if (key == "rows") return RequestKey::kRows;
      break;
    case 5:
      if (key == "alloc" || key == "write" || key == "reads") {
        return RequestKey::kMemory;
      }
      break;
    case 6:
      if (key == "params") return RequestKey::kParams;
      if (key == "layout") return RequestKey::kMemory;
      if (key == "return") return RequestKey::kReturn;
      break;
    case 7:
      if (key == "declare") return RequestKey::kDeclare;
      if (key == "varargs") return RequestKey::kVarargs;
      if (key == "timeout") return RequestKey::kTimeout;
      if (key == "results") return RequestKey::kResults;
      break;
    case 8:
      if (key == "lib_path") return RequestKey::kLibPath;
      break;
    case 9:
      if (key == "func_name") return RequestKey::kFuncName;
      if (key == "undeclare") return RequestKey::kUndeclare;
      break;
    case 11:
      if (key == "return_type") return RequestKey::kReturnType;
      break;
  }
  return RequestKey::kUnknown;
}

// Throws Error for a line that mixes a declaration's request with another
// kind, or gives args or varargs to anything but a call by handle.
void RefuseMixedDeclarations(const RequestMembers& found) {
  bool call_members = found.lib_path != nullptr || found.func_name != nullptr ||
                      found.params != nullptr || found.return_type != nullptr;
  int kinds = (call_members || found.memory != nullptr) +
              (found.declare != nullptr) + (found.call != nullptr) +
              (found.undeclare != nullptr);
  if (kinds > 1) {
    throw Error(kRequest.Message(
        "a line holds one request: a call, a memory request, declare, call "
        "or undeclare"));
  }
  if ((found.args != nullptr || found.varargs != nullptr) &&
      found.call == nullptr) {
    throw Error(kRequest.Message("args and varargs are for call"));
  }
  if ((found.rows != nullptr || found.results != nullptr) &&
      (found.call == nullptr || found.varargs != nullptr)) {
    throw Error(kRequest.Message("rows and results are for a call in bulk"));
  }
  if (found.rows != nullptr && found.args == nullptr) {
    throw Error(kRequest.Message("a call in bulk gives its rows as args"));
  }
  if (found.results != nullptr && found.rows == nullptr) {
    throw Error(kRequest.Message("results are for a call in bulk, with rows"));
  }
}

}  // namespace

bool IsId(const json::Value* value) {
  return value != nullptr && value->kind() == json::Value::Kind::kInteger &&
         !value->negative() && !value->is_big();
}

const json::Value* TagOf(const json::Value* tag) {
  return IsId(tag) ? tag : nullptr;
}

namespace {

[[noreturn]] void FailTag() {
  throw Error(
      kRequest.Message("a tag is an integer from 0 to 18446744073709551615"));
}

}  // namespace

RequestMembers ReadRequestMembers(const json::Value& request) {
  RequestMembers found;
  const json::Member* memory = nullptr;
  for (const json::Member& member : request.object()) {
    RequestKey key = KeyOf(member.key);
    switch (key) {
      case RequestKey::kLibPath:
        found.lib_path = &member.value;
        continue;
      case RequestKey::kFuncName:
        found.func_name = &member.value;
        continue;
      case RequestKey::kParams:
        found.params = &member.value;
        continue;
      case RequestKey::kReturnType:
        found.return_type = &member.value;
        continue;
      case RequestKey::kMemory:
        if (memory != nullptr) FailTwoMemoryMembers(*memory, member);
        memory = &member;
        break;
      case RequestKey::kAs:
        found.as = &member;
        break;
      case RequestKey::kReturn:
        throw Error("a return, but no callback waits for one");
      case RequestKey::kDeclare:
        found.declare = &member.value;
        break;
      case RequestKey::kCall:
        found.call = &member.value;
        break;
      case RequestKey::kArgs:
        found.args = &member.value;
        break;
      case RequestKey::kVarargs:
        found.varargs = &member.value;
        break;
      case RequestKey::kUndeclare:
        found.undeclare = &member.value;
        break;
      case RequestKey::kTimeout:
        found.timeout = &member.value;
        break;
      case RequestKey::kRows:
        found.rows = &member.value;
        break;
      case RequestKey::kResults:
        found.results = &member.value;
        break;
      case RequestKey::kIn:
        // Which exchange a request was sent from, which serves it.
        if (!IsId(&member.value)) {
          throw Error(kRequest.Message(
              "\"in\" is the id of the callback line it was sent from"));
        }
        continue;
      case RequestKey::kTag:
        // A call's line stays a call's.
        if (TagOf(&member.value) == nullptr) FailTag();
        found.tag = &member.value;
        continue;
      case RequestKey::kUnknown:
        FailUnknownMember(
            member.key,
            {"lib_path", "func_name", "params",  "return_type", "alloc",
             "read",     "reads",     "write",   "free",        "layout",
             "as",       "return",    "declare", "call",        "args",
             "varargs",  "undeclare", "tag",     "in",          "timeout",
             "rows",     "results"},
            kRequest);
    }
    found.others = true;
  }
  if (found.others) [[unlikely]] {
    found.memory = memory;
    if (memory != nullptr &&
        (found.lib_path != nullptr || found.func_name != nullptr ||
         found.params != nullptr || found.return_type != nullptr)) {
      throw Error("a request holds " + std::string(memory->key) +
                  " beside a call's members: a line is a call or a memory "
                  "request");
    }
    RefuseMisplacedAs(found);
    RefuseMixedDeclarations(found);
  }
  return found;
}
