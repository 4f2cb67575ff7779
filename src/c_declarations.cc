#include "c_declarations.h"

#include <map>
#include <set>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string_view>
#include <utility>
#include <vector>

#include "c_description.h"
#include "declarations.h"
#include "json_reader.h"
#include "json_writer.h"
#include "record.h"
#include "request.h"
#include "types.h"

namespace {

std::string Quoted(std::string_view text) {
  return json::ToText(json::Value::String(text));
}

// The structures sizeof and _Alignof name, laid out as calls lay them
// out: from their descriptions with every record in place.
class RecordLayouts : public c::Layouts {
 public:
  std::pair<size_t, size_t> Of(const c::TypeRef& record) override {
    auto known = laid_out_.find(record.get());
    if (known != laid_out_.end()) return known->second;
    json::Value description =
        json::Parse(c::TypeDescription(record, true), "c", &arena_);
    const Shape* shape = BuildRecord(description, Place("c"), &arena_, nullptr);
    std::pair<size_t, size_t> layout = {shape->size, shape->align};
    laid_out_.emplace(record.get(), layout);
    return layout;
  }

 private:
  Arena arena_;
  std::map<const c::Type*, std::pair<size_t, size_t>> laid_out_;
};

// A type a text declares, as JSON names it.
struct NamedType {
  std::string name;
  std::string data_type;
  json::Value value;
  std::string fault;  // Why it could not be named, the last time tried.
};

// Names each of `types` in `cache`, in turn, again and again while some
// are named (a typedef may name a structure that a later declaration
// completes); those named go to `named`, in the order they were, the rest
// stay in `types` with their faults.
void NameAll(ShapeCache* cache, const Place& where,
             std::vector<NamedType>* types, std::vector<NamedType>* named) {
  bool progress = true;
  while (progress && !types->empty()) {
    progress = false;
    std::vector<NamedType> left;
    for (NamedType& type : *types) {
      try {
        cache->Name(json::Value::String(type.name), type.value, where);
        named->push_back(std::move(type));
        progress = true;
      } catch (const Error& e) {
        type.fault = e.message();
        left.push_back(std::move(type));
      }
    }
    *types = std::move(left);
  }
}

// The JSON data_type a type declaration is named for; empty for one JSON
// names no other way (a pointer's, a function's, an opaque structure's).
std::string DataTypeOf(const c::Declaration& declaration) {
  const c::TypeRef& type = declaration.type;
  if (declaration.kind == c::Declaration::Kind::kTypedef &&
      type->kind == c::Type::Kind::kStruct && type->name != declaration.name) {
    // Another name of a structure; of one whose fields are not declared
    // (an opaque handle's), C's own.
    if (!type->is_complete_struct()) return "";
    if (!type->unusable.empty()) throw Error("c: " + type->unusable);
    return Quoted(type->name);
  }
  return c::TypeDescription(type);
}

// A function's "params", "return_type" and "variadic", as JSON declares
// them.
std::string FunctionMembers(const c::Type& type) {
  std::string params = "[";
  for (size_t i = 0; i < type.params.size(); ++i) {
    params += (i > 0 ? ", " : "") + c::ParamDescription(type.params[i], i + 1);
  }
  params += "]";
  return R"("params": )" + params + R"(, "return_type": )" +
         c::ResultDescription(type.target) +
         (type.variadic ? R"(, "variadic": true)" : "");
}

// The libraries `lib_path` names: one, or an array of them.
std::vector<json::Value> LibrariesOf(const json::Value* lib_path,
                                     const Place& where) {
  std::vector<json::Value> libraries;
  if (lib_path == nullptr) return libraries;
  if (lib_path->is_array()) {
    for (const json::Value& library : lib_path->array()) {
      if (!library.is_string()) {
        throw Error(where.Message("lib_path is a library or an array of them"));
      }
      libraries.push_back(library);
    }
    if (libraries.empty()) {
      throw Error(where.Message("lib_path names at least one library"));
    }
  } else {
    libraries.push_back(*lib_path);
  }
  return libraries;
}

void AppendList(std::string_view key, const std::vector<std::string>& items,
                bool* first, std::string* out) {
  out->append(*first ? "" : ", ").append("\"").append(key).append("\": [");
  for (size_t i = 0; i < items.size(); ++i) {
    out->append(i > 0 ? ", " : "").append(items[i]);
  }
  out->append("]");
  *first = false;
}

}  // namespace

