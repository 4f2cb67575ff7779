#include "declare_request.h"

#include <string>
#include <utility>
#include <vector>

#include "c_declaration.h"
#include "c_declarations.h"
#include "c_description.h"
#include "callback.h"
#include "error.h"
#include "json_reader.h"
#include "json_writer.h"
#include "members.h"
#include "preprocessor.h"
#include "shape_cache.h"
#include "types.h"
#include "utf8.h"

namespace {

// Whether `name` is a C identifier, as a macro's name is.
bool IsMacroName(std::string_view name) {
  if (name.empty() || utf8::IsDigit(name[0])) return false;
  for (char c : name) {
    if (!(utf8::IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') ||
          (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return true;
}

// Declares the header `declaration` names ({"include": H, "lib_path": L,
// "defines": {...}, "flags": [...]}) as the system's C preprocessor yields
// it, and writes the answer (c_declarations.h).
void DeclareHeader(const json::Value& declaration, const Place& where,
                   const CallContext& context, Arena* arena,
                   Declarations* declarations, std::string* answer) {
  RefuseUnknownMembers(declaration, {"include", "lib_path", "defines", "flags"},
                       where);
  const json::Value& header = RequiredMember(declaration, "include", where);
  if (!header.is_string()) {
    throw Error(where.Message("include must be a header's name"));
  }
  std::vector<std::pair<std::string, std::string>> defines;
  if (const json::Value* given = declaration.Find("defines")) {
    if (!given->is_object()) {
      throw Error(where.Message(
          "defines must be an object of macro names and their texts"));
    }
    for (const json::Member& define : given->object()) {
      if (!IsMacroName(define.key)) {
        throw Error(where.Message(
            "the define " + TextForMessage(json::Value::String(define.key)) +
            " is no macro's name"));
      }
      if (!define.value.is_string() &&
          define.value.kind() != json::Value::Kind::kInteger) {
        throw Error(where.Message("the define " + std::string(define.key) +
                                  " is given a text or an integer"));
      }
      if (define.value.is_string() &&
          define.value.text().find_first_of("\n\r") != std::string_view::npos) {
        throw Error(where.Message("the define " + std::string(define.key) +
                                  "'s text is one line"));
      }
      defines.emplace_back(std::string(define.key),
                           define.value.is_string()
                               ? std::string(define.value.text())
                               : json::ToText(define.value));
    }
  }
  std::vector<std::string> flags;
  if (const json::Value* given = declaration.Find("flags")) {
    if (!given->is_array()) {
      throw Error(where.Message("flags must be an array of texts"));
    }
    for (const json::Value& flag : given->array()) {
      if (!flag.is_string()) {
        throw Error(where.Message("flags must be an array of texts"));
      }
      flags.emplace_back(flag.text());
    }
  }
  std::string text = Preprocess(header.text(), defines, flags);
  DeclareCText(text, declaration.Find("lib_path"), true, where, context, arena,
               declarations->c_names(), declarations, answer);
}

// Declares the callback `name` of the C prototype `text` (its name and
// parameter names mean nothing), read in terms of the session's C names
// (which it does not add to); writes the answer, its address and the
// signature it was read as.
void DeclareCallbackC(const json::Value& name, const json::Value& text,
                      const Place& where, const CallContext& context,
                      Arena* arena, const c::Names& session_names,
                      std::string* answer) {
  if (!text.is_string()) throw Error(where.Message("c must be a string"));
  // Read in terms of the session's names, which it may not add to.
  c::Names names = session_names;
  c::Completed completed;
  struct Undo {
    c::Completed& completed;
    ~Undo() {
      for (const auto& fields : completed) fields->clear();
    }
  } undo{completed};
  std::vector<c::Declaration> declarations =
      c::Read(text.text(), &names, &completed).declarations;
  if (declarations.size() != 1 ||
      declarations[0].kind != c::Declaration::Kind::kFunction) {
    throw Error(where.Message(
        "c: a callback is declared by one prototype and nothing else"));
  }
  const c::Type& type = *declarations[0].type;
  if (type.variadic) {
    throw Error(where.Message(
        "c: a callback cannot take ..., whose arguments it could not find"));
  }
  std::string function_json = c::FunctionDescription(type);
  json::Value function = json::Parse(function_json, "c", arena);
  void* code =
      context.callbacks->Declare(name, function, where, context.shapes);
  answer->assign(R"({"result": {"address": )")
      .append(std::to_string(reinterpret_cast<uintptr_t>(code)))
      .append(R"(, "function": )")
      .append(function_json)
      .append("}}\n");
}

}  // namespace

void ServeDeclare(const json::Value& declaration, const CallContext& context,
                  Arena* arena, Declarations* declarations,
                  std::string* answer) {
  const Place where("declare");
  if (!declaration.is_object()) {
    throw Error(where.Message("a declaration is an object"));
  }
  if (const json::Value* name = declaration.Find("type")) {
    RefuseUnknownMembers(declaration, {"type", "data_type", "struct"}, where);
    const json::Value* data_type = declaration.Find("data_type");
    const json::Value* fields = declaration.Find("struct");
    if ((data_type == nullptr) == (fields == nullptr)) {
      throw Error(
          where.Message("a type is declared with a data_type or a "
                        "struct, one of them"));
    }
    if (fields != nullptr) {
      auto* structure =
          static_cast<json::Member*>(arena->Allocate(sizeof(json::Member)));
      new (structure) json::Member("struct", *fields);
      context.shapes->Name(*name, json::Value::Object({structure, 1}), where);
    } else {
      context.shapes->Name(*name, *data_type, where);
    }
    answer->assign("{\"result\": ");
    json::AppendText(*name, answer);
    answer->append("}\n");
    return;
  }
  if (const json::Value* name = declaration.Find("callback")) {
    RefuseUnknownMembers(declaration, {"callback", "function", "c"}, where);
    if (const json::Value* text = declaration.Find("c")) {
      if (declaration.Find("function") != nullptr) {
        throw Error(where.Message(
            "a callback is declared with a function or a c prototype, one "
            "of them"));
      }
      DeclareCallbackC(*name, *text, where, context, arena,
                       *declarations->c_names(), answer);
      return;
    }
    const json::Value& function =
        RequiredMember(declaration, "function", where);
    if (!function.is_object()) {
      throw Error(where.Message(
          "a callback's function must be an object with params (an array) "
          "and return_type"));
    }
    void* code =
        context.callbacks->Declare(*name, function, where, context.shapes);
    answer->assign("{\"result\": ")
        .append(std::to_string(reinterpret_cast<uintptr_t>(code)))
        .append("}\n");
    return;
  }
  if (const json::Value* text = declaration.Find("c")) {
    RefuseUnknownMembers(declaration, {"c", "lib_path"}, where);
    if (!text->is_string()) throw Error(where.Message("c must be a string"));
    DeclareCText(text->text(), declaration.Find("lib_path"), false, where,
                 context, arena, declarations->c_names(), declarations, answer);
    return;
  }
  if (declaration.Find("include") != nullptr) {
    DeclareHeader(declaration, where, context, arena, declarations, answer);
    return;
  }
  RefuseUnknownMembers(
      declaration,
      {"lib_path", "func_name", "params", "return_type", "variadic", "c"},
      where);
  uint64_t handle = declarations->DeclareFunction(declaration, where, context);
  answer->assign("{\"result\": ").append(std::to_string(handle)).append("}\n");
}