void DeclareCText(std::string_view text, const json::Value* lib_path,
                  bool whole, const Place& where, const CallContext& context,
                  Arena* arena, c::Names* names, Declarations* declarations,
                  std::string* answer) {
  std::vector<json::Value> libraries = LibrariesOf(lib_path, where);
  // Read into a copy, so that a fault declares nothing; the structures of
  // the session that the text completes are incomplete again after one.
  c::Names read = *names;
  c::Completed completed;
  RecordLayouts layouts;
  c::Reading reading = c::Read(text, &read, &completed, &layouts);
  struct Undo {
    c::Completed& completed;
    bool kept = false;
    ~Undo() {
      if (kept) return;
      for (const auto& fields : completed) fields->clear();
    }
  } undo{completed};
  if (read.typedefs.size() + read.tags.size() > kMaxCNames) {
    throw Error(where.Message("c: a session declares at most " +
                              std::to_string(kMaxCNames) +
                              " typedefs and structure tags"));
  }
  if (read.constants.size() > kMaxCConstants) {
    throw Error(where.Message("c: a session keeps at most " +
                              std::to_string(kMaxCConstants) + " constants"));
  }
  std::vector<const c::Declaration*> functions;
  for (const c::Declaration& declaration : reading.declarations) {
    if (declaration.kind == c::Declaration::Kind::kFunction) {
      functions.push_back(&declaration);
    }
  }
  // Exactly one function: declared whole or not at all, as ever.
  bool single = functions.size() == 1 && !whole;
  if (!functions.empty() && libraries.empty()) {
    throw Error(where.Message("'lib_path' (a function is declared)"));
  }
  std::vector<std::string> passed_over;
  auto pass_over = [&](const std::string& name, const std::string& why,
                       std::string_view kind) {
    passed_over.push_back(R"({"name": )" + Quoted(name) + R"(, "kind": )" +
                          Quoted(kind) + R"(, "why": )" + Quoted(why) + "}");
  };
  for (const c::PassedOver& item : reading.passed_over) {
    pass_over(item.name, item.why, item.kind);
  }
  // What JSON knows each declared type as.
  std::vector<NamedType> types;
  for (const c::Declaration& declaration : reading.declarations) {
    if (declaration.kind == c::Declaration::Kind::kFunction) continue;
    NamedType type;
    type.name = declaration.name;
    try {
      type.data_type = DataTypeOf(declaration);
    } catch (const Error& e) {
      if (single) throw;
      pass_over(declaration.name, e.message(), "type");
      continue;
    }
    if (type.data_type.empty()) continue;
    if (LookUpType(json::Value::String(declaration.name)) != nullptr ||
        context.shapes->Named(declaration.name) != nullptr) {
      throw Error(where.Message("c: the type name " + declaration.name +
                                " is taken: a name once given keeps its "
                                "meaning for the session"));
    }
    type.value = json::Parse(type.data_type, "c", arena);
    types.push_back(std::move(type));
  }
  // The functions, as JSON declares them, each in the first library that
  // exports its symbol.
  struct Function {
    const c::Declaration* declaration;
    std::string symbol;
    std::string members;
    json::Value declared;
  };
  std::vector<Function> found;
  std::vector<std::string> not_found;
  for (const c::Declaration* declaration : functions) {
    Function function{
        declaration,
        declaration->symbol.empty() ? declaration->name : declaration->symbol,
        "", json::Value()};
    try {
      function.members = FunctionMembers(*declaration->type);
    } catch (const Error& e) {
      if (single) throw;
      pass_over(declaration->name, e.message(), "function");
      continue;
    }
    const json::Value* library = &libraries[0];
    if (!single || libraries.size() > 1) {
      library = nullptr;
      for (const json::Value& candidate : libraries) {
        void* opened =
            context.libraries->Open(LoaderName(candidate, "lib_path", arena));
        if (context.libraries->Exports(opened, function.symbol)) {
          library = &candidate;
          break;
        }
      }
      // Refused as a full declaration refuses it.
      if (library == nullptr && single) library = &libraries[0];
    }
    if (library == nullptr) {
      not_found.push_back(Quoted(declaration->name));
      continue;
    }
    function.declared = json::Parse(
        R"({"lib_path": )" + json::ToText(*library) + R"(, "func_name": )" +
            Quoted(function.symbol) + ", " + function.members + "}",
        "c", arena);
    found.push_back(std::move(function));
  }
  std::vector<NamedType> named;
  if (single) {
    // All of it tried first in a cache of its own, which sees the
    // session's names, so that a fault declares nothing; done for real
    // after, it cannot fail.
    ShapeCache trial(context.shapes);
    std::vector<NamedType> trying = types;
    NameAll(&trial, where, &trying, &named);
    if (!trying.empty()) throw Error(trying.front().fault);
    CallContext in_trial = context;
    in_trial.shapes = &trial;
    for (const Function& function : found) {
      Declarations::Prepare(function.declared, where, in_trial);
    }
    for (const NamedType& type : named) {
      context.shapes->Name(json::Value::String(type.name), type.value, where);
    }
  } else {
    NameAll(context.shapes, where, &types, &named);
    for (const NamedType& type : types) {
      pass_over(type.name, type.fault, "type");
    }
  }
  std::vector<std::string> declared;
  std::set<std::string_view> declared_names;
  for (const Function& function : found) {
    uint64_t handle;
    try {
      handle = declarations->DeclareFunction(function.declared, where, context);
    } catch (const Error& e) {
      if (single) throw;
      pass_over(function.declaration->name, e.message(), "function");
      continue;
    }
    const std::string& name = function.declaration->name;
    declared_names.insert(name);
    // Among several libraries, the one it was found in.
    std::string library =
        lib_path->is_array()
            ? R"(, "lib_path": )" +
                  json::ToText(*function.declared.Find("lib_path"))
            : "";
    declared.push_back(R"("id": )" + std::to_string(handle) +
                       R"(, "func_name": )" + Quoted(name) +
                       (function.symbol != name
                            ? R"(, "symbol": )" + Quoted(function.symbol)
                            : "") +
                       library + ", " + function.members);
  }
  *names = std::move(read);
  undo.kept = true;
  std::vector<std::string> type_items;
  for (const NamedType& type : named) {
    type_items.push_back(R"({"type": )" + Quoted(type.name) +
                         R"(, "data_type": )" + type.data_type + "}");
  }
  std::vector<std::string> constants;
  for (const c::Constant& constant : reading.constants) {
    constants.push_back(R"({"name": )" + Quoted(constant.name) +
                        R"(, "value": )" + constant.value.Text() + "}");
  }
  std::string result;
  bool first = true;
  if (single || (libraries.empty() && !whole)) {
    // The forms a text of one function, or of types alone, has had.
    if (!type_items.empty()) AppendList("types", type_items, &first, &result);
    if (single) {
      result.append(first ? "" : ", ").append(declared.front());
      first = false;
    }
    if (!constants.empty()) AppendList("constants", constants, &first, &result);
    if (!passed_over.empty()) {
      AppendList("passed_over", passed_over, &first, &result);
    }
  } else {
    std::vector<std::string> objects;
    for (const std::string& one : declared) objects.push_back("{" + one + "}");
    AppendList("functions", objects, &first, &result);
    std::vector<std::string> aliases;
    for (const c::Alias& alias : reading.aliases) {
      if (declared_names.count(alias.function) == 0) continue;
      aliases.push_back(R"({"name": )" + Quoted(alias.name) +
                        R"(, "func_name": )" + Quoted(alias.function) + "}");
    }
    AppendList("aliases", aliases, &first, &result);
    AppendList("types", type_items, &first, &result);
    AppendList("constants", constants, &first, &result);
    AppendList("not_found", not_found, &first, &result);
    AppendList("passed_over", passed_over, &first, &result);
  }
  answer->assign(R"({"result": {)").append(result).append("}}\n");
#if defined(__GLIBC__)
  // A whole header's reading (its tokens, its model) is freed by now:
  // handed back, so that the session does not keep its peak for good.
  if (text.size() > (size_t{1} << 16)) malloc_trim(0);
#endif
}
